// SPDX-License-Identifier: MIT
// One address search shared by several stations, in virtual time: searches take turns, an
// address given to one station is never given to another while it is reserved (whether its
// module answers ping yet or not), and a released address is free again.
#include "base/ManualClock.h"
#include "net/FreeAddressSearch.h"
#include "net/SharedAddressSearch.h"
#include "net/TArPing.h"
#include "support/FakeIcmpEcho.h"

#include <QTest>

#include <map>

using namespace std::chrono_literals;
using net::FreeAddressSearch;
using net::SharedAddressSearch;

namespace {

const QString pc = QStringLiteral("10.0.0.1");

struct Rig
{
    ManualClock clock;
    FakeIcmpEcho *echo = new FakeIcmpEcho(clock);
    net::TArPing probe{std::unique_ptr<net::IcmpEcho>(echo), clock};
    FreeAddressSearch search{probe, clock};
    SharedAddressSearch shared{search};
    // What each station was given, in the order the searches ended.
    std::vector<std::pair<int, FreeAddressSearch::Result>> results;

    QStringList probed; // every candidate the searches probed, in order

    Rig()
    {
        echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
        QObject::connect(&search, &FreeAddressSearch::probing, [this](const QString &host) { probed.append(host); });
    }

    // Station `n` asks; it takes (reserves) what it is given, as a station's run does.
    void find(const int &n, bool take = true)
    {
        shared.find(&n, pc, [this, &n, take](const FreeAddressSearch::Result &result) {
            results.emplace_back(n, result);
            if (take && result.found)
                shared.reserve(&n, result.address);
        });
    }

    bool runUntilResults(std::size_t count)
    {
        while (results.size() < count) {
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
};

void TestSharedAddressSearch::stationsAskingAtOnceGetDistinctAddresses_data()
{
    QTest::addColumn<QList<int>>("answering"); // hosts of 10.0.0.0/24 in use by others
    QTest::addColumn<QStringList>("expected"); // what stations 1, 2 and 3 get, in order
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
    for (int host : answering)
        rig.echo->setBehaviour(QStringLiteral("10.0.0.%1").arg(host), {FakeIcmpEcho::reply(1ms)});
    const int one = 1, two = 2, three = 3;
    rig.find(one);
    rig.find(two);
    rig.find(three);
    QVERIFY(rig.shared.searching());
    QVERIFY(rig.runUntilResults(3));

    QStringList got;
    for (const auto &[station, result] : rig.results) {
        QVERIFY(result.found && !result.error);
        got.append(result.address);
    }
    QCOMPARE(got, expected);
    QCOMPARE(rig.results[0].first, 1);
    QCOMPARE(rig.results[1].first, 2);
    QCOMPARE(rig.results[2].first, 3);
    // A reserved address is passed over without a probe: its module may not answer yet, and a
    // probe that it then answered would cost a time-out for nothing.
    for (const QString &address : expected)
        QCOMPARE(rig.probesOf(address), 1);
    QVERIFY(!rig.shared.searching());
}

void TestSharedAddressSearch::aReleasedAddressIsFreeAgain()
{
    Rig rig;
    const int one = 1, two = 2, three = 3;
    rig.find(one);
    rig.find(two);
    QVERIFY(rig.runUntilResults(2));
    QCOMPARE(rig.shared.reservedFor(&one), QStringLiteral("10.0.0.2"));

    rig.shared.release(&one); // station 1 stops
    QVERIFY(!rig.shared.isReserved(QStringLiteral("10.0.0.2")));
    QCOMPARE(rig.shared.reservedFor(&two), QStringLiteral("10.0.0.3"));
    rig.find(three);
    QVERIFY(rig.runUntilResults(3));
    QCOMPARE(rig.results[2].second.address, QStringLiteral("10.0.0.2"));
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
    // Stations hold .2 to .100, the rest of the /24 answers ping.
    std::vector<int> stations(99);
    for (int i = 0; i < 99; ++i)
        rig.shared.reserve(&stations[std::size_t(i)], QStringLiteral("10.0.0.%1").arg(i + 2));
    for (int host = 101; host <= 254; ++host)
        rig.echo->setBehaviour(QStringLiteral("10.0.0.%1").arg(host), {FakeIcmpEcho::reply(1ms)});
    const int last = 0;
    rig.find(last);
    QVERIFY(rig.runUntilResults(1));
    QVERIFY(!rig.results[0].second.found);
    QVERIFY(!rig.results[0].second.error);
    QCOMPARE(rig.probesOf(QStringLiteral("10.0.0.2")), 0);
    QCOMPARE(rig.probesOf(QStringLiteral("10.0.0.100")), 0);
}

void TestSharedAddressSearch::anAddressNotTakenStaysFree()
{
    // A station stopped while its search ran does not take the result; the next one gets it.
    Rig rig;
    const int one = 1, two = 2;
    rig.find(one, false);
    rig.find(two);
    QVERIFY(rig.runUntilResults(2));
    QCOMPARE(rig.results[0].second.address, QStringLiteral("10.0.0.2"));
    QCOMPARE(rig.results[1].second.address, QStringLiteral("10.0.0.2"));
}

QTEST_GUILESS_MAIN(TestSharedAddressSearch)
#include "tst_sharedaddresssearch.moc"
