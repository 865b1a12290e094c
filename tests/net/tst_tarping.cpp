// SPDX-License-Identifier: MIT
// The host probe's attempt rules in virtual time: how many requests, when each attempt ends,
// which reply counts, what State and the reports say, and the watchdog after every return.
#include "base/ManualClock.h"
#include "net/TArPing.h"
#include "support/FakeIcmpEcho.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using net::TArPing;
using Answer = FakeIcmpEcho::Answer;
using Behaviour = FakeIcmpEcho::Behaviour;
using Turns = QList<Behaviour>;

// Registers Behaviour so the Turns column can hold a list of behaviours.
Q_DECLARE_METATYPE(FakeIcmpEcho::Behaviour)

namespace {

const QString host = QStringLiteral("10.0.0.7");

// A probe on a fake echo and a manual clock, recording what its caller would see.
struct Rig
{
    // Virtual time. Nothing happens until runNext or advance moves it.
    ManualClock clock;
    // A non-owning pointer: the probe owns the fake once it is built.
    FakeIcmpEcho *echo = nullptr;
    std::unique_ptr<TArPing> probe;
    QStringList reports;
    std::optional<TArPing::Outcome> outcome;
    // The virtual time at which done ran, or -1 while the probe has not finished.
    std::chrono::milliseconds finishedAt{-1};
    // Read inside done, because the watchdog's state at return is part of the contract being
    // tested.
    bool watchdogAtReturn = true;

    Rig()
    {
        auto fake = std::make_unique<FakeIcmpEcho>(clock);
        // The raw pointer is kept before ownership moves into the probe.
        echo = fake.get();
        probe = std::make_unique<TArPing>(std::move(fake), clock);
        QObject::connect(probe.get(), &TArPing::status, [this](const QString &report) { reports.append(report); });
    }

    void ping(const QString &target)
    {
        outcome.reset();
        probe->setHost(target);
        probe->Ping([this](const TArPing::Outcome &result) {
            outcome = result;
            finishedAt = clock.now();
            watchdogAtReturn = probe->watchdogEnabled();
        });
    }

    // Runs one pending clock event at a time until done has run or no event is left.
    void runUntilDone()
    {
        while (!outcome && clock.runNext()) {
        }
    }
};

Behaviour reply(std::chrono::milliseconds delay = 1ms, const QString &from = {}, int size = 32)
{
    return FakeIcmpEcho::reply(delay, from, size);
}
Behaviour silent()
{
    return FakeIcmpEcho::outcome(Answer::Silent);
}
Behaviour unreachable(std::chrono::milliseconds delay)
{
    return FakeIcmpEcho::outcome(Answer::Unreachable, delay);
}
Behaviour noEvent(std::chrono::milliseconds delay)
{
    return FakeIcmpEcho::outcome(Answer::NoEvent, delay);
}

QString report(const QString &target, const QString &text)
{
    return target + QStringLiteral(" -> ") + text;
}

} // namespace

class TestTArPing : public QObject
{
    Q_OBJECT
private slots:
    void attempts_data();
    void attempts();
    void errorLeavesPingWithTheWatchdogRunning();
    void nextPingCountsTheRunningWatchdogPeriod();
    void invalidHostReportsThenFails();
    void secondPingWhileBusyIsRefused();
    void doneNeverRunsInsidePing();
    void destroyedMidProbeCallsNothing();
};

