// SPDX-License-Identifier: MIT
// The free address search in virtual time: which candidates it probes, in which order, how
// many requests each costs, what it chooses, and what it does with a local address it cannot
// use or an echo that fails.
#include "base/ManualClock.h"
#include "net/FreeAddressSearch.h"
#include "net/TArPing.h"
#include "support/FakeIcmpEcho.h"

#include <QTest>

using namespace std::chrono_literals;
using net::FreeAddressSearch;
using net::TArPing;
using Answer = FakeIcmpEcho::Answer;

namespace {

// Owns the virtual clock, the fake echo, the probe and the search; members are built in
// declaration order and destroyed in reverse, so the search, built on *probe, is destroyed before
// the probe, and the clock outlives them all.
struct Rig
{
    ManualClock clock;
    // A view of the fake kept after ownership moves into the probe; it stays valid while probe
    // lives, and tests use it to script answers and read the requests sent.
    FakeIcmpEcho *echo = nullptr;
    std::unique_ptr<TArPing> probe;
    std::unique_ptr<FreeAddressSearch> search;
    std::optional<FreeAddressSearch::Result> result;
    // Stays at -1 ms until the callback runs, so a search that never reports can be told from one
    // that reports at time zero.
    std::chrono::milliseconds finishedAt{-1};

    Rig()
    {
        auto fake = std::make_unique<FakeIcmpEcho>(clock);
        echo = fake.get();
        probe = std::make_unique<TArPing>(std::move(fake), clock);
        search = std::make_unique<FreeAddressSearch>(*probe, clock);
    }

    // Makes each host from prefix+from to prefix+to, both inclusive, answer every request with a
    // reply after 1 ms.
    void answering(const QString &prefix, int from, int to)
    {
        for (int n = from; n <= to; ++n)
            echo->setBehaviour(prefix + QString::number(n), {FakeIcmpEcho::outcome(Answer::Reply, 1ms)});
    }

    // Starts a search and runs the clock's pending events one at a time until the callback fires
    // or none are left; in the second case result stays empty and the test's first check fails.
    void find(const QString &local)
    {
        search->FindFreeModuleAddress(local, [this](const FreeAddressSearch::Result &found) {
            result = found;
            finishedAt = clock.now();
        });
        while (!result && clock.runNext()) {
        }
    }
};

QStringList times(int count, const QString &host)
{
    // A list of count copies of host, the shape of the fake's log when one candidate gets several
    // requests.
    return QStringList(QList<QString>(count, host));
}

} // namespace

class TestFreeAddressSearch : public QObject
{
    Q_OBJECT
private slots:
    void nobodyThereTakesTheFirstCandidate();
    void firstFreeAfterTheOccupiedOnes();
    void everyCandidateAnswers();
    void noLocalAddressProbesNothing();
    void unusableLocalAddressIsAnError_data();
    void unusableLocalAddressIsAnError();
    void echoErrorEndsTheSearch();
    void secondSearchWhileBusyIsRefused();
};

void TestFreeAddressSearch::nobodyThereTakesTheFirstCandidate()
{
    Rig rig;
    rig.find("192.168.1.20");
    QVERIFY(rig.result && !rig.result->error);
    QVERIFY(rig.result->found);
    QCOMPARE(rig.result->address, QStringLiteral("192.168.1.2"));
    // The one silent candidate gets three requests before it is taken, and the test pins the
    // finish at 10500 ms of virtual time.
    QCOMPARE(rig.echo->sent, times(3, "192.168.1.2"));
    QCOMPARE(rig.finishedAt, 10500ms);
    QCOMPARE(rig.probe->Host(), QStringLiteral("192.168.1.2"));
}

void TestFreeAddressSearch::firstFreeAfterTheOccupiedOnes()
{
    // .2 to .9 answer, the PC itself among them; .10 answers nothing; .11 would answer.
    Rig rig;
    rig.answering("192.168.1.", 2, 9);
    rig.answering("192.168.1.", 11, 11);
    rig.echo->setBehaviour("192.168.1.10", {FakeIcmpEcho::outcome(Answer::Unreachable, 300ms)});
    rig.find("192.168.1.5");

    QVERIFY(rig.result && rig.result->found);
    QCOMPARE(rig.result->address, QStringLiteral("192.168.1.10"));
    QStringList expected;
    for (int n = 2; n <= 9; ++n)
        expected << QStringLiteral("192.168.1.%1").arg(n);
    expected += times(3, "192.168.1.10");
    QCOMPARE(rig.echo->sent, expected);
    // Eight occupied hosts each cost one request answered after 1 ms (8 ms), then .10 gets three
    // requests each refused after 300 ms (900 ms): 908 ms in all, and .11 is never asked.
    QCOMPARE(rig.finishedAt, 8ms + 900ms);
}

