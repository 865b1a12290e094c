// SPDX-License-Identifier: MIT
// The transfer table, the server's protocol core, in virtual time: whole transfers both ways,
// block numbers wrapping, the resend schedule and expiry, the packets it must ignore, the
// refusals it must send, and the rules of the links.
#include "TableBench.h"
#include "tftp/TftpPacket.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using tftp::TransferResult;
using tftp::TransferTable;
using Kind = tftp::TransferTable::EventKind;

namespace {

const QByteArray fileNotFound = packet::error(1, "file not found");
const QByteArray maxLinked = packet::error(0, "max linked");
const QByteArray fileAlreadyExist = packet::error(0, "file already exist");
const QByteArray wrongOperation = packet::error(0, "wrong operation");

TransferResult lastResult(const TableBench &bench)
{
    for (auto it = bench.events.crbegin(); it != bench.events.crend(); ++it) {
        if (it->kind == Kind::Ended)
            return it->transfer.result;
    }
    return TransferResult::InProgress;
}

} // namespace

class TestTransferTable : public QObject
{
    Q_OBJECT
private slots:
    void downloads_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("lengths"); // of the DATA packets, in order
        QTest::newRow("empty") << qint64(0) << QList<int>{4};
        QTest::newRow("511") << qint64(511) << QList<int>{515};
        QTest::newRow("512") << qint64(512) << QList<int>{516, 4};
        QTest::newRow("1000") << qint64(1000) << QList<int>{516, 492};
        QTest::newRow("1024") << qint64(1024) << QList<int>{516, 516, 4};
    }
    void downloads()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, lengths);
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), size);
        QList<QByteArray> packets;
        QCOMPARE(bench.download(QStringLiteral("fw.bin"), 1000, &packets), file);
        QList<int> seen;
        for (int i = 0; i < packets.size(); ++i) {
            seen.append(int(packets[i].size()));
            QCOMPARE(packet::block(packets[i]), quint16(i + 1));
        }
        QCOMPARE(seen, lengths);
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.events.first().kind, Kind::Begun);
        QCOMPARE(bench.events.first().transfer.size, size);
        QCOMPARE(bench.events.last().kind, Kind::Ended);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Completed);
        QCOMPARE(bench.events.last().transfer.bytes, size);
    }

    void lastBlockClosesTheFileBeforeItsAck()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 1000);
        bench.feed(packet::rrq("fw.bin"));
        QCOMPARE(bench.openFiles(), 1);
        const QList<Sent> second = bench.feed(packet::ack(1));
        QCOMPARE(second.size(), 1);
        QCOMPARE(second[0].bytes.size(), 492);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.linksInUse(), 1); // until ACK 2
        QVERIFY(bench.feed(packet::ack(2)).isEmpty());
        QCOMPARE(bench.linksInUse(), 0);
    }

    void uploads_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<quint16>>("acks");
        QTest::newRow("empty") << qint64(0) << QList<quint16>{0, 1};
        QTest::newRow("100") << qint64(100) << QList<quint16>{0, 1};
        QTest::newRow("511") << qint64(511) << QList<quint16>{0, 1};
        QTest::newRow("512") << qint64(512) << QList<quint16>{0, 1, 2};
        QTest::newRow("612") << qint64(612) << QList<quint16>{0, 1, 2};
        QTest::newRow("1000") << qint64(1000) << QList<quint16>{0, 1, 2};
        QTest::newRow("1024") << qint64(1024) << QList<quint16>{0, 1, 2, 3};
    }
    void uploads()
    {
        QFETCH(qint64, size);
        QFETCH(QList<quint16>, acks);
        TableBench bench;
        QByteArray payload(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            payload[i] = char(i * 13 + i / 512);
        QCOMPARE(bench.upload(QStringLiteral("new.bin"), payload), acks);
        QCOMPARE(bench.contents(QStringLiteral("new.bin")), payload);
        QCOMPARE(bench.entries(), QStringList{QStringLiteral("new.bin")});
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(lastResult(bench), TransferResult::Completed);
        // The last ACK is never resent by itself; nine ticks on, a repeat of the last block finds
        // nothing to answer it.
        QVERIFY(bench.ticks(12).isEmpty());
        const quint16 last = acks.last();
        QVERIFY(bench.feed(packet::data(last, payload.right(size % 512))).isEmpty());
        QCOMPARE(bench.contents(QStringLiteral("new.bin")), payload);
    }

    void blockNumbersWrapInBothDirections()
    {
        // 65536 full blocks and a short one: block 65535 is followed by 0, then 1.
        const qint64 size = 65536LL * 512 + 100;
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("big.bin"), size);
        QList<QByteArray> packets;
        QCOMPARE(bench.download(QStringLiteral("big.bin"), 1000, &packets), file);
        QCOMPARE(packets.size(), 65537);
        QCOMPARE(packet::block(packets[65534]), quint16(65535));
        QCOMPARE(packet::block(packets[65535]), quint16(0));
        QCOMPARE(packet::block(packets[65536]), quint16(1));
        QCOMPARE(bench.linksInUse(), 0);

        QFile::remove(bench.path(QStringLiteral("big.bin")));
        const QList<quint16> acks = bench.upload(QStringLiteral("big.bin"), file);
        QCOMPARE(acks.size(), 65538); // ACK 0 and one per block
        QCOMPARE(acks[65535], quint16(65535));
        QCOMPARE(acks[65536], quint16(0));
        QCOMPARE(acks[65537], quint16(1));
        QVERIFY(bench.contents(QStringLiteral("big.bin")) == file);
    }

    void resendsOnTicksThreeSixNineThenDrops()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 1000);
        const QByteArray first = bench.feed(packet::rrq("fw.bin"))[0].bytes;
        QList<int> resentOn;
        for (int tick = 1; tick <= 12; ++tick) {
            const QList<Sent> sent = bench.tick();
            for (const Sent &one : sent) {
                QCOMPARE(one.bytes, first); // an exact copy, to the same peer
                QCOMPARE(one.address, TableBench::client);
                QCOMPARE(one.port, quint16(1000));
                resentOn.append(tick);
            }
            if (tick == 8) {
                QCOMPARE(bench.linksInUse(), 1);
                QCOMPARE(bench.openFiles(), 1); // half the file is still to come
            }
        }
        QCOMPARE(resentOn, (QList<int>{3, 6, 9}));
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(lastResult(bench), TransferResult::NoAnswer);
        QVERIFY(bench.feed(packet::ack(1)).isEmpty()); // too late: no link
    }

    void anAnswerRestartsTheCount()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 2000);
        bench.feed(packet::rrq("fw.bin"));
        QCOMPARE(bench.ticks(6).size(), 2);
        const QByteArray second = bench.feed(packet::ack(1))[0].bytes;
        QVERIFY(bench.ticks(2).isEmpty());
        QCOMPARE(bytesOf(bench.tick()), QList<QByteArray>{second});
        // An answer within two ticks: never repeated.
        bench.feed(packet::ack(2));
        QVERIFY(bench.ticks(2).isEmpty());
        bench.feed(packet::ack(3));
        QCOMPARE(bench.ticks(12).size(), 3); // the last block waits for ACK 4 in vain
        QCOMPARE(bench.linksInUse(), 0);
    }

    void lostFinalAckOfAReadEndsAfterThreeRepeats()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 100);
        const QByteArray only = bench.feed(packet::rrq("fw.bin"))[0].bytes;
        QCOMPARE(bench.openFiles(), 0); // closed with the short block
        QCOMPARE(bytesOf(bench.ticks(9)), (QList<QByteArray>{only, only, only}));
        QCOMPARE(bench.linksInUse(), 0);
    }

    void vanishedUploaderLeavesNothingBehind()
    {
        TableBench bench;
        bench.feed(packet::wrq("new.bin"));
        bench.feed(packet::data(1, QByteArray(512, 'x')));
        QCOMPARE(bench.openFiles(), 1);
        QVERIFY(!QFile::exists(bench.path(QStringLiteral("new.bin"))));
        const QList<Sent> resent = bench.ticks(9);
        QCOMPARE(bytesOf(resent), (QList<QByteArray>(3, packet::ack(1))));
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.entries(), QStringList());
        QCOMPARE(lastResult(bench), TransferResult::NoAnswer);
        // The name is free again.
        QCOMPARE(bytesOf(bench.feed(packet::wrq("new.bin"))), QList<QByteArray>{packet::ack(0)});
    }

    void repeatsAreIgnoredAndWrittenOnce()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 1500);
        bench.feed(packet::rrq("fw.bin"), 1000);
        bench.feed(packet::ack(1), 1000);
        bench.tick();
        QVERIFY(bench.feed(packet::ack(1), 1000).isEmpty()); // an older ACK: no answer...
        QCOMPARE(bench.ticks(2).size(), 1);                  // ...and the count ran on

        bench.feed(packet::wrq("new.bin"), 2000);
        bench.feed(packet::data(1, QByteArray(512, 'a')), 2000);
        QVERIFY(bench.feed(packet::data(1, QByteArray(512, 'b')), 2000).isEmpty());
        QVERIFY(bench.feed(packet::data(3, QByteArray(10, 'c')), 2000).isEmpty()); // out of order
        bench.feed(packet::data(2, QByteArray(10, 'd')), 2000);
        QCOMPARE(bench.contents(QStringLiteral("new.bin")), QByteArray(512, 'a') + QByteArray(10, 'd'));
    }

    void strangersAndWrongDirectionsGetNothing()
    {
        TableBench bench;
        const QByteArray served = bench.addFile(QStringLiteral("fw.bin"), 2000);
        bench.feed(packet::rrq("fw.bin"), 1000);
        bench.feed(packet::wrq("new.bin"), 2000);
        const QHostAddress other(QStringLiteral("10.0.0.8"));
        QVERIFY(bench.feed(packet::ack(1), 1001).isEmpty());        // right address, other port
        QVERIFY(bench.feed(packet::ack(1), 1000, other).isEmpty()); // right port, other address
        QVERIFY(bench.feed(packet::data(1, "x"), 2001).isEmpty());
        // DATA on a read link would write into the file being served; ACK on a write link would
        // read back the file being written.
        QVERIFY(bench.feed(packet::data(2, "overwrite"), 1000).isEmpty());
        QVERIFY(bench.feed(packet::ack(0), 2000).isEmpty());
        QCOMPARE(bench.contents(QStringLiteral("fw.bin")), served);
        QCOMPARE(bench.linksInUse(), 2);
        // Both links still run: the read link answers its ACK, the write link its DATA.
        QCOMPARE(packet::block(bench.feed(packet::ack(1), 1000)[0].bytes), quint16(2));
        QCOMPARE(bytesOf(bench.feed(packet::data(1, "done"), 2000)), QList<QByteArray>{packet::ack(1)});
    }

    void sixthRequestGetsMaxLinked()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 5000);
        bench.addFile(QStringLiteral("old.bin"), 10);
        for (quint16 port = 1001; port <= 1005; ++port)
            QCOMPARE(bench.feed(packet::rrq("fw.bin"), port).size(), 1);
        QCOMPARE(bytesOf(bench.feed(packet::rrq("fw.bin"), 1006)), QList<QByteArray>{maxLinked});
        QCOMPARE(bytesOf(bench.feed(packet::wrq("free.bin"), 1006)), QList<QByteArray>{maxLinked});
        // The refusals that need no link come first.
        QCOMPARE(bytesOf(bench.feed(packet::wrq("old.bin"), 1006)), QList<QByteArray>{fileAlreadyExist});
        QCOMPARE(bytesOf(bench.feed(packet::rrq("none.bin"), 1006)), QList<QByteArray>{fileNotFound});
        QCOMPARE(bench.linksInUse(), 5);
        for (int number = 1; number <= 5; ++number)
            QCOMPARE(bench.table().entry(number).link.peer_port, quint16(1000 + number));
        QVERIFY(!QFile::exists(bench.path(QStringLiteral("free.bin"))));
    }

    void refusedNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("backslash") << QByteArray("..\\outside.bin");
        QTest::newRow("slash") << QByteArray("../outside.bin");
        QTest::newRow("absolute") << QByteArray("/etc/passwd");
        QTest::newRow("drive") << QByteArray("c:outside.bin");
        QTest::newRow("dots") << QByteArray("..");
        QTest::newRow("dots inside") << QByteArray("a..b");
        QTest::newRow("sub folder") << QByteArray("sub/fw.bin");
        QTest::newRow("not UTF-8") << QByteArray("fw\xff.bin");
    }
    void refusedNames()
    {
        QFETCH(QByteArray, name);
        TableBench bench;
        QDir(bench.folder()).mkdir(QStringLiteral("sub"));
        bench.addFile(QStringLiteral("sub/fw.bin"), 10);
        QCOMPARE(bytesOf(bench.feed(packet::rrq(name))), QList<QByteArray>{fileNotFound});
        QCOMPARE(bytesOf(bench.feed(packet::wrq(name))), QList<QByteArray>{fileNotFound});
        QCOMPARE(bench.linksInUse(), 0);
        QVERIFY(bench.events.isEmpty());
        QCOMPARE(bench.entries(), QStringList{QStringLiteral("sub")});
        QVERIFY(!QFile::exists(bench.folder() + QStringLiteral("/../outside.bin")));
    }

    void missingFilesAndFoldersAreNotFound()
    {
        TableBench bench;
        QDir(bench.folder()).mkdir(QStringLiteral("sub"));
        QCOMPARE(bytesOf(bench.feed(packet::rrq("none.bin"))), QList<QByteArray>{fileNotFound});
        QCOMPARE(bytesOf(bench.feed(packet::rrq("sub"))), QList<QByteArray>{fileNotFound});
        QCOMPARE(bytesOf(bench.feed(packet::rrq(""))), QList<QByteArray>{fileNotFound});
        QCOMPARE(bench.linksInUse(), 0);
    }

    void existingOrArrivingNamesAreNotOverwritten()
    {
        TableBench bench;
        const QByteArray old = bench.addFile(QStringLiteral("old.bin"), 700);
        QCOMPARE(bytesOf(bench.feed(packet::wrq("old.bin"))), QList<QByteArray>{fileAlreadyExist});
        QCOMPARE(bench.contents(QStringLiteral("old.bin")), old);
        bench.feed(packet::wrq("new.bin"), 1000);
        QCOMPARE(bytesOf(bench.feed(packet::wrq("new.bin"), 2000)), QList<QByteArray>{fileAlreadyExist});
        QCOMPARE(bytesOf(bench.feed(packet::rrq("new.bin"), 2000)), QList<QByteArray>{fileNotFound});
        QCOMPARE(bench.linksInUse(), 1);
        // Neither a folder nor the served folder itself (an empty name) becomes a file.
        QVERIFY(QDir(bench.folder()).mkdir(QStringLiteral("sub")));
        const QByteArray accessViolation = packet::error(2, "access violation");
        QCOMPARE(bytesOf(bench.feed(packet::wrq("sub"), 3000)), QList<QByteArray>{accessViolation});
        QCOMPARE(bytesOf(bench.feed(packet::wrq(""), 3000)), QList<QByteArray>{accessViolation});
        QCOMPARE(bench.linksInUse(), 1);
        QVERIFY(QFileInfo(bench.path(QStringLiteral("sub"))).isDir());
    }

    void otherOpcodesAreWrongOperations_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("0") << QByteArray("\x00\x00", 2);
        QTest::newRow("5, a client's ERROR") << packet::error(0, "cancelled");
        QTest::newRow("6, an option ack") << QByteArray("\x00\x06"
                                                        "blksize\0"
                                                        "512\0",
                                                        14);
        QTest::newRow("65535") << QByteArray("\xff\xff\x00\x01", 4);
    }
    void otherOpcodesAreWrongOperations()
    {
        QFETCH(QByteArray, datagram);
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 1000);
        bench.feed(packet::rrq("fw.bin"));
        const QList<Sent> sent = bench.feed(datagram);
        QCOMPARE(bytesOf(sent), QList<QByteArray>{wrongOperation});
        QCOMPARE(sent[0].port, quint16(1000));
        QCOMPARE(bench.linksInUse(), 1); // not even an ERROR ends a link
    }

    void malformedDatagramsAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("\x00", 1);
        QTest::newRow("ACK without block") << QByteArray("\x00\x04\x00", 3);
        QTest::newRow("DATA without block") << QByteArray("\x00\x03\x00", 3);
        QTest::newRow("DATA of 513 bytes") << packet::data(1, QByteArray(513, 'x'));
        QTest::newRow("RRQ of 517 bytes") << packet::rrq(QByteArray(509, 'n'));
    }
    void malformedDatagramsAreIgnored()
    {
        QFETCH(QByteArray, datagram);
        TableBench bench;
        bench.feed(packet::wrq("new.bin"));
        QVERIFY(bench.feed(datagram).isEmpty());
        QCOMPARE(bench.linksInUse(), 1);
        QCOMPARE(bench.table().entry(1).link.offset, qint64(0));
    }

    void twoRequestsFromOnePeerMakeTwoLinks()
    {
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 1500);
        const QByteArray first = bench.feed(packet::rrq("fw.bin"))[0].bytes;
        // Past its first answer: the same request again is no repeat of it.
        bench.feed(packet::ack(1));
        bench.feed(packet::rrq("fw.bin"));
        QCOMPARE(bench.linksInUse(), 2);
        // Every ACK goes to the lower-numbered link; the other repeats its block 1 and expires.
        QList<QByteArray> resentByLinkTwo;
        for (int tick = 1; tick <= 9; ++tick) {
            for (const Sent &one : bench.tick())
                resentByLinkTwo.append(one.bytes);
            if (tick == 1)
                bench.feed(packet::ack(2));
            if (tick == 2)
                bench.feed(packet::ack(3));
        }
        QCOMPARE(resentByLinkTwo, (QList<QByteArray>{first, first, first}));
        QCOMPARE(bench.linksInUse(), 0);
    }

    void restartEndsEveryLink()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 5000);
        bench.feed(packet::rrq("fw.bin"), 1000);
        bench.feed(packet::wrq("new.bin"), 2000);
        bench.feed(packet::data(1, QByteArray(512, 'x')), 2000);
        bench.restart();
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.entries(), QStringList{QStringLiteral("fw.bin")});
        QCOMPARE(lastResult(bench), TransferResult::Restarted);
        QVERIFY(bench.ticks(9).isEmpty());
    }

    void progressEveryStep()
    {
        TableBench bench;
        const qint64 size = 3 * TransferTable::progressStep + 10;
        bench.addFile(QStringLiteral("fw.bin"), size);
        bench.download(QStringLiteral("fw.bin"));
        QList<qint64> progress;
        for (const TransferTable::Event &event : bench.events) {
            if (event.kind == Kind::Progress)
                progress.append(event.transfer.bytes);
        }
        const qint64 step = TransferTable::progressStep;
        QCOMPARE(progress, (QList<qint64>{step, 2 * step, 3 * step}));
        QCOMPARE(bench.events.last().transfer.percent(), 100);
    }
};

QTEST_GUILESS_MAIN(TestTransferTable)
#include "tst_transfertable.moc"