// Expected times in this table follow from a 3500 ms watchdog per attempt. A host's last turn
// repeats for later attempts. State is 4 after a reply, 3 after time-outs, 1 after unreachable,
// and 0 when nothing counted.
void TestTArPing::attempts_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Turns>("turns");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("finishedAtMs");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("reports");

    const QStringList ok{report(host, "Reply from 10.0.0.7: size=32 time=1ms"), report(host, "ping ok")};
    const QString timeOut = report(host, "time out");
    const QString unreach = report(host, "unreachable");

    QTest::newRow("answers at once") << host << Turns{reply()} << true << 1 << 1 << 4 << ok;
    // The silent attempt ends at 3500, and the reply comes 1 ms into the second attempt, giving
    // 3501.
    QTest::newRow("answers on the second attempt")
        << host << Turns{silent(), reply()} << true << 2 << 3501 << 4 << (QStringList{timeOut} + ok);
    // Unreachable at 200, then silence until 200 + 3500 = 3700, then a reply at 3701.
    QTest::newRow("answers on the third attempt") << host << Turns{unreachable(200ms), silent(), reply()} << true << 3
                                                  << 3701 << 4 << (QStringList{unreach, timeOut} + ok);
    QTest::newRow("times out: three attempts of 3500 ms")
        << host << Turns{silent()} << false << 3 << 10500 << 3 << QStringList{timeOut, timeOut, timeOut};
    // Each attempt ends at 300 ms, so the run ends at 3 × 300 = 900.
    QTest::newRow("unreachable ends each attempt early")
        << host << Turns{unreachable(300ms)} << false << 3 << 900 << 1 << QStringList{unreach, unreach, unreach};
    QTest::newRow("reply from another address")
        << host << Turns{reply(1ms, "10.0.0.8")} << false << 3 << 10500 << 0 << QStringList{};
    QTest::newRow("reply of 31 bytes") << host << Turns{reply(1ms, {}, 31)} << false << 3 << 10500 << 0
                                       << QStringList{};
    QTest::newRow("reply of 64 bytes") << host << Turns{reply(1ms, {}, 64)} << false << 3 << 10500 << 0
                                       << QStringList{};
    QTest::newRow("host with leading zeros never matches")
        << "10.0.0.007" << Turns{reply(1ms, host)} << false << 3 << 10500 << 0 << QStringList{};
    QTest::newRow("a status without an event waits for the watchdog")
        << host << Turns{noEvent(100ms)} << false << 3 << 10500 << 0 << QStringList{};
    // The 16-byte reply repeats and is ignored, so the run ends at 100 + 3500 + 3500 = 7100. State
    // stays 1 from the first attempt.
    QTest::newRow("state is kept between attempts")
        << host << Turns{unreachable(100ms), reply(1ms, {}, 16)} << false << 3 << 7100 << 1 << QStringList{unreach};
    // 5000 ms is past the 3500 ms watchdog, yet only one request is sent and the run ends at 5000.
    QTest::newRow("a late reply still counts: the attempt waits for its request")
        << host << Turns{reply(5000ms)} << true << 1 << 5000 << 4
        << QStringList{report(host, "Reply from 10.0.0.7: size=32 time=5000ms"), report(host, "ping ok")};
}

void TestTArPing::attempts()
{
    QFETCH(QString, target);
    QFETCH(Turns, turns);
    QFETCH(bool, answered);
    QFETCH(int, requests);
    QFETCH(int, finishedAtMs);
    QFETCH(int, state);
    QFETCH(QStringList, reports);

    Rig rig;
    rig.echo->setBehaviour(target, turns);
    rig.ping(target);
    rig.runUntilDone();

    QVERIFY(rig.outcome);
    QVERIFY(!rig.outcome->error);
    QCOMPARE(rig.outcome->answered, answered);
    QCOMPARE(rig.echo->sent, QStringList(QList<QString>(requests, target)));
    QCOMPARE(rig.finishedAt.count(), finishedAtMs);
    QCOMPARE(int(rig.probe->State()), state);
    QCOMPARE(rig.reports, reports);
    QVERIFY(!rig.watchdogAtReturn);
}

// A Fail turn ends Ping with an error at 10 ms, but the watchdog keeps running. At 10 + 3489 =
// 3499 it is still on; at 3500 it is off.
void TestTArPing::errorLeavesPingWithTheWatchdogRunning()
{
    Rig rig;
    rig.echo->setBehaviour(host, {FakeIcmpEcho::outcome(Answer::Fail, 10ms)});
    rig.ping(host);
    rig.runUntilDone();

    QVERIFY(rig.outcome && rig.outcome->error);
    QCOMPARE(rig.outcome->error->kind, net::NetError::Kind::IcmpUnavailable);
    QVERIFY(rig.outcome->error->text().startsWith("Error initializing ICMP Handle"));
    QVERIFY(!rig.outcome->answered);
    QCOMPARE(rig.finishedAt, 10ms);
    QCOMPARE(rig.echo->sent.size(), 1);
    QCOMPARE(int(rig.probe->State()), 0);
    QVERIFY(rig.watchdogAtReturn);
    rig.clock.advance(3489ms);
    QVERIFY(rig.probe->watchdogEnabled());
    rig.clock.advance(1ms);
    QVERIFY(!rig.probe->watchdogEnabled());
}

