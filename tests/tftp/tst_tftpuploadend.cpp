// SPDX-License-Identifier: MIT
// How an upload ends, in virtual time: its file is stored under its name only if nothing took
// the name meanwhile, on file systems with and without a rename that refuses to replace; and a
// client whose final ACK was lost gets it again when it repeats the last block.
#include "OutsideFolder.h"
#include "TableBench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using tftp::TransferResult;
using Kind = tftp::TransferTable::EventKind;

namespace {

const QByteArray fileAlreadyExist = packet::error(0, "file already exist");

// Walks the events newest first. The pointer points into bench.events and stays valid only while
// events is not changed; it is nullptr if nothing has ended.
const tftp::Transfer *lastEnded(const TableBench &bench)
{
    for (auto it = bench.events.crbegin(); it != bench.events.crend(); ++it) {
        if (it->kind == Kind::Ended)
            return &it->transfer;
    }
    return nullptr;
}

#if defined(__x86_64__)
constexpr quint32 thisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr quint32 thisArch = AUDIT_ARCH_AARCH64;
#else
// 0 marks a machine without a filter; the test that needs one checks it and skips.
constexpr quint32 thisArch = 0;
#endif

// Makes this thread's system answer as a file system without RENAME_NOREPLACE does (EINVAL),
// and, with `noLinks`, as one without hard links (EPERM). A seccomp filter: it ends with the
// thread.
bool refuseInThisThread(bool noLinks)
{
    const quint32 allow = SECCOMP_RET_ALLOW;
    const quint32 linkAnswer = noLinks ? SECCOMP_RET_ERRNO | EPERM : allow;
    // The filter runs in this order. A call from another architecture is allowed. linkat gets
    // linkAnswer. renameat2 with the RENAME_NOREPLACE bit set in its flags fails with EINVAL, and
    // renameat2 without it is allowed. Every other call falls through the renameat2 test's jump of
    // three onto the last allow.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, linkAnswer),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        // The flags, the fifth argument; its low half comes first on these little-endian machines.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(quint64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, allow),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without privileges, the filter can only be installed once no-new-privileges is set. The
    // function is true only if both prctl calls succeeded.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

class TestTftpUploadEnd : public QObject
{
    Q_OBJECT
private slots:
    void nameTakenDuringTheUploadIsKept_data()
    {
        QTest::addColumn<QString>("taker");
        QTest::newRow("a file") << "file";
        QTest::newRow("a dangling link to outside") << "dangling link";
        QTest::newRow("a link to a file outside") << "link";
        QTest::newRow("a folder") << "folder";
    }
    // Block 1 is acknowledged, then something takes new.bin before the last block arrives. The
    // last block must get "file already exist", and whatever took the name must be left exactly as
    // it was.
    void nameTakenDuringTheUploadIsKept()
    {
        QFETCH(QString, taker);
        TableBench bench;
        OutsideFolder outside;
        const QString name = bench.path(QStringLiteral("new.bin"));
        const QByteArray copied("firmware the operator copied in");
        bench.feed(packet::wrq("new.bin"));
        QCOMPARE(bytesOf(bench.feed(packet::data(1, QByteArray(512, 'u')))), QList<QByteArray>{packet::ack(1)});
        if (taker == QStringLiteral("file")) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(copied) == copied.size());
        } else if (taker == QStringLiteral("folder")) {
            QVERIFY(QDir(bench.folder()).mkdir(QStringLiteral("new.bin")));
        } else {
            // "link" points to an existing file outside the folder; "dangling link" points to
            // new.bin in the outside folder, which does not exist.
            const QString target = taker == QStringLiteral("link") ? outside.file() : outside.path() + "/new.bin";
            QVERIFY(QFile::link(target, name));
        }
        const QFileInfo before(name);

        QCOMPARE(bytesOf(bench.feed(packet::data(2, "last"))), QList<QByteArray>{fileAlreadyExist});
        // The only entry left is the taker, so the upload's own copy was removed.
        QCOMPARE(bench.entries(), QStringList{QStringLiteral("new.bin")}); // and no temporary file
        const QFileInfo after(name);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.symLinkTarget(), before.symLinkTarget());
        if (taker == QStringLiteral("file"))
            QCOMPARE(bench.contents(QStringLiteral("new.bin")), copied);
        const QString changes = outside.changes();
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        const tftp::Transfer *ended = lastEnded(bench);
        QVERIFY(ended);
        QCOMPARE(ended->result, TransferResult::Failed);
        QCOMPARE(ended->resultText(), QStringLiteral("failed, sent error 0 \"file already exist\""));
    }

    void storedWithoutReplacingWhereTheFileSystemCannotRefuse_data()
    {
        QTest::addColumn<bool>("noLinks");
        QTest::addColumn<bool>("taken");
        QTest::newRow("no RENAME_NOREPLACE, name free") << false << false;
        QTest::newRow("no RENAME_NOREPLACE, name taken") << false << true;
        QTest::newRow("no RENAME_NOREPLACE nor hard links, name free") << true << false;
        QTest::newRow("no RENAME_NOREPLACE nor hard links, name taken") << true << true;
    }
    void storedWithoutReplacingWhereTheFileSystemCannotRefuse()
    {
        QFETCH(bool, noLinks);
        QFETCH(bool, taken);
        if (thisArch == 0)
            QSKIP("no seccomp filter written for this machine's architecture");
        TableBench bench;
        const QByteArray upload(700, 'u');
        const QByteArray copied("firmware the operator copied in");
        QList<Sent> last;
        bool refused = false;
        int renameError = 0;
        int linkError = 0;
        // The filter binds only the thread that installs it, so the probes and the whole upload
        // run in that thread, and the filter ends when the thread is joined.
        std::thread([&] {
            refused = refuseInThisThread(noLinks);
            const QByteArray probe = QFile::encodeName(bench.path(QStringLiteral("probe")));
            ::renameat2(AT_FDCWD, probe.constData(), AT_FDCWD, probe.constData(), RENAME_NOREPLACE);
            // Renaming the missing probe file with RENAME_NOREPLACE reaches the filter, which
            // answers EINVAL before the file system can answer.
            renameError = errno;
            // linkat's result must be used where the C library is hardened; both calls fail here.
            linkError = ::linkat(AT_FDCWD, probe.constData(), AT_FDCWD, probe.constData(), 0) == 0 ? 0 : errno;
            bench.feed(packet::wrq("new.bin"));
            bench.feed(packet::data(1, upload.first(512)));
            if (taken) {
                QFile file(bench.path(QStringLiteral("new.bin")));
                if (file.open(QIODevice::WriteOnly))
                    file.write(copied);
            }
            // 700 bytes are sent as 512 plus 188; the shorter second block ends the upload, and
            // storing it under its name must meet the refusals set up above.
            last = bench.feed(packet::data(2, upload.sliced(512)));
        }).join();
        QVERIFY(refused);
        QCOMPARE(renameError, EINVAL);
        QCOMPARE(linkError, noLinks ? EPERM : ENOENT);

        // The result must not depend on the file system: a free name stores the upload, and a
        // taken name keeps the copied file and sends "file already exist".
        QCOMPARE(bytesOf(last), QList<QByteArray>{taken ? fileAlreadyExist : packet::ack(2)});
        QCOMPARE(bench.contents(QStringLiteral("new.bin")), taken ? copied : upload);
        QCOMPARE(bench.entries(), QStringList{QStringLiteral("new.bin")});
        QCOMPARE(bench.linksInUse(), 0);
    }

    void repeatedLastBlockGetsTheFinalAckAgain_data()
    {
        QTest::addColumn<int>("ticks"); // between the final ACK and the repeat
        QTest::addColumn<bool>("answered");
        QTest::newRow("at once") << 0 << true;
        QTest::newRow("after 1 tick") << 1 << true;
        QTest::newRow("after 8 ticks") << 8 << true;
        QTest::newRow("after 9 ticks, when the link would have been dropped") << 9 << false;
        QTest::newRow("after 12 ticks") << 12 << false;
    }
    void repeatedLastBlockGetsTheFinalAckAgain()
    {
        QFETCH(int, ticks);
        QFETCH(bool, answered);
        TableBench bench;
        const QByteArray upload(600, 'u');
        // 600 bytes are sent as blocks 1 and 2, acknowledged 0, 1 and 2. The link is freed with
        // the last ACK.
        QCOMPARE(bench.upload(QStringLiteral("new.bin"), upload), (QList<quint16>{0, 1, 2}));
        QCOMPARE(bench.linksInUse(), 0); // free at once, as before
        const qsizetype events = bench.events.size();
        QVERIFY(bench.ticks(ticks).isEmpty()); // never resent by itself
        const QList<Sent> sent = bench.feed(packet::data(2, upload.sliced(512)));
        // A repeat of the last block within eight ticks gets ACK 2 again, sent to the client's
        // address and port 1000. From the ninth tick on, it gets nothing.
        QCOMPARE(bytesOf(sent), answered ? QList<QByteArray>{packet::ack(2)} : QList<QByteArray>{});
        if (answered) {
            QCOMPARE(sent[0].address, TableBench::client);
            QCOMPARE(sent[0].port, quint16(1000));
        }
        QCOMPARE(bench.contents(QStringLiteral("new.bin")), upload); // nothing written twice
        // A repeated last block adds no event and writes nothing.
        QCOMPARE(bench.events.size(), events);
        QCOMPARE(bench.linksInUse(), 0);
    }

    void onlyTheSamePeersLastBlockIsAnswered()
    {
        TableBench bench;
        bench.upload(QStringLiteral("new.bin"), QByteArray(600, 'u'));
        const QHostAddress other(QStringLiteral("10.0.0.8"));
        // Only DATA 2 from the same address and port 1000 is answered; its payload does not
        // matter, as the "x" rows show.
        QVERIFY(bench.feed(packet::data(2, "x"), 1001).isEmpty());            // another port
        QVERIFY(bench.feed(packet::data(2, "x"), 1000, other).isEmpty());     // another address
        QVERIFY(bench.feed(packet::data(1, QByteArray(512, 'u'))).isEmpty()); // an earlier block
        QVERIFY(bench.feed(packet::data(3, "x")).isEmpty());
        QVERIFY(bench.feed(packet::ack(2)).isEmpty());
        // Every repeat of the last block, for as long as it lasts.
        QCOMPARE(bytesOf(bench.feed(packet::data(2, "x"))), QList<QByteArray>{packet::ack(2)});
        QCOMPARE(bytesOf(bench.feed(packet::data(2, "x"))), QList<QByteArray>{packet::ack(2)});
        // A failed upload ended with its ERROR: no ACK for it, ever.
        bench.feed(packet::wrq("late.bin"), 2000);
        bench.addFile(QStringLiteral("late.bin"), 3);
        // late.bin appears during the upload, so its last block gets "file already exist". A
        // repeat of that block then gets nothing.
        QCOMPARE(bytesOf(bench.feed(packet::data(1, "end"), 2000)), QList<QByteArray>{fileAlreadyExist});
        QVERIFY(bench.feed(packet::data(1, "end"), 2000).isEmpty());
    }

    void finishedUploadsHoldNoLink()
    {
        // Five links in all: a sixth client is refused no sooner than before.
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 5000);
        for (quint16 port = 1001; port <= 1004; ++port)
            bench.feed(packet::rrq("fw.bin"), port);
        for (quint16 port = 2001; port <= 2006; ++port)
            QCOMPARE(bench.upload(QStringLiteral("new%1.bin").arg(port), "small", port), (QList<quint16>{0, 1}));
        // Four downloads hold four links and the six finished uploads hold none. Port 3000 still
        // gets DATA (opcode 3) on the fifth link, and only port 3001 gets "max linked".
        QCOMPARE(packet::opcode(bench.feed(packet::rrq("fw.bin"), 3000)[0].bytes), quint16(3));
        QCOMPARE(bytesOf(bench.feed(packet::rrq("fw.bin"), 3001)), QList<QByteArray>{packet::error(0, "max linked")});
        // The latest uploads are still answered.
        for (quint16 port = 2002; port <= 2006; ++port)
            QCOMPARE(bytesOf(bench.feed(packet::data(1, "small"), port)), QList<QByteArray>{packet::ack(1)});
    }
};

QTEST_GUILESS_MAIN(TestTftpUploadEnd)
#include "tst_tftpuploadend.moc"
