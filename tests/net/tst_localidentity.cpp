// SPDX-License-Identifier: MIT
// The local identity: which of the PC's addresses becomes the local address, the operator's
// override and its checks, and the refresh that looks everything up anew each time.
#include "base/QtClock.h"
#include "net/LocalIdentityRefresh.h"
#include "support/FakeLocalIdentity.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

// Registering these types lets rows use them as columns and QFETCH read them.
Q_DECLARE_METATYPE(net::InterfaceAddresses)
Q_DECLARE_METATYPE(net::NetError::Kind)

using net::InterfaceAddresses;
using net::LocalIdentityRefresh;
using net::LocalIdentityResult;
using Addresses = QList<QHostAddress>;
using Interfaces = QList<InterfaceAddresses>;

namespace {

// An interface entry with the given addresses, up, running and not loopback unless told otherwise.
InterfaceAddresses interface(const QStringList &addresses, bool up = true, bool running = true, bool loopback = false)
{
    InterfaceAddresses entry{up, running, loopback, {}};
    for (const QString &address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

Addresses addresses(const QStringList &texts)
{
    Addresses list;
    for (const QString &text : texts)
        list.append(QHostAddress(text));
    return list;
}

// The usual loopback interface with its IPv4 and IPv6 addresses, flagged as loopback.
const InterfaceAddresses loopback = interface({"127.0.0.1", "::1"}, true, true, true);

struct Rig
{
    // The fake is given this same state, so a test can change the name, addresses and interfaces
    // after the rig is built and the next refresh sees them; the lookup count is read from it too.
    std::shared_ptr<FakeLocalIdentity::State> state = std::make_shared<FakeLocalIdentity::State>();
    // A real clock, so run waits for the answer in real time with events being processed.
    QtClock clock;
    LocalIdentityRefresh refresh{std::make_unique<FakeLocalIdentity>(state), clock};

    // Runs one refresh and insists the answer is asynchronous: a callback during the call itself
    // is fatal, and so is no answer within 1000 ms of event processing.
    LocalIdentityResult run()
    {
        std::optional<LocalIdentityResult> result;
        refresh.RefreshLocalIdentity([&](const LocalIdentityResult &found) { result = found; });
        if (result)
            qFatal("the refresh answered inside its call");
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 1000))
            qFatal("the refresh never answered");
        return *result;
    }
};

} // namespace

class TestLocalIdentity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rule_data();
    void rule();
    void refreshLooksUpAnewEachTime();
    void overrideIsUsedWithoutLookup();
    void overrideMustBeAnAddressOfThisPc_data();
    void overrideMustBeAnAddressOfThisPc();
    void commandLineWinsOverTheSetting();
};

void TestLocalIdentity::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // These names select the store that a default-constructed QSettings uses.
    QCoreApplication::setOrganizationName("modflash-test");
    QCoreApplication::setApplicationName("tst_localidentity");
    // Clearing it keeps a localAddress left by an earlier run from changing
    // commandLineWinsOverTheSetting.
    QSettings().clear();
}

void TestLocalIdentity::rule_data()
{
    QTest::addColumn<Addresses>("ofName");
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("expected");

    // lan's IPv6 link-local address is passed over, so its only usable address is 192.168.7.9.
    const Interfaces lan{loopback, interface({"fe80::1", "192.168.7.9"})};
    QTest::newRow("first address of the name") << addresses({"10.0.0.5", "192.168.1.20"}) << lan << "10.0.0.5";
    // Addresses of the name are taken in order, and a loopback one is passed over for the next.
    QTest::newRow("loopback of the name passed over")
        << addresses({"127.0.1.1", "192.168.1.20"}) << lan << "192.168.1.20";
    QTest::newRow("link-local of the name passed over")
        << addresses({"169.254.3.4", "::1", "10.1.1.1"}) << lan << "10.1.1.1";
    // When the name gives nothing usable, the interfaces are searched instead.
    QTest::newRow("name gives only loopback: an interface's") << addresses({"127.0.1.1"}) << lan << "192.168.7.9";
    QTest::newRow("name does not resolve: an interface's") << Addresses{} << lan << "192.168.7.9";
    QTest::newRow("interfaces down, not running, loopback or link-local skipped")
        << Addresses{}
        << Interfaces{loopback, interface({"10.0.0.1"}, false, false), interface({"10.0.0.2"}, true, false),
                      interface({"169.254.0.7"}), interface({"172.16.0.3"})}
        << "172.16.0.3";
    QTest::newRow("nothing usable") << addresses({"127.0.1.1", "::1"})
                                    << Interfaces{loopback, interface({"169.254.0.7"})} << "0.0.0.0";
}

