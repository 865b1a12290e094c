// SPDX-License-Identifier: MIT
// The ICMP echo through the system's ICMP service, inside a network namespace of its own
// (icmp-netns.sh): loopback and the PC's own address answer, an address of the dummy network
// stays silent, and an address without a route is refused.
#include "net/WindowsIcmpEcho.h"

#include <QSignalSpy>
#include <QTest>

using net::IcmpEcho;
using net::WindowsIcmpEcho;

namespace {

// The outcome signals of one echo, in the order they came.
struct Outcomes
{
    QSignalSpy replied;
    QSignalSpy unreachable;
    QSignalSpy timedOut;
    QSignalSpy invalid;
    QSignalSpy failed;
    QSignalSpy finished;
    explicit Outcomes(IcmpEcho &echo)
        : replied(&echo, &IcmpEcho::replied), unreachable(&echo, &IcmpEcho::hostUnreachable),
          timedOut(&echo, &IcmpEcho::timedOut), invalid(&echo, &IcmpEcho::invalidHost),
          failed(&echo, &IcmpEcho::failed), finished(&echo, &IcmpEcho::requestFinished)
    {
    }
    int total() const
    {
        return int(replied.size() + unreachable.size() + timedOut.size() + invalid.size() + failed.size());
    }
};

std::unique_ptr<WindowsIcmpEcho> openEcho()
{
    auto echo = std::make_unique<WindowsIcmpEcho>();
    net::EchoSettings settings;
    settings.timeout = std::chrono::milliseconds(1000);
    echo->setSettings(settings);
    return echo;
}

} // namespace

class TestWindowsIcmp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        WindowsIcmpEcho echo;
        if (const std::optional<net::NetError> error = echo.open())
            QFAIL(qPrintable(error->text()));
    }

    void answeredEcho_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("loopback") << "127.0.0.1";
        QTest::newRow("own address") << "10.213.40.1";
    }
    void answeredEcho()
    {
        QFETCH(QString, host);
        const auto echo = openEcho();
        Outcomes outcomes(*echo);
        echo->send(host);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.finished.size(), 1, 10000);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.replied.size(), 1);
        QCOMPARE(outcomes.replied.first().at(0).toString(), host);
        QCOMPARE(outcomes.replied.first().at(1).toInt(), 32);
    }

    void silentAddressTimesOut()
    {
        const auto echo = openEcho();
        Outcomes outcomes(*echo);
        echo->send("10.213.40.77");
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.finished.size(), 1, 10000);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.timedOut.size(), 1);
    }

    // No route: refused at once, and no candidate may count as free on a broken call.
    void addressWithoutARouteIsNotAnAnswer()
    {
        const auto echo = openEcho();
        Outcomes outcomes(*echo);
        echo->send("192.0.2.1");
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.total() >= 1, 10000);
        QCOMPARE(outcomes.replied.size(), 0);
        QCOMPARE(outcomes.total(), 1);
    }

    void nameThatResolvesToNothing()
    {
        const auto echo = openEcho();
        Outcomes outcomes(*echo);
        echo->send("no-such-host.invalid");
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.failed.size(), 1, 20000);
        QCOMPARE(outcomes.invalid.size(), 1);
        QCOMPARE(outcomes.replied.size(), 0);
    }

    // A newer send() drops the request before it, which the system still holds.
    void newerSendOvertakesThePendingOne()
    {
        const auto echo = openEcho();
        Outcomes outcomes(*echo);
        echo->send("10.213.40.77");
        echo->send("127.0.0.1");
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.finished.size(), 1, 10000);
        QCOMPARE(outcomes.replied.size(), 1);
        QTest::qWait(1500); // past the dropped request's time-out: nothing more is reported
        QCOMPARE(outcomes.finished.size(), 1);
        QCOMPARE(outcomes.timedOut.size(), 0);
    }

    // Destroyed while the system holds a request: the request is freed once the system is done.
    void destroyedWhileARequestIsPending()
    {
        auto echo = openEcho();
        echo->send("10.213.40.77");
        QTest::qWait(100);
        echo.reset();
        QTest::qWait(1500);
    }
};

QTEST_GUILESS_MAIN(TestWindowsIcmp)
#include "tst_windowsicmp.moc"
