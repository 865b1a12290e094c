// SPDX-License-Identifier: MIT
// The server on its real port, UDP 69, inside a network namespace this test makes for itself
// (it needs root; the namespace ends with the process): each start binds anew, the command
// line serves there by default and explains a missing privilege, and a resend that the
// network refuses is reported once while the other links go on.
#include "ClientRun.h"
#include "RawPeer.h"
#include "TableBench.h"
#include "base/QtClock.h"
#include "support/FakeMessageBoxes.h"
#include "tftp/TftpServer.h"
#include "workflow/ResendFailureBoxes.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {

// True only when the file opens and every byte is written; a short write counts as a failure.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the "(missing)" marker, so the comparison with the firmware fails
    // instead of matching empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool ip(const QStringList &arguments)
{
    // Runs the ip tool and waits for it; true only for exit status 0.
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// UDP sockets of this namespace bound to port 69, from the kernel's own table.
int socketsOnPort69()
{
    // Each line of the table lists the local address as hex IP:port. Port 69 is 0x0045, so only
    // lines whose second field ends in ":0045" are counted. The header's second field never
    // matches, and -1 means the table could not be read.
    QFile table(QStringLiteral("/proc/self/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields[1].endsWith(":0045"))
            ++count;
    }
    return count;
}

// The owner gets everything, and group and others get read and execute, so another user can enter
// the directory and read from it.
const QFile::Permissions everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

class TestTftpNamespace : public QObject
{
    Q_OBJECT

    QTemporaryDir m_served;
    QTemporaryDir m_local;
    // At 70000 bytes the file spans 137 blocks of 512, so a get runs through many DATA and ACK
    // rounds.
    QByteArray m_firmware = QByteArray(70000, 'f');

private slots:
    void initTestCase()
    {
        // Without root the test is skipped, except when CI is "true", where it fails so the run
        // cannot drop out silently.
        if (::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QStringLiteral("true"))
                QFAIL("needs root for a network namespace and UDP port 69; CI runs as root");
            QSKIP("needs root for a network namespace and UDP port 69 (run as root, as CI does)");
        }
        // After unshare the process is in a new network namespace whose loopback is down, so lo is
        // brought up before anything binds.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "cannot make a network namespace");
        QVERIFY(ip({"link", "set", "lo", "up"}));
        QVERIFY(writeAll(m_served.filePath(QStringLiteral("fw.bin")), m_firmware));
        QVERIFY(QFile::setPermissions(m_served.path(), everyoneReads));
    }

    void eachStartBindsPort69Anew()
    {
        QtClock clock;
        TftpServer server(clock);
        // Three rounds of start, get and stop: the socket count shows that each start binds
        // exactly one socket on port 69 and each stop releases it.
        for (int round = 1; round <= 3; ++round) {
            // A false result from start is taken as success throughout.
            QVERIFY(!server.start(m_served.path()));
            QCOMPARE(server.tftp_port(), quint16(69));
            QCOMPARE(socketsOnPort69(), 1);
            const QString out = m_local.filePath(QStringLiteral("fw%1.bin").arg(round));
            ClientRun get({"tftp", {"-m", "binary", "127.0.0.1", "-c", "get", "fw.bin", out}});
            QVERIFY2(get.wait(), qPrintable(get.describe()));
            QVERIFY2(readAll(out) == m_firmware, qPrintable(get.describe()));
            server.stop();
            QCOMPARE(socketsOnPort69(), 0);
        }
        QVERIFY(!server.start(m_served.path()));
        // A second start while running must also succeed and still leave one socket on port 69.
        QVERIFY(!server.start(m_served.path())); // while running, too
        QCOMPARE(socketsOnPort69(), 1);
    }

    void commandLineServesOnPort69()
    {
        QProcess serve;
        serve.start(QStringLiteral(MODFLASH_PROGRAM), {"serve", m_served.path()});
        QByteArray said;
        // Output is accumulated across reads because the phrase may arrive in pieces; QTRY_VERIFY
        // retries until it appears or times out.
        QTRY_VERIFY((said += serve.readAllStandardOutput()).contains("on UDP port 69;"));
        const QString out = m_local.filePath(QStringLiteral("curl.bin"));
        ClientRun get({"curl", {"-sS", "-o", out, "tftp://127.0.0.1/fw.bin"}});
        QVERIFY2(get.wait(), qPrintable(get.describe()));
        QVERIFY(readAll(out) == m_firmware);
        ::kill(pid_t(serve.processId()), SIGINT);
        QSignalSpy ended(&serve, &QProcess::finished);
        QVERIFY(ended.wait(10000));
        QCOMPARE(serve.exitCode(), 0);
    }

    void commandLineExplainsMissingPrivilege()
    {
        // A copy any user may run, started as "nobody", which a fresh namespace keeps off
        // ports below 1024.
        QTemporaryDir bin;
        QVERIFY(QFile::setPermissions(bin.path(), everyoneReads));
        const QString program = bin.filePath(QStringLiteral("modflash"));
        QVERIFY(QFile::copy(QStringLiteral(MODFLASH_PROGRAM), program));
        QProcess serve;
        // setpriv runs the copy as uid and gid 65534 with no supplementary groups.
        serve.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", program, "serve", m_served.path()});
        QVERIFY(serve.waitForFinished(10000));
        const QString err = QString::fromLocal8Bit(serve.readAllStandardError());
        // Exit code 1, with a message naming the setcap command for this copy's path and the
        // --port alternative.
        QCOMPARE(serve.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("Could not bind socket. Permission denied for UDP port 69.")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("setcap cap_net_bind_service,cap_net_raw+ep ") + program),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("--port")), qPrintable(err));
    }

    void refusedResendIsReportedOnceAndOthersGoOn()
    {
        // A peer on an address that then disappears: sends to it fail with "network unreachable".
        QVERIFY(ip({"address", "add", "10.77.0.1/32", "dev", "lo"}));
        FakeMessageBoxes boxes;
        boxes.autoClose = false;
        QtClock clock;
        // With Ticks::Caller the server ticks only when the test calls tick, so resends can be
        // counted tick by tick.
        TftpServer server(clock, TftpServer::Ticks::Caller);
        ResendFailureBoxes failureBoxes(server, boxes);
        QList<tftp::Transfer> ended;
        connect(&server, &TftpServer::transferEnded, [&](const tftp::Transfer &t) { ended.append(t); });
        QVERIFY(!server.start(m_served.path()));
        {
            RawPeer vanishing(QHostAddress(QStringLiteral("10.77.0.1")));
            vanishing.send(packet::rrq("fw.bin"), 69);
            QVERIFY(vanishing.waitFor(1));
        }
        RawPeer staying;
        staying.send(packet::rrq("fw.bin"), 69);
        QVERIFY(staying.waitFor(1));
        // Once the address is gone, every resend to that peer fails.
        QVERIFY(ip({"address", "del", "10.77.0.1/32", "dev", "lo"}));

        // The staying peer gets a resend every third tick, so it has seen 2, 3 and 4 packets after
        // ticks 3, 6 and 9; the failing resends to the other peer still raise only one box.
        for (int tick = 1; tick <= 9; ++tick) {
            server.tick();
            if (tick % 3 == 0)
                QVERIFY(staying.waitFor(1 + tick / 3));
        }
        QCOMPARE(boxes.shown.size(), 1);
        const QString shown = boxes.shown[0].text;
        QVERIFY2(shown.startsWith(QStringLiteral("Could not send to 10.77.0.1:")), qPrintable(shown));
        // Both links end within the nine ticks: the vanished peer's link first, with NoAnswer; the
        // staying peer never acknowledges, so its link ends too.
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended[0].peer, QHostAddress(QStringLiteral("10.77.0.1")));
        QCOMPARE(ended[0].result, tftp::TransferResult::NoAnswer);
    }
};

QTEST_GUILESS_MAIN(TestTftpNamespace)
#include "tst_tftpnamespace.moc"
