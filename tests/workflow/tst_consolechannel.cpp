// SPDX-License-Identifier: MIT
// The console channel over a real pseudo-terminal: the pace of typed text as the module sees it,
// what Stop and closing do to it, and what reaches the capture. Pacing and waits run on the
// manual clock and are checked to the millisecond; one test lets the real clock type a word.
#include "support/ConsoleBench.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// The outcome of one SendSlowly call, with the bench's time when it ended.
struct Sent
{
    int calls = 0;
    std::optional<QString> error;
    milliseconds at{-1};

    bool done() const { return calls > 0; }
};

void sendSlowly(ConsoleBench &bench, const QByteArray &text, Sent &sent)
{
    bench.channel.SendSlowly(text, &bench.channel, [&](const std::optional<QString> &error) {
        ++sent.calls;
        sent.error = error;
        sent.at = bench.now();
    });
}

} // namespace

class TestConsoleChannel : public QObject
{
    Q_OBJECT
private slots:
    void typesEachByteAtItsMoment_data();
    void typesEachByteAtItsMoment();
    void realClockTypesAWordToTheEnd();
    void stopAfterTheSecondByteLeavesTwo_data();
    void stopAfterTheSecondByteLeavesTwo();
    void nothingToSendStillWaits_data();
    void nothingToSendStillWaits();
    void waitTicksTakesAtLeastOneSlice_data();
    void waitTicksTakesAtLeastOneSlice();
    void closingEndsAWaitWithinASlice_data();
    void closingEndsAWaitWithinASlice();
    void stopShortensNothingClosingEndsWaitsAndTyping();
    void receivedBytesReachTheCapture();
    void appendLFInsertsAfterEveryCR();
    void consoleShowsOnlyDuringARun();
    void callbackNeverRunsBeforeSendSlowlyReturns_data();
    void callbackNeverRunsBeforeSendSlowlyReturns();
};

void TestConsoleChannel::typesEachByteAtItsMoment_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("one byte") << QByteArray("Y");
    QTest::newRow("access word") << QByteArray("kvrp");
    QTest::newRow("address and LF") << QByteArray("192.168.1.23\n");
}

void TestConsoleChannel::typesEachByteAtItsMoment()
{
    QFETCH(QByteArray, text);
    ConsoleBench bench;
    Sent sent;
    sendSlowly(bench, text, sent);
    // The first byte goes inside the call; each next one 200 ms after the last, not a millisecond
    // sooner, and the module has each byte before the next is typed.
    for (qsizetype i = 0; i < text.size(); ++i) {
        QCOMPARE(bench.typedBytes(), text.left(i + 1));
        QCOMPARE(bench.typed[i].at, milliseconds(200 * i));
        QTRY_COMPARE(bench.module.received(), text.left(i + 1));
        bench.clock.advance(199ms);
        QCOMPARE(bench.typedBytes(), text.left(i + 1));
        bench.clock.advance(1ms);
    }
    // 200 ms after the last byte, then 500 ms after the whole text.
    QCOMPARE(bench.now(), milliseconds(200 * text.size()));
    bench.clock.advance(499ms);
    QVERIFY(!sent.done());
    bench.clock.advance(1ms);
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.at - bench.typed.last().at, 700ms);
    QVERIFY(!sent.error);
    QCOMPARE(bench.module.received(), text);
    QCOMPARE(bench.clock.pendingCount(), 0);
}

void TestConsoleChannel::realClockTypesAWordToTheEnd()
{
    // The program's own clock drives the same typing; how long it takes is the manual clock's
    // business above, here only that every byte arrives, in order, and the caller hears the end.
    ConsoleBench bench(ConsoleBench::Time::Real);
    Sent sent;
    sendSlowly(bench, "kvrp", sent);
    QVERIFY(!sent.done());
    QTRY_VERIFY_WITH_TIMEOUT(sent.done(), 20000);
    QCOMPARE(sent.calls, 1);
    QVERIFY(!sent.error);
    QCOMPARE(bench.typedBytes(), QByteArray("kvrp"));
    QVERIFY(sent.at >= bench.typed.last().at);
    QTRY_COMPARE(bench.module.received(), QByteArray("kvrp"));
}

