// SPDX-License-Identifier: MIT
// The served folder's guards against the TFTP clients Debian ships, served on UDP port 69
// inside network and mount namespaces this test makes for itself (it needs root; they end with
// the process). Links in the folder lead nowhere outside it; a file copied in under the name of
// an upload in progress is kept; a client whose final ACK was lost gets it again. Each case then
// checks a folder beside the served one: nothing in it was read, created or changed.
#include "AckDropRelay.h"
#include "ClientRun.h"
#include "OutsideFolder.h"
#include "TableBench.h"
#include "base/QtClock.h"
#include "tftp/TftpServer.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Client)

namespace {

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QList<Client> everyClient{Client::Curl, Client::TftpHpa, Client::Atftp, Client::Busybox};

} // namespace

class TestTftpFolderGuard : public QObject
{
    Q_OBJECT

    QtClock m_clock;
    std::unique_ptr<TftpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_served;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<OutsideFolder> m_outside;

    QString served(const QString &name) const { return m_served->filePath(name); }
    QString local(const QString &name) const { return m_local->filePath(name); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QStringLiteral("true"))
                QFAIL("needs root for network and mount namespaces and UDP port 69; CI runs as root");
            QSKIP("needs root for network and mount namespaces and UDP port 69 (run as root, as CI does)");
        }
        const QString missing = clients::missingProgram();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing + QStringLiteral(" is missing: scripts/setup.sh installs the TFTP clients")));
        QVERIFY2(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "cannot make the namespaces");
        // Mounts made here stay here.
        QVERIFY(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"}), 0);
    }

    // Every case begins with fresh folders and a fresh server on port 69.
    void init()
    {
        m_server.reset();
        m_served = std::make_unique<QTemporaryDir>();
        m_local = std::make_unique<QTemporaryDir>();
        m_outside = std::make_unique<OutsideFolder>();
        m_server = std::make_unique<TftpServer>(m_clock);
        QVERIFY(!m_server->start(m_served->path()));
    }
    void cleanup()
    {
        const QString changes = m_outside->changes();
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
    }

    void linksLeadNowhereOutside_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<bool>("put");
        QTest::addColumn<QString>("target"); // in the outside folder
        for (Client client : everyClient) {
            QTest::addRow("%s reads a link to a file", clients::name(client)) << client << false << "x.bin";
            QTest::addRow("%s writes to a dangling link", clients::name(client)) << client << true << "new.bin";
            QTest::addRow("%s writes to a link to a file", clients::name(client)) << client << true << "x.bin";
        }
    }
    void linksLeadNowhereOutside()
    {
        QFETCH(Client, client);
        QFETCH(bool, put);
        QFETCH(QString, target);
        QVERIFY(QFile::link(m_outside->path() + u'/' + target, served(QStringLiteral("s.bin"))));
        const QStringList before = entriesOf(m_served->path());
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), "planted by a peer"));
        const QString got = local(QStringLiteral("got.bin"));
        ClientRun run(put ? clients::put(client, 69, local(QStringLiteral("up.bin")), QStringLiteral("s.bin"))
                          : clients::get(client, 69, QStringLiteral("s.bin"), got));
        QVERIFY2(run.wait(), qPrintable(run.describe()));
        QVERIFY2(clients::reported(client, run.exitCode(), run.output(), QStringLiteral("file not found")),
                 qPrintable(run.describe()));
        QVERIFY2(!readAll(got).contains(m_outside->bytes()), qPrintable(run.describe()));
        QCOMPARE(entriesOf(m_served->path()), before);
    }

    void fileCopiedInDuringAnUploadIsKept_data()
    {
        QTest::addColumn<Client>("client");
        for (Client client : everyClient)
            QTest::addRow("%s", clients::name(client)) << client;
    }
    void fileCopiedInDuringAnUploadIsKept()
    {
        QFETCH(Client, client);
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), QByteArray(4 * 1024 * 1024, 'u')));
        const QByteArray copied("firmware the operator copied in");
        // The operator's copy lands as soon as the upload's temporary file shows.
        QFileSystemWatcher watcher({m_served->path()});
        bool landed = false;
        bool uploading = false;
        connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] {
            if (!landed && !entriesOf(m_served->path()).isEmpty()) {
                uploading = m_server->transfers().size() == 1;
                landed = writeAll(served(QStringLiteral("new.bin")), copied);
            }
        });
        ClientRun run(clients::put(client, 69, local(QStringLiteral("up.bin")), QStringLiteral("new.bin")));
        QVERIFY2(run.wait(), qPrintable(run.describe()));
        QVERIFY(landed);
        QVERIFY(uploading);
        QVERIFY2(clients::reported(client, run.exitCode(), run.output(), QStringLiteral("file already exist")),
                 qPrintable(run.describe()));
        QCOMPARE(readAll(served(QStringLiteral("new.bin"))), copied);
        QCOMPARE(entriesOf(m_served->path()), QStringList{QStringLiteral("new.bin")});
    }

    void lostFinalAckIsAnsweredAgain_data()
    {
        QTest::addColumn<Client>("client");
        for (Client client : everyClient)
            QTest::addRow("%s", clients::name(client)) << client;
    }
    void lostFinalAckIsAnsweredAgain()
    {
        QFETCH(Client, client);
        const QByteArray bytes(70000, 'u');
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), bytes));
        AckDropRelay relay(69);
        ClientCall call = clients::put(client, relay.port(), local(QStringLiteral("up.bin")),
                                       QStringLiteral("new.bin"));
        // curl repeats a block after its time limit over its number of tries: 72 s by default,
        // longer than any link lives; 5 s with a limit of 15 s.
        if (client == Client::Curl)
            call.arguments = QStringList{QStringLiteral("--max-time"), QStringLiteral("15")} + call.arguments;
        ClientRun run(call);
        QVERIFY2(run.wait(), qPrintable(run.describe()));
        QCOMPARE(relay.finalAcks(), 2); // the one lost, and the answer to the repeat
        QVERIFY2(relay.lastBlocks() >= 2, qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == 0, qPrintable(run.describe()));
        QCOMPARE(readAll(served(QStringLiteral("new.bin"))), bytes);
        QCOMPARE(entriesOf(m_served->path()), QStringList{QStringLiteral("new.bin")});
    }

    void processMemoryMountedInTheFolderIsAReadError()
    {
        // A regular file of the folder that opens and cannot be read: this process's memory,
        // whose first page is never mapped, mounted over a file.
        TableBench bench;
        bench.addFile(QStringLiteral("mem.bin"), 0);
        const QByteArray mountPoint = QFile::encodeName(bench.path(QStringLiteral("mem.bin")));
        QVERIFY(::mount("/proc/self/mem", mountPoint.constData(), nullptr, MS_BIND, nullptr) == 0);
        const QList<Sent> sent = bench.feed(packet::rrq("mem.bin"));
        const int openFiles = bench.openFiles();
        QVERIFY(::umount(mountPoint.constData()) == 0);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].bytes, packet::error(0, "file read error"));
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(openFiles, 0);
    }
};

QTEST_GUILESS_MAIN(TestTftpFolderGuard)
#include "tst_tftpfolderguard.moc"