void TestLocalIdentity::rule()
{
    QFETCH(Addresses, ofName);
    QFETCH(Interfaces, interfaces);
    QFETCH(QString, expected);
    // The static rule is checked on its own first, then through a full refresh over the fake.
    QCOMPARE(LocalIdentityRefresh::chooseAddress(ofName, interfaces), expected);

    Rig rig;
    rig.state->ofName = ofName;
    rig.state->interfaces = interfaces;
    const LocalIdentityResult result = rig.run();
    // bench-pc is the name the fake reports unless a test sets another.
    QCOMPARE(result.hostName, QStringLiteral("bench-pc"));
    QCOMPARE(result.address, expected);
    QVERIFY(!result.error);
}

void TestLocalIdentity::refreshLooksUpAnewEachTime()
{
    Rig rig;
    rig.state->ofName = addresses({"10.0.0.5"});
    QCOMPARE(rig.run().address, QStringLiteral("10.0.0.5"));
    rig.state->name = "renamed-pc";
    rig.state->ofName = addresses({"10.0.0.6"});
    const LocalIdentityResult second = rig.run();
    QCOMPARE(second.hostName, QStringLiteral("renamed-pc"));
    QCOMPARE(second.address, QStringLiteral("10.0.0.6"));
    // Two runs make two lookups: nothing from the first run is reused.
    QCOMPARE(rig.state->lookups, 2);
}

void TestLocalIdentity::overrideIsUsedWithoutLookup()
{
    Rig rig;
    rig.state->ofName = addresses({"10.0.0.5"});
    rig.state->interfaces = {loopback, interface({"10.0.0.5"}), interface({"192.168.50.2"})};
    // The surrounding spaces are ignored; the address named is held by an up interface.
    rig.refresh.setOverride(" 192.168.50.2 ");
    const LocalIdentityResult result = rig.run();
    QVERIFY(!result.error);
    QCOMPARE(result.address, QStringLiteral("192.168.50.2"));
    QCOMPARE(result.hostName, QStringLiteral("bench-pc"));
    // With an override the name's addresses are not looked up, yet the host name is still
    // reported.
    QCOMPARE(rig.state->lookups, 0);
}

void TestLocalIdentity::overrideMustBeAnAddressOfThisPc_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<net::NetError::Kind>("kind");
    QTest::newRow("not held") << "192.168.50.3" << net::NetError::Kind::ForeignLocalAddress;
    QTest::newRow("held by an interface that is down") << "10.9.9.9" << net::NetError::Kind::ForeignLocalAddress;
    QTest::newRow("leading zeros") << "192.168.050.2" << net::NetError::Kind::BadLocalAddress;
    QTest::newRow("a name") << "bench-pc" << net::NetError::Kind::BadLocalAddress;
    QTest::newRow("no address") << "0.0.0.0" << net::NetError::Kind::BadLocalAddress;
    QTest::newRow("IPv6") << "fe80::1" << net::NetError::Kind::BadLocalAddress;
}

void TestLocalIdentity::overrideMustBeAnAddressOfThisPc()
{
    QFETCH(QString, named);
    QFETCH(net::NetError::Kind, kind);
    Rig rig;
    rig.state->interfaces = {loopback, interface({"192.168.50.2", "fe80::1"}), interface({"10.9.9.9"}, false, false)};
    rig.refresh.setOverride(named);
    const LocalIdentityResult result = rig.run();
    QVERIFY(result.error);
    QCOMPARE(result.error->kind, kind);
    // The error text has to quote what was named.
    QVERIFY(result.error->text().contains(named));
    QVERIFY(result.address.isEmpty()); // the window keeps what it shows
    QCOMPARE(result.hostName, QStringLiteral("bench-pc"));
}

void TestLocalIdentity::commandLineWinsOverTheSetting()
{
    // With the settings cleared and no argument there is no override.
    QCOMPARE(LocalIdentityRefresh::configuredOverride(), QString());
    QSettings().setValue("localAddress", "10.1.1.1");
    QCOMPARE(LocalIdentityRefresh::configuredOverride(), QStringLiteral("10.1.1.1"));
    // A command-line value wins over the stored one.
    QCOMPARE(LocalIdentityRefresh::configuredOverride("10.2.2.2"), QStringLiteral("10.2.2.2"));
    // Removed so the stored value does not outlast this test.
    QSettings().remove("localAddress");
}

QTEST_GUILESS_MAIN(TestLocalIdentity)
#include "tst_localidentity.moc"
