// SPDX-License-Identifier: MIT
// The probe and the search with real ICMP, inside a LAN of network namespaces that this test
// makes (netns-lab.sh) and removes. The test's own thread moves into the PC's namespace, so no
// request ever leaves the lab; requests are counted by the peers' kernels.
//   LAB-pc      10.213.1.2 (the PC: answers itself)
//   LAB-answer  .3 .4 .5 answer          LAB-silent  .6 holds still
//   LAB-odd     .7 answers with 16 bytes, .8 answers from .9
//   nobody      .10 and up: unreachable after the neighbour lookup fails
#include "base/QtClock.h"
#include "net/FreeAddressSearch.h"
#include "net/LinuxIcmpEcho.h"
#include "net/TArPing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using net::LinuxIcmpEcho;
using net::TArPing;
using SocketKind = net::LinuxIcmpEcho::SocketKind;

// Registers SocketKind as a metatype so the data columns in probe_data and
// searchPassesOverTheOccupied_data can hold it.
Q_DECLARE_METATYPE(net::LinuxIcmpEcho::SocketKind)

namespace {

// Short enough to keep the runs short, long enough for a reply inside the lab.
constexpr auto shortTimeout = 600ms;
// This is the watchdog period for each attempt. probe() expects a host that stays silent to take
// at least three periods (3 × 700 = 2100 ms, less 30 ms of slack). It expects a run that ends
// early to take under half of that, 1050 ms.
constexpr auto shortWatchdog = 700ms;

// Holds what one child process left behind: its exit code, its captured stdout and stderr text,
// and its wall time in milliseconds.
struct Run
{
    // The exit code, or -1 when the process did not exit normally. A crash or a kill therefore
    // never looks like status 0, 1 or 2.
    int status = -1;
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

// Runs a program with the test's environment plus ICMP_RESPONDER. QT_LOGGING_RULES is removed, so
// the child starts with its default logging rules. A child that outlives timeoutMs is killed, and
// it is waited for again so its output and exit status are final before they are read.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ICMP_RESPONDER", ICMP_RESPONDER);
    environment.remove("QT_LOGGING_RULES");
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // A timed-out child is killed and then reaped. Qt then reports CrashExit, which becomes status
    // -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError()), clock.elapsed()};
}

// Identifies a network namespace by the inode of its file. Two paths are in the same namespace
// when their inodes are equal. The function returns 0 when stat fails.
ino_t namespaceOf(const char *path)
{
    struct stat info = {};
    return ::stat(path, &info) == 0 ? info.st_ino : 0;
}

} // namespace

// Moves its own thread into the lab's PC namespace for every test. It reads per-namespace ICMP
// counters from /proc/net/snmp to prove which kernel saw how many requests.
class TestNetnsSearch : public QObject
{
    Q_OBJECT
public:
    // tearDown is idempotent, so running it both here and from cleanupTestCase returns the thread
    // and removes the lab at most once.
    ~TestNetnsSearch() override { tearDown(); }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void probe_data();
    void probe();
    void namesAreLookedUpButNeverMatch();
    void searchPassesOverTheOccupied_data();
    void searchPassesOverTheOccupied();
    void noLocalAddressSendsNothing();
    void commandAtRealTimings();
    void commandWhenEveryCandidateAnswers();
    void commandRefusesAnAddressThePcDoesNotHold();
    void commandWithoutIcmpPermission();

private:
    // Builds a namespace name from the lab name and a member. For example, "pc" gives
    // "mfnet-<pid>-pc".
    QString ns(const char *member) const { return m_lab + '-' + QLatin1String(member); }
    bool inLab() const;
    QMap<QString, qint64> icmpCounters(const char *member) const;
    // Returns -1 when the counter is missing, for example when reading /proc/net/snmp in that
    // namespace failed.
    qint64 counter(const char *member, const char *name) const { return icmpCounters(member).value(name, -1); }
    void allowDatagramSockets(bool allow);
    void lab(const QStringList &arguments);
    void tearDown();