void TestConsoleChannel::stopAfterTheSecondByteLeavesTwo_data()
{
    QTest::addColumn<milliseconds>("stopAfter"); // the second byte
    QTest::newRow("as the second byte goes") << 0ms;
    QTest::newRow("mid-pause") << 100ms;
    QTest::newRow("just before the third") << 199ms;
}

void TestConsoleChannel::stopAfterTheSecondByteLeavesTwo()
{
    QFETCH(milliseconds, stopAfter);
    ConsoleBench bench;
    Sent sent;
    sendSlowly(bench, "abcd", sent);
    QVERIFY(bench.runUntilTyped(2));
    bench.clock.advance(stopAfter);
    bench.run.setInProgress(false); // Stop, during the pause after the second byte
    QVERIFY(bench.runUntil([&] { return sent.done(); }));
    // The pause after the second byte runs to its end; the closing pause is skipped.
    QCOMPARE(sent.at - bench.typed.last().at, 200ms);
    QCOMPARE(sent.at, 400ms);
    bench.clock.advance(10s); // anything still to come would come now
    QCOMPARE(bench.typedBytes(), QByteArray("ab"));
    QCOMPARE(sent.calls, 1);
    QVERIFY(!sent.error);
    QTRY_COMPARE(bench.module.received(), QByteArray("ab"));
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
    ConsoleBench bench;
    if (!portOpen)
        bench.port.close();
    Sent sent;
    sendSlowly(bench, text, sent);
    bench.clock.advance(499ms);
    QVERIFY(!sent.done());
    bench.clock.advance(1ms);
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.at, 500ms);
    QVERIFY(!sent.error);
    QVERIFY(bench.typed.isEmpty());
    QTest::qWait(50);
    QCOMPARE(bench.module.received(), QByteArray());
}

void TestConsoleChannel::waitTicksTakesAtLeastOneSlice_data()
{
    QTest::addColumn<int>("slices");
    QTest::addColumn<bool>("closing");
    QTest::addColumn<milliseconds>("lasts");
    QTest::newRow("zero") << 0 << false << 10ms;
    QTest::newRow("negative") << -5 << false << 10ms;
    QTest::newRow("one") << 1 << false << 10ms;
    QTest::newRow("twenty") << 20 << false << 200ms;
    // Once the tool is closing, every wait is one slice long.
    QTest::newRow("twenty while closing") << 20 << true << 10ms;
    QTest::newRow("zero while closing") << 0 << true << 10ms;
}

void TestConsoleChannel::waitTicksTakesAtLeastOneSlice()
{
    QFETCH(int, slices);
    QFETCH(bool, closing);
    QFETCH(milliseconds, lasts);
    ConsoleBench bench;
    if (closing)
        bench.run.setClosing();
    bench.clock.advance(1000ms); // away from zero, so the moments below are counted from the start
    std::optional<milliseconds> endedAt;
    bench.channel.WaitTicks(slices, this, [&] { endedAt = bench.now(); });
    QVERIFY(!endedAt); // a wait never ends inside the call ...
    bench.clock.advance(0ms);
    QVERIFY(!endedAt); // ... nor at the moment it began
    bench.clock.advance(lasts - 1ms);
    QVERIFY(!endedAt);
    bench.clock.advance(1ms);
    QVERIFY(endedAt);
    QCOMPARE(*endedAt, 1000ms + lasts);
}

void TestConsoleChannel::closingEndsAWaitWithinASlice_data()
{
    QTest::addColumn<int>("slices");
    QTest::addColumn<milliseconds>("closeAt");
    QTest::addColumn<milliseconds>("endsAt");
    QTest::newRow("long wait") << 1000 << 150ms << 160ms;
    QTest::newRow("off a slice boundary") << 500 << 155ms << 165ms;
    QTest::newRow("one slice left") << 20 << 190ms << 200ms;
    // Closing never makes a wait longer.
    QTest::newRow("less than a slice left") << 20 << 195ms << 200ms;
}

void TestConsoleChannel::closingEndsAWaitWithinASlice()
{
    QFETCH(int, slices);
    QFETCH(milliseconds, closeAt);
    QFETCH(milliseconds, endsAt);
    ConsoleBench bench;
    std::optional<milliseconds> endedAt;
    bench.channel.WaitTicks(slices, this, [&] { endedAt = bench.now(); });
    bench.clock.advance(closeAt);
    bench.run.setClosing();
    bench.clock.advance(endsAt - closeAt - 1ms);
    QVERIFY(!endedAt);
    bench.clock.advance(1ms);
    QVERIFY(endedAt);
    QCOMPARE(*endedAt, endsAt);
}

