// SPDX-License-Identifier: MIT
// The options of RFC 2347 in the transfer table, in virtual time: what a request gets granted
// (wrong and out-of-range values as a table), whole transfers both ways at negotiated sizes,
// the OACK's resends, windows (rolled back, lost, acknowledged twice), the timeout option's
// resend period, the client's ERROR 8, and the size checks that follow the block size.
#include "TableBench.h"
#include "tftp/TftpPacket.h"

#include <QTest>

using tftp::TransferResult;
using tftp::TransferTable;
using Kind = tftp::TransferTable::EventKind;

namespace {

// A request with options: pairs of name and value, each written as given.
QByteArray request(quint16 opcode, const QByteArray &name, const QList<QByteArray> &options)
{
    QByteArray bytes = opcode == 1 ? packet::rrq(name) : packet::wrq(name);
    for (const QByteArray &part : options)
        bytes += part + '\0';
    return bytes;
}

QByteArray rrq(const QByteArray &name, const QList<QByteArray> &options)
{
    return request(1, name, options);
}

QByteArray wrq(const QByteArray &name, const QList<QByteArray> &options)
{
    return request(2, name, options);
}

QByteArray oack(const QList<QByteArray> &options)
{
    QByteArray bytes("\0\6", 2);
    for (const QByteArray &part : options)
        bytes += part + '\0';
    return bytes;
}

QList<quint16> blocksOf(const QList<Sent> &sent)
{
    QList<quint16> blocks;
    for (const Sent &one : sent)
        blocks.append(packet::opcode(one.bytes) == 3 ? packet::block(one.bytes) : quint16(0xFFFF));
    return blocks;
}

QList<quint16> range(int from, int to)
{
    QList<quint16> blocks;
    for (int block = from; block <= to; ++block)
        blocks.append(quint16(block));
    return blocks;
}

const QByteArray diskFull = packet::error(3, "disk full or allocation exceeded");

// A download with options as a client without losses makes it: ACK 0 for the OACK, then an ACK
// for the last block of each window. The data; every DATA packet's length goes to `lengths`.
QByteArray download(TableBench &bench, const QList<QByteArray> &options, int blockSize, int window,
                    QList<int> *lengths = nullptr)
{
    QList<Sent> sent = bench.feed(rrq("fw.bin", options));
    if (sent.size() != 1 || packet::opcode(sent[0].bytes) != 6)
        return "(no OACK)";
    sent = bench.feed(packet::ack(0));
    QByteArray received;
    while (!sent.isEmpty()) {
        if (sent.size() > window)
            return "(window too large)";
        bool last = false;
        for (const Sent &one : sent) {
            if (packet::opcode(one.bytes) != 3)
                return "(not DATA)";
            if (lengths)
                lengths->append(int(one.bytes.size()));
            received += one.bytes.mid(4);
            last = one.bytes.size() < 4 + blockSize;
        }
        sent = bench.feed(packet::ack(packet::block(sent.last().bytes)));
        if (last)
            break;
    }
    return received;
}

} // namespace

