// SPDX-License-Identifier: MIT
// `modflash check` as an operator runs it on a new bench PC: the real program, each case in a
// network namespace of its own (unshare -n) with the interfaces, addresses and sockets the case
// needs, so the echo to the PC's own address never leaves it. Needs root for the namespaces.
#include "platform/SerialPort.h"
#include "tools/pty/Pty.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <unistd.h>

namespace {

struct Outcome
{
    int status = -1;
    QStringList lines;
    QString err;
};

// An interface that is up with the addresses given, and loopback, which carries what the PC
// sends itself.
QString withAddresses(const QStringList &addresses)
{
    QString script = QStringLiteral("ip link set lo up; ip link add mf0 type veth peer name mf1; ip link set mf1 up; ");
    for (const QString &address : addresses)
        script += QStringLiteral("ip addr add %1/24 dev mf0; ").arg(address);
    return script + QStringLiteral("ip link set mf0 up; ");
}

} // namespace

class TestCheckCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachConditionHasItsLine_data();
    void eachConditionHasItsLine();

private:
    // Runs `script` in a new network namespace; it ends with `modflash check` and the arguments.
    Outcome runInNamespace(const QString &script, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_firmware;
    bool m_root = false;
};

void TestCheckCommand::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_firmware = m_dir.filePath("image.bin");
    QFile file(m_firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("FIRMWARE");
    file.close();
    // The unprivileged case runs the program as nobody, who must reach it and the firmware.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    m_root = ::geteuid() == 0 && QProcess::execute("unshare", {"-n", "true"}) == 0;
}

