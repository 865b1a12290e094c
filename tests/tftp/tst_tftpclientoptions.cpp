// SPDX-License-Identifier: MIT
// The options of RFC 2347 against the TFTP clients Debian ships, inside a network namespace
// this test makes for itself (it needs root; the namespace ends with the process): curl's
// --tftp-blksize, atftp's blksize, windowsize and tsize, busybox's -b, and tftp-hpa's client
// asking for nothing. Downloads and uploads arrive byte-identical at sizes 0, one block,
// exactly n blocks and past the 16-bit block wrap at a large block size.
#include "ClientRun.h"
#include "RawPeer.h"
#include "TableBench.h"
#include "base/QtClock.h"
#include "tftp/TftpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

namespace {

using clientfiles::randomBytes;
using clientfiles::readAll;
using clientfiles::writeAll;

// How one client asks for options; `blockSize` is the block it asks for (512 when none).
struct Asking
{
    const char *name;
    int blockSize;
    bool uploads; // whether the client can send files with these options
    std::function<ClientCall(quint16 port, const QString &remote, const QString &local)> get;
    std::function<ClientCall(quint16 port, const QString &local, const QString &remote)> put;
};

QList<Asking> askings()
{
    const QString host = QStringLiteral("127.0.0.1");
    const auto curl = [host](int blockSize) {
        const QString size = QString::number(blockSize);
        return Asking{"curl --tftp-blksize", blockSize, true,
                      [=](quint16 port, const QString &remote, const QString &local) {
                          return ClientCall{"curl",
                                            {"-sS", "--tftp-blksize", size, "-o", local,
                                             QStringLiteral("tftp://%1:%2/%3").arg(host).arg(port).arg(remote)}};
                      },
                      [=](quint16 port, const QString &local, const QString &remote) {
                          return ClientCall{"curl",
                                            {"-sS", "--tftp-blksize", size, "-T", local,
                                             QStringLiteral("tftp://%1:%2/%3").arg(host).arg(port).arg(remote)}};
                      }};
    };
    const auto atftp = [host](const char *name, int blockSize, const QStringList &options) {
        QStringList asked;
        for (const QString &option : options)
            asked << QStringLiteral("--option") << option;
        return Asking{
            name, blockSize, true,
            [=](quint16 port, const QString &remote, const QString &local) {
                return ClientCall{"atftp",
                                  asked + QStringList{"--get", "-r", remote, "-l", local, host, QString::number(port)}};
            },
            [=](quint16 port, const QString &local, const QString &remote) {
                return ClientCall{"atftp",
                                  asked + QStringList{"--put", "-l", local, "-r", remote, host, QString::number(port)}};
            }};
    };
    const auto busybox = [host](int blockSize) {
        const QString size = QString::number(blockSize);
        return Asking{
            "busybox tftp -b", blockSize, true,
            [=](quint16 port, const QString &remote, const QString &local) {
                return ClientCall{"busybox",
                                  {"tftp", "-b", size, "-g", "-r", remote, "-l", local, host, QString::number(port)}};
            },
            [=](quint16 port, const QString &local, const QString &remote) {
                return ClientCall{"busybox",
                                  {"tftp", "-b", size, "-p", "-l", local, "-r", remote, host, QString::number(port)}};
            }};
    };
    const Asking tftpHpa{
        "tftp-hpa, no options", 512, true,
        [=](quint16 port, const QString &remote, const QString &local) {
            return ClientCall{"tftp", {"-m", "binary", host, QString::number(port), "-c", "get", remote, local}};
        },
        [=](quint16 port, const QString &local, const QString &remote) {
            return ClientCall{"tftp", {"-m", "binary", host, QString::number(port), "-c", "put", local, remote}};
        }};
    return {
        curl(1024),
        curl(1468),
        atftp("atftp blksize 1468", 1468, {"blksize 1468"}),
        atftp("atftp blksize 1468, windowsize 8, tsize 0", 1468, {"blksize 1468", "windowsize 8", "tsize 0"}),
        atftp("atftp windowsize 4", 512, {"windowsize 4"}),
        busybox(1024),
        tftpHpa,
    };
}

} // namespace

class TestTftpClientOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_served;
    QString m_local;
    QtClock m_clock;
    TftpServer m_server{m_clock};

    QString served(const QString &name) const { return m_served + u'/' + name; }
    QString local(const QString &name) const { return m_local + u'/' + name; }

    void addRows(bool wrapping)
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<qint64>("size");
        const QList<Asking> all = askings();
        for (int i = 0; i < all.size(); ++i) {
            const qint64 n = all[i].blockSize;
            const QList<qint64> sizes = wrapping ? QList<qint64>{65536 * n + 1000}
                                                 : QList<qint64>{0, n - 1, n, 5 * n, 5 * n + 7};
            for (qint64 size : sizes)
                QTest::addRow("%s, %lld bytes", all[i].name, size) << i << size;
        }
    }

    void both(int which, qint64 size)
    {
        const Asking asking = askings()[which];
        const QByteArray bytes = randomBytes(size);
        QVERIFY(writeAll(served(QStringLiteral("fw.bin")), bytes));
        ClientRun get(asking.get(defaultPort(), QStringLiteral("fw.bin"), local(QStringLiteral("fw.bin"))));
        QVERIFY2(get.wait(240000), qPrintable(get.describe()));
        QVERIFY2(get.exitCode() == 0, qPrintable(get.describe()));
        QVERIFY2(readAll(local(QStringLiteral("fw.bin"))) == bytes, qPrintable(get.describe()));

        if (!asking.uploads)
            return;
        ClientRun put(asking.put(defaultPort(), local(QStringLiteral("fw.bin")), QStringLiteral("new.bin")));
        QVERIFY2(put.wait(240000), qPrintable(put.describe()));
        QVERIFY2(readAll(served(QStringLiteral("new.bin"))) == bytes, qPrintable(put.describe()));
    }

    static quint16 defaultPort() { return TftpServer::defaultPort; }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QStringLiteral("true"))
                QFAIL("needs root for a network namespace; CI runs as root");
            QSKIP("needs root for a network namespace (run as root, as CI does)");
        }
        const QString missing = clients::missingProgram();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing + QStringLiteral(" is missing: scripts/setup.sh installs the TFTP clients")));
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "cannot make a network namespace");
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"}), 0);
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("served")));
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("local")));
        m_served = m_root.filePath(QStringLiteral("served"));
        m_local = m_root.filePath(QStringLiteral("local"));
        QVERIFY(!m_server.start(m_served));
    }

    void init()
    {
        for (const QString &folder : {m_served, m_local}) {
            QDir dir(folder);
            for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QVERIFY(dir.remove(entry));
        }
        QVERIFY(!m_server.start(m_served));
    }

    void transfers_data() { addRows(false); }
    void transfers()
    {
        QFETCH(int, which);
        QFETCH(qint64, size);
        both(which, size);
    }

    // More than 65535 blocks of 1468 bytes: the numbers wrap to 0 in both directions.
    void blockNumbersWrap_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<qint64>("size");
        const QList<Asking> all = askings();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].blockSize == 1468)
                QTest::addRow("%s", all[i].name) << i << qint64(65536) * 1468 + 1000;
        }
    }
    void blockNumbersWrap()
    {
        QFETCH(int, which);
        QFETCH(qint64, size);
        both(which, size);
    }

    // A loader that cannot take an OACK: with options off, a request asking for them is served
    // plain, in 512-byte blocks, and the clients that asked get their files all the same.
    void optionsOff()
    {
        tftp::OptionSettings off;
        off.negotiate = false;
        m_server.setOptions(off);
        QVERIFY(!m_server.start(m_served));
        m_server.setOptions(tftp::OptionSettings()); // for the tests after this one
        const QByteArray bytes = randomBytes(5000);
        QVERIFY(writeAll(served(QStringLiteral("fw.bin")), bytes));

        RawPeer peer;
        peer.send(packet::rrq("fw.bin")
                      + QByteArray("blksize\0"
                                   "1468\0"
                                   "tsize\0"
                                   "0\0",
                                   18),
                  defaultPort());
        QVERIFY(peer.waitFor(1));
        QCOMPARE(peer.received[0].bytes, packet::data(1, bytes.first(512)));

        for (int which : {1, 3}) {
            QFile::remove(local(QStringLiteral("fw.bin")));
            ClientRun get(
                askings()[which].get(defaultPort(), QStringLiteral("fw.bin"), local(QStringLiteral("fw.bin"))));
            QVERIFY2(get.wait(), qPrintable(get.describe()));
            QVERIFY2(readAll(local(QStringLiteral("fw.bin"))) == bytes, qPrintable(get.describe()));
        }
    }
};

QTEST_GUILESS_MAIN(TestTftpClientOptions)
#include "tst_tftpclientoptions.moc"
