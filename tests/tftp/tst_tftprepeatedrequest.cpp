// SPDX-License-Identifier: MIT
// A request the client sends again, in virtual time: when the first answer (DATA 1, ACK 0 or the
// OACK) is lost, the client repeats its request from the same port. That repeat gets the answer
// again and no link of its own; any other request (another port, file, direction or options, or
// a link already further on) is served or refused as it always was.
#include "TableBench.h"
#include "tftp/TftpPacket.h"

#include <QTest>

#include <utility>

using tftp::TransferResult;
using tftp::TransferTable;
using Kind = tftp::TransferTable::EventKind;

namespace {

const QByteArray fileAlreadyExist = packet::error(0, "file already exist");
const QByteArray fileNotFound = packet::error(1, "file not found");
const QByteArray maxLinked = packet::error(0, "max linked");

QByteArray request(quint16 opcode, const QByteArray &name, const QList<QByteArray> &options = {})
{
    QByteArray bytes = opcode == 1 ? packet::rrq(name) : packet::wrq(name);
    for (const QByteArray &part : options)
        bytes += part + '\0';
    return bytes;
}

int begun(const TableBench &bench)
{
    int count = 0;
    for (const TransferTable::Event &event : bench.events)
        count += event.kind == Kind::Begun ? 1 : 0;
    return count;
}

enum class Outcome {
    Again,   // the first answer again, no link opened
    OwnLink, // a link of its own, answered as on an empty table
    Exists,  // "file already exist"
    NotFound,
};

const QList<QByteArray> blksize{"blksize", "1024"};
const QList<QByteArray> sizes{"tsize", "0", "blksize", "1024", "windowsize", "4", "timeout", "2"};
constexpr qint64 fileSize = 3000;

// The client's answer to the first answer of `first`, as a client without losses sends it.
QByteArray answerTo(const QByteArray &first, const QByteArray &firstAnswer)
{
    if (packet::opcode(first) == 1)
        return packet::ack(packet::opcode(firstAnswer) == 6 ? 0 : 1);
    return packet::data(1, QByteArray(packet::opcode(firstAnswer) == 6 ? 1024 : 512, 'u'));
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestTftpRepeatedRequest : public QObject
{
    Q_OBJECT
private slots:
    // A request from 10.0.0.7:1000, maybe answered, then `repeat` from `from`:`port`.
    void repeatedRequest_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("answered"); // the client answered the first answer before
        QTest::addColumn<QByteArray>("repeat");
        QTest::addColumn<QString>("from");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("links"); // in use afterwards

        const QString client = TableBench::client.toString();
        const QByteArray rrq = request(1, "fw.bin");
        const QByteArray wrq = request(2, "up.bin");
        const QByteArray rrqOptions = request(1, "fw.bin", sizes);
        const QByteArray wrqOptions = request(2, "up.bin", blksize);
        const std::pair<const char *, QByteArray> requests[] = {
            {"RRQ", rrq}, {"RRQ with options", rrqOptions}, {"WRQ", wrq}, {"WRQ with options", wrqOptions}};
        for (const auto &[name, first] : requests) {
            // What any request but a repeat gets: a read its own link, a write of the same name a refusal.
            const bool read = packet::opcode(first) == 1;
            const Outcome otherwise = read ? Outcome::OwnLink : Outcome::Exists;
            const int links = read ? 2 : 1;
            QTest::addRow("%s, same port, first answer lost", name)
                << first << false << first << client << quint16(1000) << Outcome::Again << 1;
            QTest::addRow("%s, same port, first answer taken", name)
                << first << true << first << client << quint16(1000) << otherwise << links;
            QTest::addRow("%s, another port, first answer lost", name)
                << first << false << first << client << quint16(1001) << otherwise << links;
            QTest::addRow("%s, another port, first answer taken", name)
                << first << true << first << client << quint16(1001) << otherwise << links;
        }
        // Same port, first answer lost, but not the same request.
        QTest::newRow("RRQ, then one with options")
            << rrq << false << rrqOptions << client << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("RRQ with options, then one without")
            << rrqOptions << false << rrq << client << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("RRQ, then one with other options")
            << request(1, "fw.bin", {"blksize", "1024"}) << false << request(1, "fw.bin", {"blksize", "1468"}) << client
            << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("WRQ, then one with options")
            << wrq << false << wrqOptions << client << quint16(1000) << Outcome::Exists << 1;
        QTest::newRow("WRQ with options, then one without")
            << wrqOptions << false << wrq << client << quint16(1000) << Outcome::Exists << 1;
        QTest::newRow("RRQ, then another file")
            << rrq << false << request(1, "other.bin") << client << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("WRQ, then another file")
            << wrq << false << request(2, "new.bin") << client << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("RRQ, then a WRQ of its file")
            << rrq << false << request(2, "fw.bin") << client << quint16(1000) << Outcome::Exists << 1;
        QTest::newRow("WRQ, then an RRQ of its file")
            << wrq << false << request(1, "up.bin") << client << quint16(1000) << Outcome::NotFound << 1;
        QTest::newRow("RRQ, same port of another address")
            << rrq << false << rrq << QStringLiteral("10.0.0.8") << quint16(1000) << Outcome::OwnLink << 2;
        QTest::newRow("WRQ, same port of another address")
            << wrq << false << wrq << QStringLiteral("10.0.0.8") << quint16(1000) << Outcome::Exists << 1;
    }
    void repeatedRequest()
    {
        QFETCH(QByteArray, first);
        QFETCH(bool, answered);
        QFETCH(QByteArray, repeat);
        QFETCH(QString, from);
        QFETCH(quint16, port);
        QFETCH(Outcome, outcome);
        QFETCH(int, links);
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), fileSize);
        bench.addFile(QStringLiteral("other.bin"), fileSize);
        const QByteArray firstAnswer = bench.feed(first).value(0).bytes;
        if (answered)
            QVERIFY(!bench.feed(answerTo(first, firstAnswer)).isEmpty());
        const quint64 nextId = bench.table().nextId();