Outcome TestCheckCommand::runInNamespace(const QString &script, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No setting of the bench PC's user: no chosen address, no extra ports.
    environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    environment.insert("HOME", m_dir.path());
    environment.insert("MODFLASH", MODFLASH_PROGRAM);
    process.setProcessEnvironment(environment);
    process.start("unshare", QStringList{"-n", "sh", "-c", "set -e; " + script, "sh"} + arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

void TestCheckCommand::eachConditionHasItsLine_data()
{
    QTest::addColumn<QString>("setup");   // shell commands in the namespace, before the check
    QTest::addColumn<QString>("command"); // how the check is run ("$@": modflash check and its arguments)
    // check's arguments besides --firmware; "PTY": a pseudo-terminal, "HELD": one this test holds open
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected"); // lines that must be there, from their start
    QTest::addColumn<QString>("fix");          // in the first ✖ line; empty: none is failed

    const QString one = withAddresses({"10.213.9.2"});
    const QString plain = "exec \"$MODFLASH\" check \"$@\"";
    QTest::newRow("everything holds") << one << plain << QStringList{"--port", "PTY"} << 0
                                      << QStringList{"✔ firmware file: ",
                                                     "✔ serial port: ",
                                                     "✔ serial port access: ",
                                                     "✔ network interface: ",
                                                     "✔ local address: 10.213.9.2, the only one",
                                                     "✔ UDP port 69: ",
                                                     "✔ ICMP: raw ICMP socket",
                                                     "✔ echo to this PC: 10.213.9.2 answered"}
                                      << QString();
    QTest::newRow("two addresses, one chosen")
        << withAddresses({"10.213.9.2", "10.213.9.3"}) << plain << QStringList{"--local-address", "10.213.9.3"} << 0
        << QStringList{"✔ local address: 10.213.9.3, as chosen", "✔ echo to this PC: 10.213.9.3 answered"} << QString();
    // Another server holds the port; it goes with the namespace when the check is done.
    QTest::newRow("port 69 held by another socket")
        << one
               + "mkdir -p \"$HOME/served\"; \"$MODFLASH\" serve \"$HOME/served\" --port 69 >/dev/null 2>&1 & "
                 "server=$!; tries=0; until ss -Hunl 'sport = :69' | grep -q .; do "
                 "tries=$((tries+1)); [ $tries -lt 200 ] || exit 9; sleep 0.05; done; "
        << "set +e; \"$MODFLASH\" check \"$@\"; status=$?; kill $server; exit $status" << QStringList{} << 1
        << QStringList{"✖ UDP port 69: held by another socket", "✔ ICMP: "} << "Fix: stop that program";
    QTest::newRow("unprivileged user without the capabilities")
        << one << "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$MODFLASH\" check \"$@\"" << QStringList{}
        << 1
        << QStringList{"✖ UDP port 69: this user may not bind ports below 1024", "✖ ICMP: no ICMP socket for this user",
                       "✖ echo to this PC: not tried"}
        << "Fix: sudo setcap cap_net_bind_service,cap_net_raw+ep";
    QTest::newRow("no IPv4 interface")
        << "ip link set lo up; " << plain << QStringList{} << 1
        << QStringList{"✖ network interface: no interface that is up has an IPv4 address",
                       "✔ UDP port 69: ", "✖ echo to this PC: not tried: no local address"}
        << "Fix: plug in the network cable";
    QTest::newRow("two addresses and none chosen")
        << withAddresses({"10.213.9.2", "10.213.9.3"}) << plain << QStringList{} << 1
        << QStringList{"✖ local address: several candidates (10.213.9.2, 10.213.9.3) and none chosen"}
        << "Fix: name the one on the modules' network with --local-address A";
    QTest::newRow("a port that cannot be opened")
        << one << plain << QStringList{"--port", "/dev/modflash-no-such-port"} << 1
        << QStringList{"✖ serial port: /dev/modflash-no-such-port does not exist"}
        << "Fix: plug the adapter in, or name the port the module is on";
    QTest::newRow("a port another program holds")
        << one << plain << QStringList{"--port", "HELD"} << 1 << QStringList{"✖ serial port: "}
        << "Fix: close the program that holds it";
}

void TestCheckCommand::eachConditionHasItsLine()
{
    QFETCH(QString, setup);
    QFETCH(QString, command);
    QFETCH(QStringList, extra);
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    QFETCH(QString, fix);
    if (!m_root && qEnvironmentVariable("CI") != QLatin1String("true"))
        QSKIP("needs root for network namespaces (unshare -n); CI runs it");

    Pty pty;
    Pty held;
    SerialPort holder; // the terminal program an operator left open
    holder.setPort(held.portName());
    QVERIFY(holder.open());
    extra.replaceInStrings(QRegularExpression("^PTY$"), pty.portName());
    extra.replaceInStrings(QRegularExpression("^HELD$"), held.portName());
    const Outcome outcome = runInNamespace(setup + command, QStringList{"--firmware", m_firmware} + extra);
    const QString shown = outcome.lines.join(u'\n') + QStringLiteral("\n[stderr] ") + outcome.err;
    QVERIFY2(outcome.status == status, qPrintable(QString("exit %1\n%2").arg(outcome.status).arg(shown)));
    for (const QString &line : expected) {
        const bool found = std::any_of(outcome.lines.begin(), outcome.lines.end(),
                                       [&](const QString &printed) { return printed.startsWith(line); });
        QVERIFY2(found, qPrintable("no line \"" + line + "...\" in\n" + shown));
    }
    // Every line is a finding, and only what fails carries a fix.
    for (const QString &line : outcome.lines) {
        QVERIFY2(line.startsWith("✔ ") || line.startsWith("✖ "), qPrintable(shown));
        QCOMPARE(line.contains(". Fix: "), line.startsWith("✖ "));
    }
    if (fix.isEmpty()) {
        QVERIFY2(!outcome.lines.join(u'\n').contains("✖"), qPrintable(shown));
    } else {
        const QString failed = *std::find_if(outcome.lines.begin(), outcome.lines.end(), [&](const QString &printed) {
            return printed.startsWith(expected.first());
        });
        QVERIFY2(failed.contains(fix), qPrintable(shown));
    }
}

QTEST_GUILESS_MAIN(TestCheckCommand)
#include "tst_checkcommand.moc"
