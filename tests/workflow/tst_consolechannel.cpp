// SPDX-License-Identifier: MIT
// The console channel over a real pseudo-terminal: the pace of typed text as the module sees it,
// what Stop and closing do to it, and what reaches the capture.
#include "platform/SerialPort.h"
#include "base/ManualClock.h"
#include "base/QtClock.h"
#include "tools/pty/Pty.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A module on a pseudo-terminal, the port opened on it, and a run in progress.
struct Bench
{
    Pty pty;
    SerialPort port;
    RunFlag run;
    QtClock realClock;
    ConsoleChannel channel;

    explicit Bench(Clock *clock = nullptr) : channel(port, run, clock ? *clock : realClock)
    {
        port.setPort(pty.portName());
        QString error;
        if (!port.open(&error))
            qFatal("cannot open the pseudo-terminal: %s", qPrintable(error));
        run.setInProgress(true);
    }
};

// The outcome of one SendSlowly call, with the time it ended on the pty's clock.
struct Sent
{
    bool done = false;
    std::optional<QString> error;
    qint64 atMs = -1;
};

void sendSlowly(Bench &bench, const QByteArray &text, Sent &sent)
{
    bench.channel.SendSlowly(text, &bench.channel, [&](const std::optional<QString> &error) {
        sent.done = true;
        sent.error = error;
        sent.atMs = bench.pty.elapsedMs();
    });
}

} // namespace

class TestConsoleChannel : public QObject
{
    Q_OBJECT
private slots:
    void typesOneByteAtTheLoadersPace();
    void pacingInVirtualTime();
    void stopAfterTheSecondByteLeavesTwo();
    void nothingToSendStillWaits_data();
    void nothingToSendStillWaits();
    void waitTicksRunsAtLeastOneSlice_data();
    void waitTicksRunsAtLeastOneSlice();
    void closingCutsWaitsShort();
    void receivedBytesReachTheCapture();
    void appendLFInsertsAfterEveryCR();
    void consoleShowsOnlyDuringARun();
    void callbackNeverRunsBeforeSendSlowlyReturns();
};

void TestConsoleChannel::typesOneByteAtTheLoadersPace()
{
    Bench bench;
    Sent sent;
    const qint64 start = bench.pty.elapsedMs();
    sendSlowly(bench, "kvrp", sent);
    QTRY_VERIFY_WITH_TIMEOUT(sent.done, 5000);

    QCOMPARE(bench.pty.received(), QByteArray("kvrp"));
    const auto &bytes = bench.pty.receivedBytes();
    QVERIFY(bytes.first().atMs - start < 100); // the first byte goes at once
    for (int i = 1; i < bytes.size(); ++i) {
        const qint64 gap = bytes[i].atMs - bytes[i - 1].atMs;
        QVERIFY2(gap >= 195 && gap < 450, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
    }
    const qint64 tail = sent.atMs - bytes.last().atMs;
    // 200 ms after the last byte and 500 ms after the whole text.
    QVERIFY2(tail >= 690 && tail < 1200, qPrintable(QStringLiteral("tail %1 ms").arg(tail)));
    QVERIFY(!sent.error);
}

void TestConsoleChannel::pacingInVirtualTime()
{
    using namespace std::chrono;
    ManualClock clock;
    Bench bench(&clock);
    bool done = false;
    milliseconds doneAt{-1};
    bench.channel.SendSlowly("192.168.1.23\n", &bench.channel, [&](const std::optional<QString> &) {
        done = true;
        doneAt = clock.now();
    });
    // Each byte goes out when its moment comes, and not before.
    const QByteArray text("192.168.1.23\n");
    for (qsizetype i = 0; i < text.size(); ++i) {
        QTRY_COMPARE(bench.pty.received(), text.left(i + 1));
        QCOMPARE(clock.now(), milliseconds(200 * i));
        clock.advance(199ms);
        QTest::qWait(5);
        QCOMPARE(bench.pty.received(), text.left(i + 1));
        clock.advance(1ms);
    }
    QCOMPARE(clock.now(), milliseconds(200 * text.size()));
    clock.advance(499ms);
    QVERIFY(!done);
    clock.advance(1ms);
    QTRY_VERIFY(done);
    QCOMPARE(doneAt, milliseconds(200 * text.size() + 500));
}

void TestConsoleChannel::stopAfterTheSecondByteLeavesTwo()
{
    Bench bench;
    connect(&bench.pty, &Pty::bytesArrived, &bench.run, [&] {
        if (bench.pty.receivedBytes().size() == 2)
            bench.run.setInProgress(false); // Stop, during the pause after the second byte
    });
    Sent sent;
    sendSlowly(bench, "abcd", sent);
    QTRY_VERIFY_WITH_TIMEOUT(sent.done, 5000);
    QTest::qWait(400); // anything still to come would come now

    QCOMPARE(bench.pty.received(), QByteArray("ab"));
    // The pause after the second byte runs to its end; the closing pause is skipped.
    const qint64 after = sent.atMs - bench.pty.receivedBytes().last().atMs;
    QVERIFY2(after >= 190 && after < 450, qPrintable(QStringLiteral("%1 ms").arg(after)));
}

void TestConsoleChannel::nothingToSendStillWaits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("empty text") << QByteArray() << true;
    QTest::newRow("port closed") << QByteArray("kvrp") << false;
}

