// SPDX-License-Identifier: MIT
// The server against the TFTP clients Debian ships, on loopback: downloads and uploads arrive
// byte-identical (block numbers wrapping too), five transfers run at once, each refusal
// reaches each client as the error it should read, and the event loop keeps turning through a
// long lock-step download.
#include "ClientRun.h"
#include "RawPeer.h"
#include "TableBench.h"
#include "base/QtClock.h"
#include "tftp/TftpServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(Client)

namespace {

using clientfiles::randomBytes;
using clientfiles::readAll;
using clientfiles::writeAll;

// More than 65535 blocks, so that block numbers wrap to 0.
const qint64 wrappingSize = 65536LL * 512 + 1000;

} // namespace

class TestTftpClients : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_served;
    QString m_local;
    QtClock m_clock;
    TftpServer m_server{m_clock};
    quint16 m_port = 0;

    QString served(const QString &name) const { return m_served + u'/' + name; }
    QString local(const QString &name) const { return m_local + u'/' + name; }

    void addRows(const QList<qint64> &sizes, const QList<Client> &which = clients::all())
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<qint64>("size");
        for (Client client : which) {
            for (qint64 size : sizes)
                QTest::addRow("%s, %lld bytes", clients::name(client), size) << client << size;
        }
    }

    void download(Client client, qint64 size)
    {
        const QByteArray bytes = randomBytes(size);
        QVERIFY(writeAll(served(QStringLiteral("fw.bin")), bytes));
        ClientRun run(clients::get(client, m_port, QStringLiteral("fw.bin"), local(QStringLiteral("fw.bin"))));
        QVERIFY2(run.wait(120000), qPrintable(run.describe()));
        QVERIFY2(readAll(local(QStringLiteral("fw.bin"))) == bytes, qPrintable(run.describe()));
    }

    void upload(Client client, qint64 size)
    {
        const QByteArray bytes = randomBytes(size);
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), bytes));
        ClientRun run(clients::put(client, m_port, local(QStringLiteral("up.bin")), QStringLiteral("new.bin")));
        QVERIFY2(run.wait(120000), qPrintable(run.describe()));
        QVERIFY2(readAll(served(QStringLiteral("new.bin"))) == bytes, qPrintable(run.describe()));
    }

