// SPDX-License-Identifier: MIT
// The bench check in virtual time: the echo to the PC's own address and its outcomes, what the
// window already holds (its port open, its server bound), and a run that overtakes another.
// The system's side of it runs in network namespaces in tst_checkcommand.
#include "base/ManualClock.h"
#include "support/FakeBenchAccess.h"
#include "support/FakeIcmpEcho.h"
#include "support/FakeLocalIdentity.h"
#include "workflow/BenchCheck.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// One bench check wired to fakes on a single manual clock: the ICMP echo, the PC's identity and
// the access checks. The check reports only as the clock is run.
struct Rig
{
    ManualClock clock;
    FakeIcmpEcho echo{clock};
    // Shared state, so the test can still change the PC's interfaces after the identity is handed
    // to the check, as newRunDropsTheOldOne does.
    std::shared_ptr<FakeLocalIdentity::State> pc = std::make_shared<FakeLocalIdentity::State>();
    FakeLocalIdentity identity{pc};
    std::shared_ptr<FakeBenchAccess::State> allowed = std::make_shared<FakeBenchAccess::State>();
    FakeBenchAccess access{allowed};
    // Declared after the fakes it is given, since members are built in declaration order.
    BenchCheck check{{identity, echo, access, clock}};
    // Stays empty until the check reports; finish() runs the clock until it is set.
    std::optional<QList<BenchFinding>> found;
    // Counts reports, so a test can show that later clock advances bring no second one.
    int reports = 0;

    Rig() { pc->interfaces = {{true, true, false, {QHostAddress("10.0.0.1")}}}; }

    static BenchCheck::Request request()
    {
        BenchCheck::Request request;
        request.tftpPort = 0; // any free port: the binding is what is checked, never port 69 here
        return request;
    }

    void run(const BenchCheck::Request &request)
    {
        // Each report overwrites found; reports tells a second one apart.
        check.run(request, [this](const QList<BenchFinding> &findings) {
            ++reports;
            found = findings;
        });
    }

    // Runs the clock until the check reports, at most `limit` of virtual time.
    bool finish(std::chrono::milliseconds limit = 60s)
    {
        // The end is fixed once, so the limit counts from the call. For example, with the 60 s
        // default and a reply due at 500 ms, the loop runs that timer and stops when found is set.
        const auto end = clock.now() + limit;
        while (!found) {
            const auto next = clock.nextDue();
            // Nothing more due, or the next timer past the limit: the check can no longer report
            // in time.
            if (!next || *next > end)
                return false;
            clock.runNext();
        }
        return true;
    }

    QString line(const QString &condition) const
    {
        for (const BenchFinding &finding : *found) {
            if (finding.condition == condition)
                return finding.line();
        }
        // A missing condition gives e.g. "<no serial port>", which fails any startsWith or
        // comparison and shows in the message.
        return QStringLiteral("<no %1>").arg(condition);
    }
};

} // namespace

class TestBenchCheck : public QObject
{
    Q_OBJECT

private slots:
    void echoToThisPc_data();
    void echoToThisPc();
    void echoDroppedByTheSearchEndsTheCheck();
    void whatTheWindowHoldsCounts();
    void newRunDropsTheOldOne();
};

void TestBenchCheck::echoToThisPc_data()
{
    // Kept as an int column and cast back to FakeIcmpEcho::Answer in the test.
    QTest::addColumn<int>("answer"); // FakeIcmpEcho::Answer
    QTest::addColumn<QString>("line");
    using A = FakeIcmpEcho::Answer;
    QTest::newRow("answered") << int(A::Reply) << "✔ echo to this PC: 10.0.0.1 answered from 10.0.0.1 in 1 ms";
    QTest::newRow("firewall drops it")
        << int(A::Silent)
        << "✖ echo to this PC: 10.0.0.1 gave no answer in time. Fix: let the firewall pass ICMP echo requests and "
           "replies: the address search needs them";
    // Only the line's start is compared (startsWith), so this row checks up to "Fix: let the".
    QTest::newRow("unreachable") << int(A::Unreachable) << "✖ echo to this PC: 10.0.0.1 unreachable. Fix: let the";
    QTest::newRow("no ICMP handle") << int(A::Fail) << "✖ echo to this PC: Error initializing ICMP Handle";
}