void TestConsoleChannel::nothingToSendStillWaits()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, portOpen);
    Bench bench;
    if (!portOpen)
        bench.port.close();
    Sent sent;
    QElapsedTimer clock;
    clock.start();
    sendSlowly(bench, text, sent);
    QTRY_VERIFY_WITH_TIMEOUT(sent.done, 3000);
    QVERIFY2(clock.elapsed() >= 495, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(50);
    QCOMPARE(bench.pty.received(), QByteArray());
    QVERIFY(!sent.error);
}

void TestConsoleChannel::waitTicksRunsAtLeastOneSlice_data()
{
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("zero") << 0 << 10;
    QTest::newRow("negative") << -5 << 10;
    QTest::newRow("twenty") << 20 << 200;
}

void TestConsoleChannel::waitTicksRunsAtLeastOneSlice()
{
    QFETCH(int, slices);
    QFETCH(int, atLeastMs);
    Bench bench;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    bench.channel.WaitTicks(slices, this, [&] { done = true; });
    QVERIFY(!done); // a wait never ends inside the call
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    QVERIFY2(clock.elapsed() >= atLeastMs - 1, qPrintable(QString::number(clock.elapsed())));
}

void TestConsoleChannel::closingCutsWaitsShort()
{
    Bench bench;
    int ended = 0;
    QElapsedTimer clock;
    clock.start();
    bench.channel.WaitTicks(1000, this, [&] { ++ended; });
    bench.channel.WaitTicks(500, this, [&] { ++ended; });
    Sent sent;
    sendSlowly(bench, "kvrp", sent);
    QTest::qWait(50);
    bench.run.setInProgress(false); // Stop alone shortens no wait ...
    QTest::qWait(100);
    QCOMPARE(ended, 0);
    bench.run.setClosing(); // ... closing does
    QTRY_COMPARE_WITH_TIMEOUT(ended, 2, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(sent.done, 1000);
    QVERIFY2(clock.elapsed() < 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bench.pty.received(), QByteArray("k"));
}

void TestConsoleChannel::receivedBytesReachTheCapture()
{
    Bench bench;
    QSignalSpy shown(&bench.channel, &ConsoleChannel::received);
    bench.pty.send(QByteArray("abc\xe9", 4));
    QTRY_COMPARE(bench.channel.capture().text(), QByteArray("ABC\xe9"));
    bench.pty.send(QByteArray("boot\0loader", 11));
    bench.pty.send("\r\nready");
    QTRY_COMPARE(bench.channel.capture().text(), QByteArray("ABC\xe9" "BOOTLOADER\r\nREADY"));
    // The terminal is shown the bytes as they came, zero byte and lower case included.
    QByteArray all;
    for (const auto &args : shown)
        all += args.at(0).toByteArray();
    QCOMPARE(all, QByteArray("abc\xe9" "boot\0loader\r\nready", 22));
}

void TestConsoleChannel::appendLFInsertsAfterEveryCR()
{
    Bench bench;
    bench.channel.setAppendLF(true);
    QSignalSpy shown(&bench.channel, &ConsoleChannel::received);
    bench.pty.send("Menu\r\n1\r2");
    QTRY_COMPARE(bench.channel.capture().text(), QByteArray("MENU\r\n\n1\r\n2"));
    QByteArray all;
    for (const auto &args : shown)
        all += args.at(0).toByteArray();
    QCOMPARE(all, QByteArray("Menu\r\n\n1\r\n2"));
}

void TestConsoleChannel::consoleShowsOnlyDuringARun()
{
    Bench bench;
    bench.pty.send("Are you sure? [y/N]");
    QTRY_VERIFY(!bench.channel.capture().isEmpty());
    QTRY_VERIFY(bench.channel.ConsoleShows("Are you sure?"));
    bench.run.setInProgress(false);
    QVERIFY(!bench.channel.ConsoleShows("Are you sure?"));
    bench.run.setInProgress(true);
    bench.run.setClosing();
    QVERIFY(!bench.channel.ConsoleShows("Are you sure?"));
}

void TestConsoleChannel::callbackNeverRunsBeforeSendSlowlyReturns()
{
    Bench bench;
    bench.run.setInProgress(false); // returns at once, before the first byte
    Sent sent;
    sendSlowly(bench, "kvrp", sent);
    QVERIFY(!sent.done);
    QTRY_VERIFY(sent.done);
    QCOMPARE(bench.pty.received(), QByteArray());
}

QTEST_GUILESS_MAIN(TestConsoleChannel)
#include "tst_consolechannel.moc"
