// SPDX-License-Identifier: MIT
// The serial port on Windows as far as wine carries it: COM5 is a pseudo-terminal on the Linux
// side (com-pty.sh). The port opens at the console's settings and what the program writes
// arrives; wine's serial driver never reports what arrives from the other end, so reading is
// left to a Windows PC. A port that does not exist is an error, and writing to it too.
#include "platform/SerialPort.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

class TestWindowsSerial : public QObject
{
    Q_OBJECT
private slots:
    void opensAndWrites()
    {
        const QString received = qEnvironmentVariable("MODFLASH_COM5_RECEIVED");
        if (received.isEmpty())
            QSKIP("COM5 is not mapped to a pseudo-terminal (run through com-pty.sh)");
        SerialPort port;
        port.setPort("COM5");
        QString error;
        QVERIFY2(port.open(&error), qPrintable(error));
        QVERIFY(port.Connected());
        QSignalSpy sent(&port, &SerialPort::sent);
        QVERIFY2(port.write("kvrp\r", &error), qPrintable(error));
        QCOMPARE(sent.size(), 1);
        const auto arrived = [&received] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), QByteArray("kvrp\r"), 10000);
        port.close();
        QVERIFY(!port.Connected());
    }

    void missingPortIsAnError()
    {
        SerialPort port;
        port.setPort("COM77");
        QString error;
        QVERIFY(!port.open(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!port.Connected());
        QVERIFY(!port.write("x", &error));
        QVERIFY2(error.contains("COM77"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSerial)
#include "tst_windowsserial.moc"