private slots:
    void initTestCase()
    {
        const QString missing = clients::missingProgram();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing + QStringLiteral(" is missing: scripts/setup.sh installs the TFTP clients")));
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("served")));
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("local")));
        m_served = m_root.filePath(QStringLiteral("served"));
        m_local = m_root.filePath(QStringLiteral("local"));
        m_server.setPort(0);
        QVERIFY(!m_server.start(m_served));
        m_port = m_server.tftp_port();
        m_server.setPort(m_port);
    }

    // Every test begins with empty folders and a fresh table, bound anew on the same port.
    void init()
    {
        for (const QString &folder : {m_served, m_local}) {
            QDir dir(folder);
            for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QVERIFY(entry == QStringLiteral("sub") ? QDir(dir.filePath(entry)).removeRecursively()
                                                       : dir.remove(entry));
        }
        QVERIFY(!m_server.start(m_served));
    }

    void downloads_data() { addRows({0, 511, 512, 1000, 1024}); }
    void downloads()
    {
        QFETCH(Client, client);
        QFETCH(qint64, size);
        download(client, size);
    }

    void uploads_data() { addRows({0, 511, 512, 1000, 1024}); }
    void uploads()
    {
        QFETCH(Client, client);
        QFETCH(qint64, size);
        upload(client, size);
    }

    void blockNumbersWrap_data()
    {
        addRows({wrappingSize}, {Client::Curl, Client::TftpHpa, Client::Atftp, Client::Busybox});
    }
    void blockNumbersWrap()
    {
        QFETCH(Client, client);
        QFETCH(qint64, size);
        download(client, size);
        upload(client, size);
    }

    void fiveAtOnceAndTheSixthIsRefused()
    {
        const QByteArray bytes = randomBytes(16 * 1024 * 1024);
        QVERIFY(writeAll(served(QStringLiteral("fw.bin")), bytes));
        const QList<Client> five{Client::Curl, Client::TftpHpa, Client::Atftp, Client::Busybox, Client::Curl};
        std::vector<std::unique_ptr<ClientRun>> runs;
        for (int i = 0; i < five.size(); ++i) {
            runs.push_back(std::make_unique<ClientRun>(
                clients::get(five[i], m_port, QStringLiteral("fw.bin"), local(QStringLiteral("fw%1.bin").arg(i)))));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server.transfers().size(), size_t(5), 20000);
        ClientRun sixth(
            clients::get(Client::TftpHpa, m_port, QStringLiteral("fw.bin"), local(QStringLiteral("six.bin"))));
        QVERIFY(sixth.wait());
        QVERIFY2(sixth.output().contains(QStringLiteral("max linked")), qPrintable(sixth.describe()));
        for (int i = 0; i < five.size(); ++i) {
            QVERIFY2(runs[size_t(i)]->wait(120000), qPrintable(runs[size_t(i)]->describe()));
            const QString copy = local(QStringLiteral("fw%1.bin").arg(i));
            QVERIFY2(readAll(copy) == bytes, qPrintable(runs[size_t(i)]->describe()));
        }
    }

    // The server answers each ACK of a lock-step download at once and then waits briefly in the
    // receive call for the next one; those waits end within a small budget, so the rest of the
    // program (the window, the console, the ticks) gets its turns all through a long transfer.
    void theEventLoopTurnsThroughALongDownload()
    {
        const qint64 blocks = 8192;
        const QByteArray bytes = randomBytes(blocks * 512);
        QVERIFY(writeAll(served(QStringLiteral("fw.bin")), bytes));
        bool serving = false;
        int turns = 0;
        QTimer turn;
        turn.setInterval(0);
        connect(&turn, &QTimer::timeout, this, [&] { turns += serving ? 1 : 0; });
        connect(&m_server, &TftpServer::transferBegun, &turn, [&] { serving = true; });
        connect(&m_server, &TftpServer::transferEnded, &turn, [&] { serving = false; });
        turn.start();
        ClientRun run(clients::get(Client::TftpHpa, m_port, QStringLiteral("fw.bin"), local(QStringLiteral("fw.bin"))));
        QVERIFY2(run.wait(120000), qPrintable(run.describe()));
        QVERIFY2(readAll(local(QStringLiteral("fw.bin"))) == bytes, qPrintable(run.describe()));
        // Far fewer turns than blocks is fine; none for hundreds of blocks is a frozen window.
        QVERIFY2(turns >= blocks / 256, qPrintable(QStringLiteral("%1 turns for %2 blocks").arg(turns).arg(blocks)));
    }

    void refusalsReachEveryClient_data()
    {
        QTest::addColumn<Client>("client");
        for (Client client : clients::all())
            QTest::addRow("%s", clients::name(client)) << client;
    }
    void refusalsReachEveryClient()
    {
        QFETCH(Client, client);
        QVERIFY(writeAll(served(QStringLiteral("old.bin")), "old"));
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), "new"));

        ClientRun missing(clients::get(client, m_port, QStringLiteral("none.bin"), local(QStringLiteral("none.bin"))));
        QVERIFY(missing.wait());
        QVERIFY2(clients::reported(client, missing.exitCode(), missing.output(), QStringLiteral("file not found")),
                 qPrintable(missing.describe()));

        ClientRun existing(clients::put(client, m_port, local(QStringLiteral("up.bin")), QStringLiteral("old.bin")));
        QVERIFY(existing.wait());
        QVERIFY2(
            clients::reported(client, existing.exitCode(), existing.output(), QStringLiteral("file already exist")),
            qPrintable(existing.describe()));
        QCOMPARE(readAll(served(QStringLiteral("old.bin"))), QByteArray("old"));

        // Five links held by peers that never answer: the next request is one too many.
        std::vector<std::unique_ptr<RawPeer>> holders;
        for (int i = 0; i < 5; ++i) {
            holders.push_back(std::make_unique<RawPeer>());
            holders.back()->send(packet::rrq("old.bin"), m_port);
            QVERIFY(holders.back()->waitFor(1));
        }
        ClientRun full(clients::get(client, m_port, QStringLiteral("old.bin"), local(QStringLiteral("old.bin"))));
        QVERIFY(full.wait());
        QVERIFY2(clients::reported(client, full.exitCode(), full.output(), QStringLiteral("max linked")),
                 qPrintable(full.describe()));
    }

    void namesReachingOutsideAreRefused_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<QString>("name");
        for (Client client : clients::verbatimNames()) {
            for (const char *name : {"../outside.bin", "..\\outside.bin", "c:outside.bin", "sub/inside.bin", ".."}) {
                // tftp-hpa reads "c:outside.bin" as a host name and a file.
                if (client == Client::TftpHpa && QByteArray(name).contains(':'))
                    continue;
                QTest::addRow("%s, %s", clients::name(client), name) << client << QString::fromLatin1(name);
            }
        }
    }
    void namesReachingOutsideAreRefused()
    {
        QFETCH(Client, client);
        QFETCH(QString, name);
        const QString outside = m_root.filePath(QStringLiteral("outside.bin"));
        QVERIFY(writeAll(outside, "outside"));
        QVERIFY(QDir(m_served).mkdir(QStringLiteral("sub")));
        QVERIFY(writeAll(served(QStringLiteral("sub/inside.bin")), "inside"));
        QVERIFY(writeAll(local(QStringLiteral("up.bin")), "planted"));

        ClientRun get(clients::get(client, m_port, name, local(QStringLiteral("got.bin"))));
        QVERIFY(get.wait());
        QVERIFY2(get.output().contains(QStringLiteral("file not found")), qPrintable(get.describe()));
        QVERIFY(QFileInfo(local(QStringLiteral("got.bin"))).size() == 0);

        ClientRun put(clients::put(client, m_port, local(QStringLiteral("up.bin")), name));
        QVERIFY(put.wait());
        QVERIFY2(put.output().contains(QStringLiteral("file not found")), qPrintable(put.describe()));
        QCOMPARE(readAll(outside), QByteArray("outside"));
        QCOMPARE(readAll(served(QStringLiteral("sub/inside.bin"))), QByteArray("inside"));
        QCOMPARE(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
        QCOMPARE(QDir(m_served).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    }
};

QTEST_GUILESS_MAIN(TestTftpClients)
#include "tst_tftpclients.moc"