void TestFreeAddressSearch::everyCandidateAnswers()
{
    Rig rig;
    // Every host answers, so the search has to walk the whole range.
    rig.echo->setDefault(FakeIcmpEcho::outcome(Answer::Reply, 1ms));
    rig.find("10.1.2.3");

    QVERIFY(rig.result && !rig.result->error);
    QVERIFY(!rig.result->found);
    QCOMPARE(rig.result->address, QStringLiteral("0.0.0.0"));
    // Candidates run from .2 to .254, 253 of them; the .0, .1 and .255 hosts are never asked.
    QCOMPARE(rig.echo->sent.size(), 253);
    QCOMPARE(rig.echo->sent.first(), QStringLiteral("10.1.2.2"));
    QCOMPARE(rig.echo->sent.last(), QStringLiteral("10.1.2.254"));
    for (const char *never : {"10.1.2.0", "10.1.2.1", "10.1.2.255"})
        QVERIFY(!rig.echo->sent.contains(QString::fromLatin1(never)));
}

void TestFreeAddressSearch::noLocalAddressProbesNothing()
{
    Rig rig;
    // With no local address the search reports at once, at 0 ms, without sending a request.
    rig.find("0.0.0.0");
    QVERIFY(rig.result && !rig.result->error);
    QVERIFY(!rig.result->found);
    QCOMPARE(rig.result->address, QStringLiteral("0.0.0.0"));
    QCOMPARE(rig.finishedAt, 0ms);
    QVERIFY(rig.echo->sent.isEmpty());
}

void TestFreeAddressSearch::unusableLocalAddressIsAnError_data()
{
    QTest::addColumn<QString>("local");
    QTest::newRow("leading zeros") << "192.168.001.20";
    QTest::newRow("no dot") << "localhost";
    QTest::newRow("a name") << "bench.example.com";
    QTest::newRow("too long") << QString(40, '1');
    QTest::newRow("empty") << "";
    QTest::newRow("number too big") << "192.168.1.256";
}

void TestFreeAddressSearch::unusableLocalAddressIsAnError()
{
    QFETCH(QString, local);
    Rig rig;
    rig.find(local);
    // A bad local address comes back as an error result rather than as not found, and before any
    // request goes out.
    QVERIFY(rig.result && rig.result->error);
    QCOMPARE(rig.result->error->kind, net::NetError::Kind::BadLocalAddress);
    QVERIFY(rig.result->error->text().contains(local));
    QCOMPARE(rig.result->address, QStringLiteral("0.0.0.0"));
    QVERIFY(rig.echo->sent.isEmpty());
}

void TestFreeAddressSearch::echoErrorEndsTheSearch()
{
    Rig rig;
    rig.answering("10.9.8.", 2, 4);
    // Hosts .2 to .4 answer, then the echo to .5 fails outright instead of going unanswered.
    rig.echo->setBehaviour("10.9.8.5", {FakeIcmpEcho::outcome(Answer::Fail, 1ms)});
    rig.find("10.9.8.1");

    QVERIFY(rig.result && rig.result->error);
    QCOMPARE(rig.result->error->kind, net::NetError::Kind::IcmpUnavailable);
    QVERIFY(!rig.result->found);
    QCOMPARE(rig.result->address, QStringLiteral("0.0.0.0"));
    QCOMPARE(rig.echo->sent.last(), QStringLiteral("10.9.8.5"));
    // One request each to .2, .3 and .4 plus one to .5 make four; the failure ends the search at
    // once.
    QCOMPARE(rig.echo->sent.size(), 4);
    // Thirty more virtual seconds send nothing, so no retry or later candidate is left scheduled
    // after the error.
    rig.clock.advance(30s);
    QCOMPARE(rig.echo->sent.size(), 4);
}

void TestFreeAddressSearch::secondSearchWhileBusyIsRefused()
{
    Rig rig;
    std::optional<FreeAddressSearch::Result> first, second;
    rig.search->FindFreeModuleAddress("10.0.0.1", [&](const FreeAddressSearch::Result &found) { first = found; });
    // Asked again before the first search has reported; this one is refused with Busy and the
    // first carries on undisturbed.
    rig.search->FindFreeModuleAddress("10.7.7.1", [&](const FreeAddressSearch::Result &found) { second = found; });
    while (!first && rig.clock.runNext()) {
    }
    QVERIFY(second && second->error);
    QCOMPARE(second->error->kind, net::NetError::Kind::Busy);
    QVERIFY(first && first->found);
    QCOMPARE(first->address, QStringLiteral("10.0.0.2"));
    QCOMPARE(rig.echo->sent, times(3, "10.0.0.2"));
}

QTEST_GUILESS_MAIN(TestFreeAddressSearch)
#include "tst_freeaddresssearch.moc"