    // The process id in the name gives each concurrent run of this test its own set of namespaces.
    QString m_lab = QStringLiteral("mfnet-%1").arg(QCoreApplication::applicationPid());
    // Holds a descriptor opened on that namespace. It is -1 before initTestCase opens it and after
    // tearDown closes it.
    int m_home = -1; // the namespace the test started in
    // This is set before the lab script runs, so tearDown asks for "down" whenever "up" was
    // attempted.
    bool m_labUp = false;
};

// Builds the lab, then moves this thread into the PC namespace. Outside CI, a non-root run is
// skipped; under CI=true it fails instead, so the tests cannot silently not run.
void TestNetnsSearch::initTestCase()
{
    if (geteuid() != 0) {
        if (qgetenv("CI") == "true")
            QFAIL("needs root for network namespaces and ICMP sockets, and CI runs as root");
        QSKIP("needs root: it makes network namespaces and opens ICMP sockets inside them");
    }
    // Set before the script runs, so that even a half-built lab is taken down again.
    m_labUp = true;
    // The arguments are the lab name, the PC's host number, the answering hosts, the silent host,
    // and the odd hosts with their reply quirks, as in the map at the top.
    lab({"up", m_lab, "2", "3 4 5", "6", "7=size:16", "8=from:9"});
    // The home namespace must be opened before setns, or tearDown could not return. thread-self is
    // used because setns moves only the calling thread.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int pc = ::open(QStringLiteral("/run/netns/%1").arg(ns("pc")).toLocal8Bit().constData(),
                          O_RDONLY | O_CLOEXEC);
    QVERIFY2(m_home >= 0 && pc >= 0, "cannot open the namespaces");
    // Only this thread moves; threads started from now on (the resolver's) start in here too.
    QVERIFY2(::setns(pc, CLONE_NEWNET) == 0, "cannot enter the lab's PC namespace");
    ::close(pc);
}

// Runs before each test function. It checks that the thread is still in the lab and resets ICMP
// permissions.
void TestNetnsSearch::init()
{
    // Never a request from the machine's own namespace.
    QVERIFY2(inLab(), "not inside the lab's PC namespace");
    // An empty ping_group_range refuses datagram ICMP sockets, so each test starts where only raw
    // sockets work. Tests that need the datagram kind open the range and check which kind was
    // opened.
    allowDatagramSockets(false);
}

void TestNetnsSearch::cleanupTestCase()
{
    tearDown();
}

// Returns the thread home before removing the lab, because the namespace it sits in is about to be
// deleted. The setns result is not checked.
void TestNetnsSearch::tearDown()
{
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
        m_home = -1;
    }
    // std::exchange clears the flag as it reads it, so a second call skips the script.
    if (std::exchange(m_labUp, false))
        run(NETNS_LAB_SCRIPT, {"down", m_lab});
}

// Compares the inode of this thread's current namespace with the file that ip keeps under
// /run/netns for the PC.
bool TestNetnsSearch::inLab() const
{
    const ino_t here = namespaceOf("/proc/thread-self/ns/net");
    // Checking here != 0 keeps two failed stat calls (both 0) from counting as being in the lab.
    return here != 0 && here == namespaceOf(QStringLiteral("/run/netns/%1").arg(ns("pc")).toLocal8Bit().constData());
}

// A lab command that fails ends the whole run with qFatal, since no later test could mean anything
// without the lab.
void TestNetnsSearch::lab(const QStringList &arguments)
{
    const Run result = run(NETNS_LAB_SCRIPT, arguments);
    if (result.status != 0)
        qFatal("netns-lab.sh %s failed: %s", qPrintable(arguments.join(' ')), qPrintable(result.err));
}

// Reads /proc/net/snmp inside the member's namespace. It has two lines starting with "Icmp: ": the
// first holds the names, the second the values. IcmpMsg lines lack that exact prefix and are
// skipped.
QMap<QString, qint64> TestNetnsSearch::icmpCounters(const char *member) const
{
    const Run snmp = run("ip", {"netns", "exec", ns(member), "cat", "/proc/net/snmp"});
    QStringList names, values;
    for (const QString &line : snmp.out.split('\n')) {
        // The first matching line fills names and the second fills values. For example, "Icmp:
        // InMsgs InErrors" followed by "Icmp: 12 0" gives InMsgs=12 and InErrors=0.
        if (!line.startsWith("Icmp: "))
            continue;
        (names.isEmpty() ? names : values) = line.mid(6).split(' ');
    }
    QMap<QString, qint64> counters;
    // Pairs entries up to the shorter list. If cat failed, both lists are empty and the map is
    // empty.
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        counters.insert(names[i], values[i].toLongLong());
    return counters;
}

