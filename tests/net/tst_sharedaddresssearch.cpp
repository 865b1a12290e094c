// SPDX-License-Identifier: MIT
// The address searches of several stations as one, in virtual time: they run side by side, an
// address one station probes or holds is never given to another (whether its module answers
// ping yet or not), and a released address is free again.
#include "base/ManualClock.h"
#include "net/FreeAddressSearch.h"
#include "net/SharedAddressSearch.h"
#include "net/TArPing.h"
#include "support/FakeIcmpEcho.h"

#include <QTest>

#include <deque>

using namespace std::chrono_literals;
using net::FreeAddressSearch;
using net::SharedAddressSearch;

namespace {

const QString pc = QStringLiteral("10.0.0.1");

// One station's search: its own echo and probe, joined to the shared table.
struct StationSearch
{
    FakeIcmpEcho *echo;
    net::TArPing probe;
    FreeAddressSearch search;
    std::optional<FreeAddressSearch::Result> result;
    std::chrono::milliseconds endedAt{-1};

    explicit StationSearch(ManualClock &clock)
        : echo(new FakeIcmpEcho(clock)), probe(std::unique_ptr<net::IcmpEcho>(echo), clock), search(probe, clock)
    {
    }
};

struct Rig
{
    ManualClock clock;
    SharedAddressSearch shared;
    std::deque<StationSearch> stations;
    QList<int> answering; // hosts of 10.0.0.0/24 in use by others
    QStringList probed;   // every candidate any search probed, in order

    StationSearch &station(std::size_t n)
    {
        while (stations.size() <= n) {
            StationSearch &added = stations.emplace_back(clock);
            added.echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
            for (int host : answering)
                added.echo->setBehaviour(QStringLiteral("10.0.0.%1").arg(host), {FakeIcmpEcho::reply(1ms)});
            shared.join(&added, added.search);
            QObject::connect(&added.search, &FreeAddressSearch::probing,
                             [this](const QString &host) { probed.append(host); });
        }
        return stations[n];
    }

    // Station `n` searches; it takes (reserves) what it finds, as a station's run does.
    void find(std::size_t n, bool take = true)
    {
        StationSearch &s = station(n);
        s.result.reset();
        s.search.FindFreeModuleAddress(pc, [this, &s, take](const FreeAddressSearch::Result &result) {
            s.result = result;
            s.endedAt = clock.now();
            if (take && result.found)
                shared.reserve(&s, result.address);
        });
    }

    bool runUntilFound()
    {
        const auto pending = [this] {
            return std::any_of(stations.begin(), stations.end(), [](const StationSearch &s) { return !s.result; });
        };
        while (pending()) {
            if (!clock.runNext())
                return false;
        }
        return true;
    }

    int probesOf(const QString &host) const { return int(probed.count(host)); }
};

} // namespace

class TestSharedAddressSearch : public QObject
{
    Q_OBJECT
private slots:
    void stationsAskingAtOnceGetDistinctAddresses_data();
    void stationsAskingAtOnceGetDistinctAddresses();
    void aReleasedAddressIsFreeAgain();
    void aNewReservationReplacesTheOld();
    void everyCandidateTakenIsNotFound();
    void anAddressNotTakenStaysFree();
    void anAnsweringCandidateMovesOnPastTheOthers();
    void aStationThatLeavesHoldsNothing();
};

void TestSharedAddressSearch::stationsAskingAtOnceGetDistinctAddresses_data()
{
    QTest::addColumn<QList<int>>("answering"); // hosts of 10.0.0.0/24 in use by others
    QTest::addColumn<QStringList>("expected"); // what the three stations get, in any order
    QTest::newRow("nobody there") << QList<int>{} << QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4"};
    QTest::newRow("the first two in use") << QList<int>{2, 3} << QStringList{"10.0.0.4", "10.0.0.5", "10.0.0.6"};
    QTest::newRow("gaps between the ones in use")
        << QList<int>{2, 4, 6} << QStringList{"10.0.0.3", "10.0.0.5", "10.0.0.7"};
}

