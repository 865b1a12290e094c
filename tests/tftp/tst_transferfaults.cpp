// SPDX-License-Identifier: MIT
// The transfer table when its files fail, with real failures: permissions (applied to this
// thread even under root, through its file-system user id) and a file size limit that makes
// writes fail as a full disk does. Each failure frees its link at once and tells the peer why;
// nothing half-written is left under the requested name.
#include "TableBench.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using tftp::TransferResult;
using Kind = tftp::TransferTable::EventKind;

namespace {

const QByteArray accessViolation = packet::error(2, "access violation");
const QByteArray diskFull = packet::error(3, "disk full or allocation exceeded");
const QByteArray readError = packet::error(0, "file read error");
const quint16 nobody = 65534;

// File permissions are checked against "nobody" in this thread while it lives.
class AsNobody
{
public:
    AsNobody()
    {
        if (::geteuid() == 0) {
            ::setfsgid(nobody);
            ::setfsuid(nobody);
        }
    }
    ~AsNobody()
    {
        if (::geteuid() == 0) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;
};

// Writes past `bytes` fail with EFBIG, as on a full disk, while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

bool setMode(const QString &path, QFile::Permissions permissions)
{
    return QFile::setPermissions(path, permissions);
}

const QFile::Permissions folderOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions folderReadOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther;

} // namespace

class TestTransferFaults : public QObject
{
    Q_OBJECT
private slots:
    void unreadableFileIsAnAccessViolation()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("locked.bin"), 1000);
        QVERIFY(setMode(bench.folder(), folderOpen));
        QVERIFY(setMode(bench.path(QStringLiteral("locked.bin")), {}));
        // More failures than links: each one frees its link, so none ever reads "max linked".
        for (quint16 port = 1001; port <= 1007; ++port) {
            QList<Sent> sent;
            {
                AsNobody nobodyHere;
                sent = bench.feed(packet::rrq("locked.bin"), port);
            }
            QCOMPARE(bytesOf(sent), QList<QByteArray>{accessViolation});
            QCOMPARE(sent[0].port, port);
            QCOMPARE(bench.linksInUse(), 0);
        }
        QCOMPARE(bench.events.last().kind, Kind::Ended);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Failed);
        QCOMPARE(bench.events.last().transfer.resultText(), "failed, sent error 2 \"access violation\"");
        QCOMPARE(bench.openFiles(), 0);
    }

    void folderWithoutWriteAccessIsAnAccessViolation()
    {
        TableBench bench;
        QVERIFY(setMode(bench.folder(), folderReadOnly));
        for (quint16 port = 1001; port <= 1007; ++port) {
            QList<Sent> sent;
            {
                AsNobody nobodyHere;
                sent = bench.feed(packet::wrq("new.bin"), port);
            }
            QCOMPARE(bytesOf(sent), QList<QByteArray>{accessViolation});
            QCOMPARE(bench.linksInUse(), 0);
        }
        QVERIFY(bench.entries().isEmpty());
        QVERIFY(setMode(bench.folder(), folderOpen));
    }

    void failedWriteIsDiskFullAndLeavesNothing()
    {
        TableBench bench;
        QList<Sent> sent = bench.feed(packet::wrq("new.bin"));
        quint16 block = 0;
        {
            FileSizeLimit limit(20 * 1024);
            while (block < 200 && sent.size() == 1 && packet::opcode(sent[0].bytes) == 4) {
                ++block;
                sent = bench.feed(packet::data(block, QByteArray(512, char(block))));
            }
        }
        QCOMPARE(bytesOf(sent), QList<QByteArray>{diskFull});
        QVERIFY2(block < 200, "writes past the limit went through");
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QVERIFY(bench.entries().isEmpty());
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Failed);
        // The client's repeat of the block finds no link.
        QVERIFY(bench.feed(packet::data(block, QByteArray(512, 'x'))).isEmpty());
    }

    void lastBlockThatCannotBeStoredIsNoSuccess()
    {
        TableBench bench;
        QVERIFY(setMode(bench.folder(), folderOpen | QFile::WriteGroup | QFile::WriteOther));
        QList<Sent> sent;
        {
            AsNobody nobodyHere;
            sent = bench.feed(packet::wrq("new.bin")); // begun while the folder is writable
        }
        QCOMPARE(bytesOf(sent), QList<QByteArray>{packet::ack(0)});
        QVERIFY(setMode(bench.folder(), folderReadOnly));
        {
            AsNobody nobodyHere;
            const QList<Sent> first = bench.feed(packet::data(1, QByteArray(512, 'a')));
            QCOMPARE(bytesOf(first), QList<QByteArray>{packet::ack(1)});
            sent = bench.feed(packet::data(2, QByteArray(10, 'b')));
        }
        QVERIFY(setMode(bench.folder(), folderOpen));
        QCOMPARE(bytesOf(sent), QList<QByteArray>{accessViolation}); // never the final ACK
        QVERIFY(!QFile::exists(bench.path(QStringLiteral("new.bin"))));
        QCOMPARE(bench.linksInUse(), 0);
    }

    void linkToProcessMemoryIsRefused()
    {
        TableBench bench;
        // Served through the link, this process's memory would be a file that opens and cannot
        // be read; a link out of the folder is no file of it. (tst_tftpfolderguard reads the
        // same memory mounted in the folder, and gets the read error.)
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), bench.path(QStringLiteral("mem.bin"))));
        const QList<Sent> sent = bench.feed(packet::rrq("mem.bin"));
        QCOMPARE(bytesOf(sent), QList<QByteArray>{packet::error(1, "file not found")});
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QVERIFY(bench.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTransferFaults)
#include "tst_transferfaults.moc"