// Sets the PC's net.ipv4.ping_group_range. "0 2147483647" admits every group. "1 0" has its
// minimum above its maximum, so it admits none.
void TestNetnsSearch::allowDatagramSockets(bool allow)
{
    const QString range = allow ? "net.ipv4.ping_group_range=0 2147483647" : "net.ipv4.ping_group_range=1 0";
    QCOMPARE(run("ip", {"netns", "exec", ns("pc"), "sysctl", "-qw", range}).status, 0);
}

// For each row, state is the int value of probe.State() afterwards, requests is the InEchos count
// on askedPeer's kernel, and waitsForTheWatchdog says whether the run lasts three full watchdog
// periods.
void TestNetnsSearch::probe_data()
{
    QTest::addColumn<SocketKind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("askedPeer"); // whose kernel counts the requests
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("waitsForTheWatchdog");

    for (SocketKind kind : {SocketKind::Raw, SocketKind::Datagram}) {
        const char *name = kind == SocketKind::Raw ? "raw" : "datagram";
        // Prefixes each row name with the socket kind, so the same cases stay distinct across both
        // passes of the loop.
        const auto row = [name](const char *what) -> QTestData & { return QTest::addRow("%s: %s", name, what); };
        row("occupied: one request") << kind << "10.213.1.3" << true << 4 << "answer" << 1 << false;
        row("the PC's own address answers") << kind << "10.213.1.2" << true << 4 << "pc" << 1 << false;
        row("silent: three attempts") << kind << "10.213.1.6" << false << 3 << "silent" << 3 << true;
        // No host holds .10, so there is no peer whose counter can be read. The failed neighbour
        // lookup ends each attempt early with unreachable.
        row("nobody: unreachable ends attempts early") << kind << "10.213.1.10" << false << 1 << "" << 0 << false;
        // The odd host's replies do not count, so all three attempts are sent and each waits for
        // the watchdog.
        row("reply of another size") << kind << "10.213.1.7" << false << 0 << "odd" << 3 << true;
        row("reply from another address") << kind << "10.213.1.8" << false << 0 << "odd" << 3 << true;
        // The text still reaches .3, whose kernel counts all three requests. The reply address
        // never equals the text that was asked for, so nothing is answered.
        row("leading zeros never match") << kind << "10.213.1.003" << false << 0 << "answer" << 3 << true;
    }
}