// The first Ping fails at 1 ms. The second inherits the watchdog period that began at 0, so its
// attempts end at 3500, 7000 and 10500. That makes 1 + 3 = 4 requests in all.
void TestTArPing::nextPingCountsTheRunningWatchdogPeriod()
{
    Rig rig;
    rig.echo->setBehaviour(host, {FakeIcmpEcho::outcome(Answer::Fail, 1ms), silent()});
    rig.ping(host);
    rig.runUntilDone();
    QCOMPARE(rig.finishedAt, 1ms);

    // The first attempt inherits the period that began at 0, so it ends at 3500, not 3501.
    rig.ping(host);
    rig.runUntilDone();
    QVERIFY(rig.outcome && !rig.outcome->error);
    QCOMPARE(rig.finishedAt, 10500ms);
    QCOMPARE(rig.echo->sent.size(), 4);
}

// A name that cannot be resolved is reported once, leaves State 2, and turns the watchdog off
// before done runs.
void TestTArPing::invalidHostReportsThenFails()
{
    Rig rig;
    const QString name = QStringLiteral("no-such-module");
    rig.echo->setBehaviour(name, {FakeIcmpEcho::outcome(Answer::InvalidHost, 20ms)});
    rig.ping(name);
    rig.runUntilDone();

    QVERIFY(rig.outcome && rig.outcome->error);
    QCOMPARE(rig.outcome->error->text(), QStringLiteral("Host lookup failed"));
    QCOMPARE(int(rig.probe->State()), 2);
    QCOMPARE(rig.reports, QStringList{report(name, "host invalid")});
    QCOMPARE(rig.echo->sent.size(), 1);
    QVERIFY(!rig.watchdogAtReturn);
}

// A Ping while another is running is refused with Busy. The first goes on through a silent turn
// and then a reply, two requests in all.
void TestTArPing::secondPingWhileBusyIsRefused()
{
    Rig rig;
    rig.echo->setBehaviour(host, {silent(), reply()});
    rig.ping(host);
    std::optional<TArPing::Outcome> second;
    rig.probe->Ping([&](const TArPing::Outcome &result) { second = result; });
    rig.runUntilDone();

    QVERIFY(second && second->error);
    QCOMPARE(second->error->kind, net::NetError::Kind::Busy);
    QVERIFY(rig.outcome && rig.outcome->answered);
    QCOMPARE(rig.echo->sent.size(), 2);
}

// Even a 0 ms reply cannot make done run inside Ping; the outcome arrives only as the clock runs.
void TestTArPing::doneNeverRunsInsidePing()
{
    Rig rig;
    rig.echo->setBehaviour(host, {reply(0ms)});
    rig.ping(host);
    QVERIFY(!rig.outcome);
    QVERIFY(rig.echo->sent.isEmpty()); // the pending events get their turn before the request
    rig.runUntilDone();
    QVERIFY(rig.outcome && rig.outcome->answered);
}

// Destroying the probe in the middle of an attempt cancels everything. Advancing 20 s of virtual
// time would fire any timer left behind, yet done never runs.
void TestTArPing::destroyedMidProbeCallsNothing()
{
    Rig rig;
    rig.ping(host);
    rig.clock.advance(100ms);
    QCOMPARE(rig.echo->sent.size(), 1);
    // Cleared first, since resetting the probe also destroys the fake it owns.
    rig.echo = nullptr;
    rig.probe.reset();
    rig.clock.advance(20s);
    QVERIFY(!rig.outcome);
}

QTEST_GUILESS_MAIN(TestTArPing)
#include "tst_tarping.moc"
