// SPDX-License-Identifier: MIT
// The console port on a real pseudo-terminal: its line settings, a failed opening, and a device
// that goes away under it.
#include "platform/SerialPort.h"
#include "tools/pty/Pty.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <termios.h>

namespace {

// Sums the user and system CPU time of this process in microseconds; for example, 1 s user plus
// 0.25 s system gives 1250000.
qint64 cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
           + usage.ru_stime.tv_usec;
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void opensAtTheConsoleLineSettings();
    void failedOpeningSaysWhy_data();
    void failedOpeningSaysWhy();
    void writesAndReceives();
    void aVanishedDeviceClosesThePortOnce();
    void writingToAClosedPortFails();
};

void TestSerialPort::opensAtTheConsoleLineSettings()
{
    Pty pty;
    SerialPort port;
    // Before setPort, a new port carries the name COM1000 and is not connected.
    QCOMPARE(port.Port(), QStringLiteral("COM1000"));
    QVERIFY(!port.Connected());
    port.setPort(pty.portName());
    QString error;
    // A pseudo-terminal refuses DTR and RTS; the port opens all the same.
    QVERIFY2(port.open(&error), qPrintable(error));
    QVERIFY(port.Connected());

    termios settings{};
    QVERIFY(pty.deviceSettings(&settings));
    // The device must be at 57600 baud both ways, with 8 data bits, no parity, one stop bit, and
    // no hardware or software flow control.
    QCOMPARE(cfgetospeed(&settings), speed_t(B57600));
    QCOMPARE(cfgetispeed(&settings), speed_t(B57600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(settings.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
}

void TestSerialPort::failedOpeningSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    // Each name must fail to open, leave a reason in the error, and leave the port disconnected.
    QTest::newRow("creation name") << QStringLiteral("COM1000");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing device") << QStringLiteral("/dev/modflash-no-such-tty");
}

void TestSerialPort::failedOpeningSaysWhy()
{
    QFETCH(QString, name);
    SerialPort port;
    port.setPort(name);
    QString error;
    QVERIFY(!port.open(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!port.Connected());
}

void TestSerialPort::writesAndReceives()
{
    Pty pty;
    SerialPort port;
    port.setPort(pty.portName());
    QVERIFY(port.open());
    QSignalSpy received(&port, &SerialPort::received);
    QVERIFY(port.write("dg 19 0\r\n"));
    QTRY_COMPARE(pty.received(), QByteArray("dg 19 0\r\n"));
    // The explicit length of 9 keeps the trailing NUL and the byte above 0x7F, which a plain
    // C-string constructor would cut or lose.
    pty.send(QByteArray("[0]Ver:\xe9\0", 9));
    QTRY_VERIFY(!received.isEmpty());
    QByteArray all;
    // The bytes may arrive over several received signals, so the chunks are joined before
    // comparing.
    for (const auto &args : received)
        all += args.at(0).toByteArray();
    QTRY_COMPARE(all, QByteArray("[0]Ver:\xe9\0", 9));
}

void TestSerialPort::aVanishedDeviceClosesThePortOnce()
{
    QTemporaryDir dir;
    // The device is given a fixed path in a temporary directory, so that it can be made again
    // under the same name later.
    auto pty = std::make_unique<Pty>(dir.filePath(QStringLiteral("ttyModule")));
    SerialPort port;
    port.setPort(pty->portName());
    QVERIFY(port.open());
    QSignalSpy lost(&port, &SerialPort::lost);

    pty->vanish();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!port.Connected());
    // No storm of errors afterwards: the loop stays idle.
    const qint64 cpuBefore = cpuMicroseconds();
    QTest::qWait(300);
    QCOMPARE(lost.size(), 1);
    // In the 300 ms wait, more than 0.1 s of CPU (100000 µs) counts as the loop still spinning on
    // the dead port.
    QVERIFY2(cpuMicroseconds() - cpuBefore < 100000, "the event loop kept spinning after the port closed");

    // The device comes back under the same name: it opens again.
    pty = std::make_unique<Pty>(dir.filePath(QStringLiteral("ttyModule")));
    // The port keeps its name after being lost, so open() works again without another setPort.
    QVERIFY(port.open());
    QVERIFY(port.write("x"));
    QTRY_COMPARE(pty->received(), QByteArray("x"));
}

void TestSerialPort::writingToAClosedPortFails()
{
    SerialPort port;
    QString error;
    QVERIFY(!port.write("x", &error));
    // No setPort was called, so the error must name the creation name COM1000.
    QVERIFY(error.contains(QStringLiteral("COM1000")));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