// Opens the socket kind under test, pings one host through the real echo, and checks four things:
// the outcome, State, the request counts on both kernels, the elapsed time against the watchdog,
// and the reports.
void TestNetnsSearch::probe()
{
    QFETCH(SocketKind, kind);
    QFETCH(QString, host);
    QFETCH(bool, answered);
    QFETCH(int, state);
    QFETCH(QString, askedPeer);
    QFETCH(int, requests);
    QFETCH(bool, waitsForTheWatchdog);

    // This must run before LinuxIcmpEcho is made, because the socket kind is chosen from what the
    // kernel allows at that moment. The next line confirms it.
    allowDatagramSockets(kind == SocketKind::Datagram);
    auto echo = std::make_unique<LinuxIcmpEcho>();
    QCOMPARE(echo->socketKind(), kind);
    echo->setSettings({32, shortTimeout, 255});
    QtClock timers;
    TArPing probe(std::move(echo), timers);
    probe.setTiming({shortWatchdog});
    QStringList reports;
    connect(&probe, &TArPing::status, this, [&](const QString &report) { reports << report; });

    const QByteArray peer = askedPeer.toLatin1();
    // With no peer to ask, before stays 0 and is never used.
    const qint64 before = askedPeer.isEmpty() ? 0 : counter(peer.constData(), "InEchos");
    const qint64 sentBefore = counter("pc", "OutEchos");
    std::optional<TArPing::Outcome> outcome;
    QElapsedTimer clock;
    clock.start();
    probe.setHost(host);
    probe.Ping([&](const TArPing::Outcome &result) { outcome = result; });
    // qWaitFor spins the event loop, so QtClock timers and socket notifications run while the test
    // waits.
    QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
    const qint64 elapsed = clock.elapsed();

    QVERIFY(!outcome->error);
    QCOMPARE(outcome->answered, answered);
    QCOMPARE(int(probe.State()), state);
    // After every outcome here, the watchdog must already be off.
    QVERIFY(!probe.watchdogEnabled());
    // The PC itself sends one request when the host answers and three otherwise. This includes the
    // unreachable row, whose requests never reach a peer.
    QCOMPARE(counter("pc", "OutEchos") - sentBefore, qint64(answered ? 1 : 3));
    if (!askedPeer.isEmpty())
        QCOMPARE(counter(peer.constData(), "InEchos") - before, qint64(requests));
    // For example, 3 × 700 = 2100, so a waiting row must take at least 2070 ms and an early one
    // under 1050 ms.
    const qint64 threeWatchdogs = 3 * shortWatchdog.count();
    if (waitsForTheWatchdog)
        QVERIFY2(elapsed >= threeWatchdogs - 30, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < threeWatchdogs / 2, qPrintable(QString::number(elapsed)));
    // An answered probe reports its reply, then "ping ok". An unreachable one reports three times.
    // The other unanswered rows do not check their reports.
    if (answered) {
        QCOMPARE(reports.size(), 2);
        QVERIFY(reports[0].startsWith(host + " -> Reply from " + host + ": size=32 time="));
        QCOMPARE(reports[1], host + " -> ping ok");
    } else if (state == 1) {
        QCOMPARE(reports, QStringList(QList<QString>(3, host + " -> unreachable")));
    }
}

// Host names are resolved, but the reply is compared with the text that was asked for, so a name
// never counts as answered. It also checks that lookup threads live in the lab namespace.
void TestNetnsSearch::namesAreLookedUpButNeverMatch()
{
    auto echo = std::make_unique<LinuxIcmpEcho>();
    echo->setSettings({32, shortTimeout, 255});
    QtClock timers;
    TArPing probe(std::move(echo), timers);
    probe.setTiming({shortWatchdog});
    QStringList reports;
    connect(&probe, &TArPing::status, this, [&](const QString &report) { reports << report; });
    std::optional<TArPing::Outcome> outcome;
    // Clears the outcome and reports, so each call is judged on its own. The 15 s wait leaves room
    // for a name lookup.
    const auto ping = [&](const QString &host) {
        outcome.reset();
        reports.clear();
        probe.setHost(host);
        probe.Ping([&](const TArPing::Outcome &result) { outcome = result; });
        return QTest::qWaitFor([&] { return outcome.has_value(); }, 15000);
    };

    // localhost answers from 127.0.0.1, which is not the text asked for.
    const qint64 own = counter("pc", "InEchos");
    // The PC's own kernel counts three requests: three attempts, none matched.
    QVERIFY(ping("localhost"));
    QVERIFY(!outcome->error && !outcome->answered);
    QCOMPARE(int(probe.State()), 0);
    QCOMPARE(int(counter("pc", "InEchos") - own), 3);

    const qint64 sent = counter("pc", "OutEchos");
    // This lookup fails, so the probe ends with an error, State 2 and a single report, and sends
    // no request.
    QVERIFY(ping("no-such-module.invalid"));
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->text(), QStringLiteral("Host lookup failed"));
    QCOMPARE(int(probe.State()), 2);
    QCOMPARE(reports, QStringList{"no-such-module.invalid -> host invalid"});
    QCOMPARE(counter("pc", "OutEchos"), sent);

    // The lookups ran on pooled threads of their own; those, too, asked from inside the lab.
    const ino_t lab = namespaceOf(QStringLiteral("/run/netns/%1").arg(ns("pc")).toLocal8Bit().constData());
    int pooled = 0;
    // Walks every thread of this process. Threads whose comm starts with "Thread (pooled)" are
    // Qt's pool workers, which ran the lookups.
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("Thread (pooled)"))
            continue;
        ++pooled;
        QCOMPARE(namespaceOf(QStringLiteral("/proc/self/task/%1/ns/net").arg(task).toLocal8Bit().constData()), lab);
    }
    // Requiring at least one pooled thread keeps the loop above from passing without checking
    // anything.
    QVERIFY(pooled > 0);
}