void TestConsoleChannel::stopShortensNothingClosingEndsWaitsAndTyping()
{
    ConsoleBench bench;
    QList<milliseconds> ended;
    bench.channel.WaitTicks(1000, this, [&] { ended.append(bench.now()); });
    bench.channel.WaitTicks(500, this, [&] { ended.append(bench.now()); });
    Sent sent;
    sendSlowly(bench, "kvrp", sent);
    bench.clock.advance(50ms);
    bench.run.setInProgress(false); // Stop alone shortens no wait ...
    bench.clock.advance(100ms);
    QCOMPARE(ended.size(), 0);
    QVERIFY(!sent.done());
    bench.run.setClosing(); // ... closing does, at the end of the slice under way
    bench.clock.advance(9ms);
    QCOMPARE(ended.size(), 0);
    bench.clock.advance(1ms);
    QCOMPARE(ended, (QList<milliseconds>{160ms, 160ms}));
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.at, 160ms);
    QVERIFY(!sent.error);
    QCOMPARE(bench.typedBytes(), QByteArray("k"));
    QCOMPARE(bench.clock.pendingCount(), 0);
    QTRY_COMPARE(bench.module.received(), QByteArray("k"));
}

void TestConsoleChannel::receivedBytesReachTheCapture()
{
    ConsoleBench bench;
    QSignalSpy shown(&bench.channel, &ConsoleChannel::received);
    QVERIFY(bench.print(QByteArray("abc\xe9", 4)));
    QCOMPARE(bench.channel.capture().text(), QByteArray("ABC\xe9"));
    QVERIFY(bench.print(QByteArray("boot\0loader", 11)));
    QVERIFY(bench.print("\r\nready"));
    QCOMPARE(bench.channel.capture().text(), QByteArray("ABC\xe9"
                                                        "BOOTLOADER\r\nREADY"));
    // The terminal is shown the bytes as they came, zero byte and lower case included.
    QByteArray all;
    for (const auto &args : shown)
        all += args.at(0).toByteArray();
    QCOMPARE(all, QByteArray("abc\xe9"
                             "boot\0loader\r\nready",
                             22));
}

void TestConsoleChannel::appendLFInsertsAfterEveryCR()
{
    ConsoleBench bench;
    bench.channel.setAppendLF(true);
    QSignalSpy shown(&bench.channel, &ConsoleChannel::received);
    QVERIFY(bench.print("Menu\r\n1\r2"));
    QCOMPARE(bench.channel.capture().text(), QByteArray("MENU\r\n\n1\r\n2"));
    QByteArray all;
    for (const auto &args : shown)
        all += args.at(0).toByteArray();
    QCOMPARE(all, QByteArray("Menu\r\n\n1\r\n2"));
}

void TestConsoleChannel::consoleShowsOnlyDuringARun()
{
    ConsoleBench bench;
    QVERIFY(bench.print("Are you sure? [y/N]"));
    QVERIFY(!bench.channel.capture().isEmpty());
    QVERIFY(bench.channel.ConsoleShows("Are you sure?"));
    bench.run.setInProgress(false);
    QVERIFY(!bench.channel.ConsoleShows("Are you sure?"));
    bench.run.setInProgress(true);
    bench.run.setClosing();
    QVERIFY(!bench.channel.ConsoleShows("Are you sure?"));
}

void TestConsoleChannel::callbackNeverRunsBeforeSendSlowlyReturns_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("stopped") << false;
    QTest::newRow("closing") << true;
}

void TestConsoleChannel::callbackNeverRunsBeforeSendSlowlyReturns()
{
    QFETCH(bool, closing);
    ConsoleBench bench;
    // Either way it ends at once, before the first byte.
    if (closing)
        bench.run.setClosing();
    else
        bench.run.setInProgress(false);
    Sent sent;
    sendSlowly(bench, "kvrp", sent);
    QVERIFY(!sent.done());
    bench.clock.advance(0ms);
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.at, 0ms);
    QVERIFY(!sent.error);
    QVERIFY(bench.typed.isEmpty());
    QCOMPARE(bench.module.received(), QByteArray());
}

QTEST_GUILESS_MAIN(TestConsoleChannel)
#include "tst_consolechannel.moc"