class TestTftpOptions : public QObject
{
    Q_OBJECT
private slots:
    // What a read request for a 3000-byte file gets first: an OACK of what is granted, or,
    // when nothing is, DATA 1 of 512 bytes exactly as without options.
    void granted_data()
    {
        QTest::addColumn<QList<QByteArray>>("asked");
        QTest::addColumn<QList<QByteArray>>("granted"); // empty: no OACK
        using L = QList<QByteArray>;
        QTest::newRow("blksize 1024") << L{"blksize", "1024"} << L{"blksize", "1024"};
        QTest::newRow("blksize 8, the least") << L{"blksize", "8"} << L{"blksize", "8"};
        QTest::newRow("blksize above the cap") << L{"blksize", "9000"} << L{"blksize", "1468"};
        QTest::newRow("blksize above RFC 2348's range") << L{"blksize", "70000"} << L{"blksize", "1468"};
        QTest::newRow("blksize in capitals") << L{"BlkSize", "1024"} << L{"blksize", "1024"};
        QTest::newRow("blksize 7") << L{"blksize", "7"} << L{};
        QTest::newRow("blksize 0") << L{"blksize", "0"} << L{};
        QTest::newRow("blksize negative") << L{"blksize", "-1024"} << L{};
        QTest::newRow("blksize with a sign") << L{"blksize", "+1024"} << L{};
        QTest::newRow("blksize in hex") << L{"blksize", "0x400"} << L{};
        QTest::newRow("blksize with a space") << L{"blksize", " 1024"} << L{};
        QTest::newRow("blksize empty") << L{"blksize", ""} << L{};
        QTest::newRow("blksize huge") << L{"blksize", "123456789012345678901234567890"} << L{};
        QTest::newRow("timeout 5") << L{"timeout", "5"} << L{"timeout", "5"};
        QTest::newRow("timeout 0") << L{"timeout", "0"} << L{};
        QTest::newRow("timeout 256") << L{"timeout", "256"} << L{};
        QTest::newRow("tsize 0") << L{"tsize", "0"} << L{"tsize", "3000"};
        QTest::newRow("tsize any number") << L{"tsize", "77"} << L{"tsize", "3000"};
        QTest::newRow("tsize not a number") << L{"tsize", "x"} << L{};
        QTest::newRow("windowsize 8") << L{"windowsize", "8"} << L{"windowsize", "8"};
        QTest::newRow("windowsize above the cap") << L{"windowsize", "1000"} << L{"windowsize", "64"};
        QTest::newRow("windowsize 0") << L{"windowsize", "0"} << L{};
        QTest::newRow("windowsize 65536") << L{"windowsize", "65536"} << L{};
        QTest::newRow("unknown options only") << L{"multicast", "", "rollover", "0"} << L{};
        QTest::newRow("unknown beside known")
            << L{"multicast", "", "blksize", "1024", "utimeout", "500"} << L{"blksize", "1024"};
        QTest::newRow("the first of two counts") << L{"blksize", "1024", "blksize", "512"} << L{"blksize", "1024"};
        QTest::newRow("a wrong one beside good ones") << L{"blksize", "abc", "timeout", "2"} << L{"timeout", "2"};
        QTest::newRow("all four, in the client's order")
            << L{"tsize", "0", "windowsize", "8", "blksize", "1468", "timeout", "5"}
            << L{"tsize", "3000", "windowsize", "8", "blksize", "1468", "timeout", "5"};
    }
    void granted()
    {
        QFETCH(QList<QByteArray>, asked);
        QFETCH(QList<QByteArray>, granted);
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 3000);
        const QList<Sent> sent = bench.feed(rrq("fw.bin", asked));
        QCOMPARE(sent.size(), 1);
        if (granted.isEmpty())
            QCOMPARE(sent[0].bytes, packet::data(1, file.first(512)));
        else
            QCOMPARE(sent[0].bytes, oack(granted));
    }

    // curl turns down an OACK with "tsize 0": an empty file's size is not told.
    void emptyFileHasNoSizeToTell()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("empty.bin"), 0);
        QCOMPARE(bytesOf(bench.feed(rrq("empty.bin", {"tsize", "0"}))), QList<QByteArray>{packet::data(1, {})});
        QCOMPARE(bytesOf(bench.feed(rrq("empty.bin", {"tsize", "0", "blksize", "1024"}), 2000)),
                 QList<QByteArray>{oack({"blksize", "1024"})});
    }

    void optionWithoutItsValueIsLeftOut()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 100);
        // The request ends inside the value: "timeout" has no terminating zero.
        const QByteArray bytes = rrq("fw.bin", {"blksize", "1024"})
                                 + QByteArray("timeout\0"
                                              "5",
                                              9);
        QCOMPARE(bytesOf(bench.feed(bytes)), QList<QByteArray>{oack({"blksize", "1024"})});
    }

    void switchedOffServesAsWithoutOptions()
    {
        tftp::OptionSettings off;
        off.negotiate = false;
        TableBench bench(off);
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 1000);
        QCOMPARE(bytesOf(bench.feed(rrq("fw.bin", {"blksize", "1024", "tsize", "0"}))),
                 QList<QByteArray>{packet::data(1, file.first(512))});
        QCOMPARE(bytesOf(bench.feed(wrq("up.bin", {"blksize", "1024"}), 2000)), QList<QByteArray>{packet::ack(0)});
        // A block larger than 512 bytes is no DATA of that link.
        QVERIFY(bench.feed(packet::data(1, QByteArray(1024, 'x')), 2000).isEmpty());
    }

    void capIsASetting()
    {
        tftp::OptionSettings settings;
        settings.maxBlockSize = 512;
        TableBench bench(settings);
        bench.addFile(QStringLiteral("fw.bin"), 100);
        QCOMPARE(bytesOf(bench.feed(rrq("fw.bin", {"blksize", "1468"}))), QList<QByteArray>{oack({"blksize", "512"})});
    }

    // Whole transfers at negotiated sizes: sizes 0, one block, exactly n blocks, n and a bit.
    void negotiatedSizes_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("window");
        QTest::addColumn<qint64>("size");
        for (int blockSize : {8, 1024, 1468}) {
            for (int window : {1, 4}) {
                for (qint64 size : {qint64(0), qint64(blockSize - 1), qint64(blockSize), qint64(7 * blockSize),
                                    qint64(7 * blockSize + 3)}) {
                    QTest::addRow("blksize %d, window %d, %lld bytes", blockSize, window, size)
                        << blockSize << window << size;
                }
            }
        }
    }
    void negotiatedSizes()
    {
        QFETCH(int, blockSize);
        QFETCH(int, window);
        QFETCH(qint64, size);
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), size);
        const QList<QByteArray> options{"blksize", QByteArray::number(blockSize), "windowsize",
                                        QByteArray::number(window)};
        QList<int> lengths;
        QCOMPARE(download(bench, options, blockSize, window, &lengths), file);
        QCOMPARE(lengths.size(), int(size / blockSize + 1));
        QCOMPARE(lengths.last(), int(4 + size % blockSize));
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Completed);
        QCOMPARE(bench.events.last().transfer.bytes, size);

        // The same bytes back as an upload, acknowledged once per window and at the end.
        QList<Sent> sent = bench.feed(wrq("up.bin", options), 2000);
        QCOMPARE(bytesOf(sent), QList<QByteArray>{oack(options)});
        QList<quint16> acks;
        quint16 block = 0;
        for (qint64 at = 0; at <= size; at += blockSize) {
            block = tftp::NextBlock(block);
            sent = bench.feed(packet::data(block, file.mid(at, blockSize)), 2000);
            for (const Sent &one : sent) {
                QCOMPARE(packet::opcode(one.bytes), quint16(4));
                acks.append(packet::block(one.bytes));
            }
        }
        QList<quint16> expected;
        for (int n = window; n < block; n += window)
            expected.append(quint16(n));
        if (expected.isEmpty() || expected.last() != block)
            expected.append(block);
        QCOMPARE(acks, expected);
        QCOMPARE(bench.contents(QStringLiteral("up.bin")), file);
        QCOMPARE(bench.linksInUse(), 0);
    }

    // 8-byte blocks: past 65535 blocks within half a MiB, both ways.
    void blockNumbersWrapAtNegotiatedSize()
    {
        TableBench bench;
        const qint64 size = 65536LL * 8 + 100;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), size);
        QCOMPARE(download(bench, {"blksize", "8", "windowsize", "16"}, 8, 16), file);

        QCOMPARE(packet::opcode(bench.feed(wrq("up.bin", {"blksize", "8"}), 2000).value(0).bytes), quint16(6));
        quint16 block = 0;
        for (qint64 at = 0; at <= size; at += 8) {
            block = tftp::NextBlock(block);
            const QList<Sent> sent = bench.feed(packet::data(block, file.mid(at, 8)), 2000);
            QCOMPARE(bytesOf(sent), QList<QByteArray>{packet::ack(block)});
        }
        QCOMPARE(bench.contents(QStringLiteral("up.bin")), file);
    }

    // The OACK goes out again like DATA until its answer, on the link's own period.
    void optionAckIsResent_data()
    {
        QTest::addColumn<quint16>("opcode");
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<int>("period");
        QTest::newRow("read") << quint16(1) << QList<QByteArray>{"blksize", "1024"} << 3;
        QTest::newRow("write") << quint16(2) << QList<QByteArray>{"blksize", "1024"} << 3;
        QTest::newRow("read, timeout 1") << quint16(1) << QList<QByteArray>{"timeout", "1"} << 1;
        QTest::newRow("write, timeout 5") << quint16(2) << QList<QByteArray>{"timeout", "5"} << 5;
    }
    void optionAckIsResent()
    {
        QFETCH(quint16, opcode);
        QFETCH(QList<QByteArray>, options);
        QFETCH(int, period);
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 2000);
        const QByteArray name = opcode == 1 ? "fw.bin" : "up.bin";
        const QByteArray sentFirst = bench.feed(request(opcode, name, options)).value(0).bytes;
        QCOMPARE(sentFirst, oack(options));
        // Three resends, one every period, and the drop with the third.
        for (int tick = 1; tick <= 3 * period; ++tick) {
            const QList<QByteArray> sent = bytesOf(bench.tick());
            QCOMPARE(sent, tick % period == 0 ? QList<QByteArray>{sentFirst} : QList<QByteArray>{});
        }
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::NoAnswer);
        QCOMPARE(bench.entries(), QStringList{"fw.bin"}); // no half upload left behind
    }

    void optionAckEndsWithItsAnswer()
    {
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 2000);
        bench.feed(rrq("fw.bin", {"blksize", "1024"}));
        QVERIFY(bench.feed(packet::ack(1)).isEmpty()); // not the answer to an OACK
        QVERIFY(bench.tick().isEmpty());
        QCOMPARE(bytesOf(bench.feed(packet::ack(0))), QList<QByteArray>{packet::data(1, file.first(1024))});
        QVERIFY(bench.feed(packet::ack(0)).isEmpty()); // a repeat
        QCOMPARE(bytesOf(bench.ticks(3)), QList<QByteArray>{packet::data(1, file.first(1024))});

        bench.feed(wrq("up.bin", {"blksize", "1024"}), 2000);
        QCOMPARE(bytesOf(bench.feed(packet::data(1, QByteArray(1024, 'a')), 2000)), QList<QByteArray>{packet::ack(1)});
        QCOMPARE(bytesOf(bench.ticks(3)), (QList<QByteArray>{packet::data(1, file.first(1024)), packet::ack(1)}));
    }

    void clientTurnsDownTheOptions()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 2000);
        bench.feed(rrq("fw.bin", {"blksize", "1024"}));
        bench.feed(wrq("up.bin", {"blksize", "1024"}), 2000);
        QCOMPARE(bench.linksInUse(), 2);
        QVERIFY(bench.feed(packet::error(8, "no thanks")).isEmpty());
        QVERIFY(bench.feed(packet::error(8, "no thanks"), 2000).isEmpty());
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.entries(), QStringList{"fw.bin"});
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Declined);
        QVERIFY(bench.ticks(9).isEmpty());

        // Once the options are taken, an ERROR 8 is an ERROR like any other: no link ends.
        bench.feed(rrq("fw.bin", {"blksize", "1024"}));
        bench.feed(packet::ack(0));
        QCOMPARE(bytesOf(bench.feed(packet::error(8, "late"))), QList<QByteArray>{packet::error(0, "wrong operation")});
        QCOMPARE(bench.linksInUse(), 1);
    }

    // RFC 7440: W blocks, then the ACK of the last; an ACK inside the window resends from the
    // block after it; a repeated ACK sends nothing; a lost window goes again on the tick.
    void windows()
    {
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), 10 * 512 + 10);
        bench.feed(rrq("fw.bin", {"windowsize", "4"}));
        QCOMPARE(blocksOf(bench.feed(packet::ack(0))), range(1, 4));
        QCOMPARE(blocksOf(bench.feed(packet::ack(2))), range(3, 6)); // 3 and 4 were lost
        QVERIFY(bench.feed(packet::ack(2)).isEmpty());               // the same ACK again
        QVERIFY(bench.feed(packet::ack(1)).isEmpty());               // an older one
        QVERIFY(bench.feed(packet::ack(9)).isEmpty());               // never sent
        const QList<Sent> window = bench.feed(packet::ack(6));
        QCOMPARE(blocksOf(window), range(7, 10));
        // The whole window lost: resent as it was, on the tick.
        QVERIFY(bench.ticks(2).isEmpty());
        QCOMPARE(bytesOf(bench.tick()), bytesOf(window));
        QCOMPARE(blocksOf(bench.feed(packet::ack(10))), QList<quint16>{11});
        QCOMPARE(bench.openFiles(), 0); // the last block is out
        QVERIFY(bench.feed(packet::ack(10)).isEmpty());
        QVERIFY(bench.feed(packet::ack(11)).isEmpty());
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Completed);
        QCOMPARE(bench.events.last().transfer.bytes, 10 * 512 + 10);
    }

    void windowRollbackAtTheEnd()
    {
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 5 * 512);
        bench.feed(rrq("fw.bin", {"windowsize", "8"}));
        QCOMPARE(blocksOf(bench.feed(packet::ack(0))), range(1, 6)); // 6 is the empty last block
        QCOMPARE(bench.openFiles(), 0);
        const QList<Sent> again = bench.feed(packet::ack(3));
        QCOMPARE(bytesOf(again), (QList<QByteArray>{packet::data(4, file.mid(3 * 512, 512)),
                                                    packet::data(5, file.mid(4 * 512, 512)), packet::data(6, {})}));
        QVERIFY(bench.feed(packet::ack(6)).isEmpty());
        QCOMPARE(bench.linksInUse(), 0);
    }

    // Uploads in windows: one ACK per gap in the numbers, not one per block after it.
    void uploadWindowGap()
    {
        TableBench bench;
        bench.feed(wrq("up.bin", {"windowsize", "4"}), 2000);
        const QByteArray block(512, 'b');
        QVERIFY(bench.feed(packet::data(1, block), 2000).isEmpty());
        QVERIFY(bench.feed(packet::data(2, block), 2000).isEmpty());
        QCOMPARE(bytesOf(bench.feed(packet::data(4, block), 2000)), QList<QByteArray>{packet::ack(2)}); // 3 lost
        QVERIFY(bench.feed(packet::data(5, block), 2000).isEmpty());
        QVERIFY(bench.feed(packet::data(2, block), 2000).isEmpty()); // a repeat
        QVERIFY(bench.feed(packet::data(3, block), 2000).isEmpty());
        QVERIFY(bench.feed(packet::data(4, block), 2000).isEmpty());
        QVERIFY(bench.feed(packet::data(5, block), 2000).isEmpty());
        QCOMPARE(bytesOf(bench.feed(packet::data(6, block), 2000)), QList<QByteArray>{packet::ack(6)});
        // Silence inside a window: the tick acknowledges the last block in order.
        bench.feed(packet::data(7, block), 2000);
        QCOMPARE(bytesOf(bench.ticks(3)), QList<QByteArray>{packet::ack(7)});
        QCOMPARE(bytesOf(bench.ticks(3)), QList<QByteArray>{packet::ack(7)});
        QCOMPARE(bytesOf(bench.feed(packet::data(8, "end"), 2000)), QList<QByteArray>{packet::ack(8)});
        QCOMPARE(bench.contents(QStringLiteral("up.bin")), block.repeated(7) + "end");
    }

    // DATA longer than the link's block is not its DATA; as long, it is a full block.
    void sizeChecksFollowTheBlockSize()
    {
        TableBench bench;
        bench.feed(wrq("up.bin", {"blksize", "600"}), 2000);
        QVERIFY(bench.feed(packet::data(1, QByteArray(601, 'x')), 2000).isEmpty());
        QCOMPARE(bytesOf(bench.feed(packet::data(1, QByteArray(600, 'x')), 2000)), QList<QByteArray>{packet::ack(1)});
        QCOMPARE(bench.linksInUse(), 1); // 600 bytes is a full block here
        // Larger than the cap allows any link: not even looked at.
        QVERIFY(bench.feed(packet::data(2, QByteArray(1469, 'x')), 2000).isEmpty());
        QCOMPARE(bytesOf(bench.feed(packet::data(2, QByteArray(599, 'x')), 2000)), QList<QByteArray>{packet::ack(2)});
        QCOMPARE(bench.contents(QStringLiteral("up.bin")).size(), 1199);
        QCOMPARE(bench.linksInUse(), 0);
    }

    void uploadSizeMustFit()
    {
        TableBench bench;
        QCOMPARE(bytesOf(bench.feed(wrq("big.bin", {"tsize", "900000000000000000"}), 2000)),
                 QList<QByteArray>{diskFull});
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bytesOf(bench.feed(wrq("up.bin", {"tsize", "3"}), 2000)), QList<QByteArray>{oack({"tsize", "3"})});
        QCOMPARE(bytesOf(bench.feed(packet::data(1, "abc"), 2000)), QList<QByteArray>{packet::ack(1)});
        QCOMPARE(bench.contents(QStringLiteral("up.bin")), QByteArray("abc"));
    }

    // Progress counts bytes, whatever the block size.
    void progressCountsBytes()
    {
        TableBench bench;
        const qint64 size = 300 * 1000;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), size);
        QCOMPARE(download(bench, {"blksize", "1468", "windowsize", "8"}, 1468, 8), file);
        QList<qint64> moved;
        for (const TransferTable::Event &event : bench.events) {
            if (event.kind == Kind::Progress)
                moved.append(event.transfer.bytes);
        }
        QCOMPARE(moved.size(), int(size / TransferTable::progressStep));
        for (int i = 0; i < moved.size(); ++i) {
            QVERIFY(moved[i] >= (i + 1) * TransferTable::progressStep);
            QVERIFY(moved[i] < (i + 1) * TransferTable::progressStep + 8 * 1468);
        }
        QCOMPARE(bench.events.last().transfer.bytes, size);
        QCOMPARE(bench.events.last().transfer.percent(), 100);
    }
};

QTEST_GUILESS_MAIN(TestTftpOptions)
#include "tst_tftpoptions.moc"