// Runs the search once with each ICMP socket kind.
void TestNetnsSearch::searchPassesOverTheOccupied_data()
{
    QTest::addColumn<SocketKind>("kind");
    QTest::newRow("raw") << SocketKind::Raw;
    QTest::newRow("datagram") << SocketKind::Datagram;
}

// Runs a search starting from the PC's own address. Candidates .2 to .5 answer, so the first
// silent one, .6, is returned. Counters on each kernel show how many requests each candidate drew.
void TestNetnsSearch::searchPassesOverTheOccupied()
{
    QFETCH(SocketKind, kind);
    allowDatagramSockets(kind == SocketKind::Datagram);
    auto echo = std::make_unique<LinuxIcmpEcho>();
    QCOMPARE(echo->socketKind(), kind);
    echo->setSettings({32, shortTimeout, 255});
    QtClock timers;
    TArPing probe(std::move(echo), timers);
    probe.setTiming({shortWatchdog});
    net::FreeAddressSearch search(probe, timers);
    QStringList probed;
    connect(&search, &net::FreeAddressSearch::probing, this, [&](const QString &host) { probed << host; });

    const qint64 own = counter("pc", "InEchos"), answer = counter("answer", "InEchos");
    const qint64 silent = counter("silent", "InEchos"), odd = counter("odd", "InEchos");
    std::optional<net::FreeAddressSearch::Result> result;
    // The search starts at the local address itself; the probed list below begins with .2.
    search.FindFreeModuleAddress("10.213.1.2", [&](const net::FreeAddressSearch::Result &found) { result = found; });
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 20000));

    QVERIFY(!result->error);
    QVERIFY(result->found);
    QCOMPARE(result->address, QStringLiteral("10.213.1.6"));
    QCOMPARE(probed, QStringList({"10.213.1.2", "10.213.1.3", "10.213.1.4", "10.213.1.5", "10.213.1.6"}));
    QCOMPARE(int(counter("pc", "InEchos") - own), 1);        // the PC asked itself once
    QCOMPARE(int(counter("answer", "InEchos") - answer), 3); // one request each for .3 .4 .5
    QCOMPARE(int(counter("silent", "InEchos") - silent), 3); // three attempts for the one chosen
    // The search stopped at .6, so the odd hosts .7 and .8 were never asked.
    QCOMPARE(int(counter("odd", "InEchos") - odd), 0);
}

void TestNetnsSearch::noLocalAddressSendsNothing()
{
    QtClock timers;
    TArPing probe(std::make_unique<LinuxIcmpEcho>(), timers);
    net::FreeAddressSearch search(probe, timers);
    const qint64 sent = counter("pc", "OutMsgs");
    std::optional<net::FreeAddressSearch::Result> result;
    QElapsedTimer clock;
    clock.start();
    search.FindFreeModuleAddress("0.0.0.0", [&](const net::FreeAddressSearch::Result &found) { result = found; });
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 1000));
    // It ends within 100 ms, so it cannot have probed anything or waited for a watchdog.
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(!result->found && !result->error);
    QCOMPARE(result->address, QStringLiteral("0.0.0.0"));
    // Waits a while so that any late send would still show up in OutMsgs.
    QTest::qWait(200);
    QCOMPARE(counter("pc", "OutMsgs"), sent);
}