void TestSharedAddressSearch::stationsAskingAtOnceGetDistinctAddresses()
{
    QFETCH(QList<int>, answering);
    QFETCH(QStringList, expected);
    Rig rig;
    rig.answering = answering;
    for (std::size_t n = 0; n < 3; ++n)
        rig.find(n);
    QVERIFY(rig.runUntilFound());

    QStringList got;
    for (const StationSearch &s : rig.stations) {
        QVERIFY(s.result->found && !s.result->error);
        got.append(s.result->address);
    }
    // Which station gets which depends on who met the hosts in use first; the set does not.
    got.sort();
    QCOMPARE(got, expected);
    // Side by side: one after the other, the last would end at three silent probes or more.
    const auto [first, last] = std::minmax_element(rig.stations.begin(), rig.stations.end(),
                                                   [](const auto &a, const auto &b) { return a.endedAt < b.endedAt; });
    QVERIFY2(last->endedAt < 2 * first->endedAt,
             qPrintable(QStringLiteral("%1 ms, %2 ms").arg(first->endedAt.count()).arg(last->endedAt.count())));
    // A candidate one search probes is passed over by the others, without a probe: its module
    // may not answer yet, and the probe would cost a time-out for nothing.
    for (const QString &address : expected)
        QCOMPARE(rig.probesOf(address), 1);
}

void TestSharedAddressSearch::aReleasedAddressIsFreeAgain()
{
    Rig rig;
    rig.find(0);
    rig.find(1);
    QVERIFY(rig.runUntilFound());
    QCOMPARE(rig.shared.reservedFor(&rig.stations[0]), QStringLiteral("10.0.0.2"));

    rig.shared.release(&rig.stations[0]); // station 1 stops
    QVERIFY(!rig.shared.isReserved(QStringLiteral("10.0.0.2")));
    QCOMPARE(rig.shared.reservedFor(&rig.stations[1]), QStringLiteral("10.0.0.3"));
    rig.find(2);
    QVERIFY(rig.runUntilFound());
    QCOMPARE(rig.stations[2].result->address, QStringLiteral("10.0.0.2"));
}

void TestSharedAddressSearch::aNewReservationReplacesTheOld()
{
    Rig rig;
    const int one = 1;
    rig.shared.reserve(&one, QStringLiteral("10.0.0.2"));
    rig.shared.reserve(&one, QStringLiteral("10.0.0.9"));
    QVERIFY(!rig.shared.isReserved(QStringLiteral("10.0.0.2")));
    QVERIFY(rig.shared.isReserved(QStringLiteral("10.0.0.9")));
}

void TestSharedAddressSearch::everyCandidateTakenIsNotFound()
{
    Rig rig;
    // Other stations hold .2 to .100, the rest of the /24 answers ping.
    std::vector<int> holders(99);
    for (int i = 0; i < 99; ++i)
        rig.shared.reserve(&holders[std::size_t(i)], QStringLiteral("10.0.0.%1").arg(i + 2));
    for (int host = 101; host <= 254; ++host)
        rig.answering.append(host);
    rig.find(0);
    QVERIFY(rig.runUntilFound());
    QVERIFY(!rig.stations[0].result->found);
    QVERIFY(!rig.stations[0].result->error);
    QCOMPARE(rig.probesOf(QStringLiteral("10.0.0.2")), 0);
    QCOMPARE(rig.probesOf(QStringLiteral("10.0.0.100")), 0);
}

void TestSharedAddressSearch::anAddressNotTakenStaysFree()
{
    // A station stopped while its search ran does not take the result; a later one gets it.
    Rig rig;
    rig.find(0, false);
    QVERIFY(rig.runUntilFound());
    rig.find(1);
    QVERIFY(rig.runUntilFound());
    QCOMPARE(rig.stations[0].result->address, QStringLiteral("10.0.0.2"));
    QCOMPARE(rig.stations[1].result->address, QStringLiteral("10.0.0.2"));
}

void TestSharedAddressSearch::anAnsweringCandidateMovesOnPastTheOthers()
{
    // .2 answers late: the first station moves on, past what the others probe and hold.
    Rig rig;
    rig.station(0).echo->setBehaviour(QStringLiteral("10.0.0.2"), {FakeIcmpEcho::reply(500ms)});
    rig.find(0);
    rig.find(1);
    rig.find(2);
    QVERIFY(rig.runUntilFound());
    QCOMPARE(rig.stations[0].result->address, QStringLiteral("10.0.0.5"));
    QCOMPARE(rig.stations[1].result->address, QStringLiteral("10.0.0.3"));
    QCOMPARE(rig.stations[2].result->address, QStringLiteral("10.0.0.4"));
}

void TestSharedAddressSearch::aStationThatLeavesHoldsNothing()
{
    Rig rig;
    rig.find(0);
    QVERIFY(rig.runUntilFound());
    rig.shared.leave(&rig.stations[0]);
    QVERIFY(!rig.shared.isReserved(QStringLiteral("10.0.0.2")));
    rig.find(1);
    QVERIFY(rig.runUntilFound());
    QCOMPARE(rig.stations[1].result->address, QStringLiteral("10.0.0.2"));
}

QTEST_GUILESS_MAIN(TestSharedAddressSearch)
#include "tst_sharedaddresssearch.moc"