        const QList<Sent> sent = bench.feed(repeat, port, QHostAddress(from));
        switch (outcome) {
        case Outcome::Again:
            QCOMPARE(bytesOf(sent), QList<QByteArray>{firstAnswer});
            QCOMPARE(sent[0].port, quint16(1000));
            QCOMPARE(bench.table().nextId(), nextId);
            break;
        case Outcome::OwnLink: {
            // What the request gets on a table of its own, from its own link.
            TableBench alone;
            alone.addFile(QStringLiteral("fw.bin"), fileSize);
            alone.addFile(QStringLiteral("other.bin"), fileSize);
            QCOMPARE(bytesOf(sent), bytesOf(alone.feed(repeat)));
            QCOMPARE(bench.table().nextId(), nextId + 1);
            break;
        }
        case Outcome::Exists:
            QCOMPARE(bytesOf(sent), QList<QByteArray>{fileAlreadyExist});
            break;
        case Outcome::NotFound:
            QCOMPARE(bytesOf(sent), QList<QByteArray>{fileNotFound});
            break;
        }
        QCOMPARE(bench.linksInUse(), links);
        QCOMPARE(begun(bench), links);
        for (const TransferTable::Event &event : bench.events)
            QVERIFY(event.kind != Kind::Ended); // no link was given up
    }

    // After a repeat the transfer runs as without it, and the copy of the first answer the client
    // may also get draws no second packet.
    void transferGoesOnAfterARepeat_data()
    {
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::newRow("without options") << QList<QByteArray>{};
        QTest::newRow("blksize 1024") << blksize;
    }
    void transferGoesOnAfterARepeat()
    {
        QFETCH(QList<QByteArray>, options);
        const int block = options.isEmpty() ? 512 : 1024;
        TableBench bench;
        const QByteArray file = bench.addFile(QStringLiteral("fw.bin"), 2 * block + 10);

        // A download whose first answer was lost.
        const QByteArray first = bench.feed(request(1, "fw.bin", options)).value(0).bytes;
        QCOMPARE(bytesOf(bench.feed(request(1, "fw.bin", options))), QList<QByteArray>{first});
        QByteArray received;
        quint16 acked = options.isEmpty() ? 1 : 0;
        if (options.isEmpty())
            received += first.mid(4);
        for (;;) {
            const QList<Sent> sent = bench.feed(packet::ack(acked));
            QVERIFY(bench.feed(packet::ack(acked)).isEmpty()); // the second copy's answer
            if (sent.isEmpty())
                break;
            QCOMPARE(sent.size(), 1);
            received += sent[0].bytes.mid(4);
            acked = packet::block(sent[0].bytes);
        }
        QCOMPARE(received, file);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Completed);

        // An upload whose ACK 0 (or OACK) was lost, as busybox meets it.
        const QByteArray ack0 = bench.feed(request(2, "up.bin", options), 2000).value(0).bytes;
        QCOMPARE(bytesOf(bench.feed(request(2, "up.bin", options), 2000)), QList<QByteArray>{ack0});
        for (quint16 n = 1; n <= 3; ++n) {
            const QByteArray data = packet::data(n, file.mid((n - 1) * block, block));
            QCOMPARE(bytesOf(bench.feed(data, 2000)), QList<QByteArray>{packet::ack(n)});
        }
        QCOMPARE(bench.contents(QStringLiteral("up.bin")), file);
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::Completed);
        QCOMPARE(begun(bench), 2);
    }

    // A client that keeps repeating its request gets one answer between two ticks, and the link is
    // dropped when it would have been without the repeats.
    void repeatsKeepNoLinkAlive_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("period"); // of the tick's resends
        QTest::newRow("RRQ") << request(1, "fw.bin") << 3;
        QTest::newRow("RRQ with options") << request(1, "fw.bin", sizes) << 2;
        QTest::newRow("WRQ") << request(2, "up.bin") << 3;
        QTest::newRow("WRQ with options") << request(2, "up.bin", blksize) << 3;
    }
    void repeatsKeepNoLinkAlive()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, period);
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), fileSize);
        const QByteArray first = bench.feed(datagram).value(0).bytes;
        for (int tick = 0; tick < 3 * period; ++tick) {
            // Three repeats in each second: the first is answered, the others not.
            QCOMPARE(bytesOf(bench.feed(datagram)), QList<QByteArray>{first});
            QVERIFY(bench.feed(datagram).isEmpty());
            QVERIFY(bench.feed(datagram).isEmpty());
            QCOMPARE(bench.linksInUse(), 1);
            // The tick's resends come on their own schedule.
            const QList<QByteArray> resent = bytesOf(bench.tick());
            QCOMPARE(resent, (tick + 1) % period == 0 ? QList<QByteArray>{first} : QList<QByteArray>{});
        }
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.events.last().transfer.result, TransferResult::NoAnswer);
        QCOMPARE(bench.openFiles(), 0);
        QCOMPARE(bench.entries(), QStringList{"fw.bin"});
        // With the link gone the request is a new one.
        QCOMPARE(bytesOf(bench.feed(datagram)), QList<QByteArray>{first});
        QCOMPARE(bench.linksInUse(), 1);
        QCOMPARE(begun(bench), 2);
    }

    // With every link in use, a repeat still gets its answer, not "max linked".
    void repeatWhenEveryLinkIsInUse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("RRQ") << request(1, "fw.bin");
        QTest::newRow("RRQ with options") << request(1, "fw.bin", blksize);
        QTest::newRow("WRQ") << request(2, "up.bin");
        QTest::newRow("WRQ with options") << request(2, "up.bin", blksize);
    }
    void repeatWhenEveryLinkIsInUse()
    {
        QFETCH(QByteArray, datagram);
        TableBench bench;
        bench.addFile(QStringLiteral("fw.bin"), fileSize);
        for (quint16 port = 1001; port <= 1004; ++port)
            bench.feed(request(1, "fw.bin"), port);
        const QByteArray first = bench.feed(datagram, 1005).value(0).bytes;
        QCOMPARE(bench.linksInUse(), TransferTable::link_count);
        QCOMPARE(bytesOf(bench.feed(datagram, 1005)), QList<QByteArray>{first});
        QCOMPARE(bytesOf(bench.feed(datagram, 1006)),
                 QList<QByteArray>{packet::opcode(datagram) == 1 ? maxLinked : fileAlreadyExist});
        QCOMPARE(bench.linksInUse(), TransferTable::link_count);
    }
};

QTEST_GUILESS_MAIN(TestTftpRepeatedRequest)
#include "tst_tftprepeatedrequest.moc"