// Runs the real program inside the PC namespace with its default timings. Stdout carries the
// result and stderr the verbose probe reports.
void TestNetnsSearch::commandAtRealTimings()
{
    const qint64 silent = counter("silent", "InEchos");
    const Run result = run("ip", {"netns", "exec", ns("pc"), MODFLASH_PROGRAM, "free-address", "--local-address",
                                  "10.213.1.2", "--verbose"});
    QCOMPARE(result.status, 0);
    const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("Name: "));
    QCOMPARE(lines[1], QStringLiteral("Local IP: 10.213.1.2"));
    QCOMPARE(lines[2], QStringLiteral("Module IP: 10.213.1.6"));
    // Each of .2 to .5 answered its first request.
    for (const char *host : {"10.213.1.2", "10.213.1.3", "10.213.1.4", "10.213.1.5"}) {
        const QString h = QLatin1String(host);
        QVERIFY2(result.err.contains(h + " -> Reply from " + h + ": size=32 time="), qPrintable(result.err));
        QVERIFY(result.err.contains(h + " -> ping ok\n"));
    }
    // Each of the three attempts on .6 ends with one "time out" report.
    QCOMPARE(result.err.count("10.213.1.6 -> time out\n"), 3);
    QCOMPARE(int(counter("silent", "InEchos") - silent), 3);
    // Three attempts of 3.5 s each for the free one, next to nothing for the others.
    QVERIFY2(result.elapsedMs >= 10500 && result.elapsedMs < 16000, qPrintable(QString::number(result.elapsedMs)));
}

void TestNetnsSearch::commandWhenEveryCandidateAnswers()
{
    // A second subnet on the same wires: the PC at .1, all of .2 to .254 held and answering.
    QCOMPARE(run("ip", {"-n", ns("pc"), "addr", "add", "10.213.2.1/24", "dev", "lan0"}).status, 0);
    // One ip process reads all 253 address commands from stdin, rather than starting 253
    // processes.
    QStringList batch;
    for (int n = 2; n <= 254; ++n)
        batch << QStringLiteral("addr add 10.213.2.%1/24 dev lan0").arg(n);
    QProcess ip;
    ip.start("ip", {"-n", ns("answer"), "-batch", "-"});
    ip.write(batch.join('\n').toLatin1() + '\n');
    // Closing stdin ends the batch, so ip can finish.
    ip.closeWriteChannel();
    QVERIFY(ip.waitForFinished() && ip.exitCode() == 0);

    const qint64 answer = counter("answer", "InEchos");
    const Run result = run(
        "ip", {"netns", "exec", ns("pc"), MODFLASH_PROGRAM, "free-address", "--local-address", "10.213.2.1"});
    QCOMPARE(result.status, 1);
    QVERIFY(!result.out.contains("Module IP"));
    QVERIFY(result.err.contains("TCP/IP module IP address can not be set."));
    // 253 is .2 through .254, one request each.
    QCOMPARE(int(counter("answer", "InEchos") - answer), 253);
}

// An address the PC does not hold ends with status 2 before any ICMP message is sent. OutMsgs
// counts all ICMP messages, not just echoes.
void TestNetnsSearch::commandRefusesAnAddressThePcDoesNotHold()
{
    const qint64 sent = counter("pc", "OutMsgs");
    const Run result = run(
        "ip", {"netns", "exec", ns("pc"), MODFLASH_PROGRAM, "free-address", "--local-address", "10.213.1.99"});
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains("10.213.1.99 is not an address of this PC"), qPrintable(result.err));
    QVERIFY(!result.out.contains("Module IP"));
    QCOMPARE(counter("pc", "OutMsgs"), sent);
}

// init has already emptied ping_group_range. With CAP_NET_RAW dropped as well, neither socket kind
// can be opened.
void TestNetnsSearch::commandWithoutIcmpPermission()
{
    const qint64 sent = counter("pc", "OutMsgs");
    // Root without the raw socket capability, and gid 0 outside ping_group_range: no socket at all.
    const Run result = run("ip",
                           {"netns", "exec", ns("pc"), "setpriv", "--bounding-set=-net_raw", "--inh-caps=-net_raw",
                            MODFLASH_PROGRAM, "free-address", "--local-address", "10.213.1.2"});
    QCOMPARE(result.status, 2);
    QVERIFY(!result.out.contains("Module IP"));
    // The error text must name the failure and each way to grant ICMP access.
    for (const char *remedy : {"Error initializing ICMP Handle", "run modflash as root",
                               "setcap cap_net_bind_service,cap_net_raw+ep", "net.ipv4.ping_group_range=\"0 0\""})
        QVERIFY2(result.err.contains(QLatin1String(remedy)), qPrintable(result.err));
    QCOMPARE(counter("pc", "OutMsgs"), sent);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestNetnsSearch)
#include "tst_netns_search.moc"