void TestBenchCheck::echoToThisPc()
{
    QFETCH(int, answer);
    QFETCH(QString, line);
    Rig rig;
    rig.echo.setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer(answer)));
    rig.run(Rig::request());
    QVERIFY(!rig.found); // never before the event loop
    QVERIFY(rig.finish());
    QVERIFY2(rig.line("echo to this PC").startsWith(line), qPrintable(rig.line("echo to this PC")));
    // allHold is true only in the answered row.
    QCOMPARE(BenchCheck::allHold(*rig.found), answer == int(FakeIcmpEcho::Answer::Reply));
    QCOMPARE(rig.echo.sent, QStringList{"10.0.0.1"}); // nothing beyond the PC itself
    QCOMPARE(rig.reports, 1);
}

void TestBenchCheck::echoDroppedByTheSearchEndsTheCheck()
{
    Rig rig;
    rig.echo.setDefault(FakeIcmpEcho::reply(500ms));
    rig.run(Rig::request());
    // A second send on the same echo overtakes the check's pending one, so the check reports "gave
    // no answer" without waiting for the 500 ms reply.
    rig.echo.send("10.0.0.7"); // the address search's next probe takes the echo over
    QVERIFY(rig.finish());
    QVERIFY2(rig.line("echo to this PC").startsWith("✖ echo to this PC: 10.0.0.1 gave no answer. Fix:"),
             qPrintable(rig.line("echo to this PC")));
    // A minute past the report, the overtaken echo has still brought no second report.
    rig.clock.advance(60s);
    QCOMPARE(rig.reports, 1);
}

void TestBenchCheck::whatTheWindowHoldsCounts()
{
    Rig rig;
    rig.echo.setDefault(FakeIcmpEcho::reply());
    rig.allowed->serialDevice = AccessFinding{false, "/dev/ttyUSB0 belongs to group dialout, which you (op) are not in",
                                              "sudo usermod -aG dialout op, then log out and in again"};
    BenchCheck::Request request = Rig::request();
    request.port = "/dev/null"; // there, so its access is looked at; open in the window
    request.portOpen = true;
    // Port 69 bound by this program's own server counts as held, not as a conflict.
    request.tftpPort = 69;
    request.tftpServing = true;
    rig.run(request);
    QVERIFY(rig.finish());
    QCOMPARE(rig.line("serial port"), QStringLiteral("✔ serial port: /dev/null open at 57600 8N1"));
    QCOMPARE(rig.line("UDP port 69"), QStringLiteral("✔ UDP port 69: bound by this program's file server"));
    // advice() gives the failing finding's line with its fix. The access finding fails here even
    // though the port itself is open.
    QCOMPARE(BenchCheck::advice(*rig.found),
             QStringLiteral("✖ serial port access: /dev/ttyUSB0 belongs to group dialout, which you (op) are not "
                            "in. Fix: sudo usermod -aG dialout op, then log out and in again"));
}

void TestBenchCheck::newRunDropsTheOldOne()
{
    Rig rig;
    rig.echo.setDefault(FakeIcmpEcho::reply(100ms));
    int first = 0;
    // The first run's callback counts on its own; it must stay at 0, because the second run drops
    // the first.
    rig.check.run(Rig::request(), [&](const QList<BenchFinding> &) { ++first; });
    // Cleared before the second run, so that run's findings differ: no interface that is up.
    rig.pc->interfaces = {};
    rig.run(Rig::request());
    QVERIFY(rig.finish());
    rig.clock.advance(60s);
    QCOMPARE(first, 0);
    QCOMPARE(rig.reports, 1);
    QVERIFY2(rig.line("network interface").startsWith("✖ network interface: no interface that is up"),
             qPrintable(rig.line("network interface")));
}

QTEST_GUILESS_MAIN(TestBenchCheck)
#include "tst_benchcheck.moc"
