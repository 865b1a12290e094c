// SPDX-License-Identifier: MIT
// TftpServer over a real UDP socket on loopback: one port for everything, what start and stop
// do to the socket and the table, the tick source, failed sends reported without a pile of
// boxes, and handlers that restart the server from inside its own signals.
#include "RawPeer.h"
#include "TableBench.h"
#include "base/QtClock.h"
#include "support/FakeMessageBoxes.h"
#include "tftp/TftpServer.h"
#include "workflow/ResendFailureBoxes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace std::chrono_literals;
using tftp::Transfer;
using tftp::TransferResult;

namespace {

// A server on a free loopback port, ticked by the test, serving a temporary folder.
struct Served
{
    QTemporaryDir dir;
    QtClock clock;
    // Ticks::Caller means time moves only when the test calls tick(); the constructor below
    // chooses the mode that is actually used.
    TftpServer server{clock, TftpServer::Ticks::Caller};
    FakeMessageBoxes boxes;
    // Members are built in declaration order, so clock, server and boxes already exist when
    // failureBoxes is given server and boxes. Moving this line above them would hand it objects
    // that are not yet built.
    ResendFailureBoxes failureBoxes{server, boxes};
    // Copies of what transferBegun, transferEnded and sendFailed emitted, in the order they were
    // emitted; the constructor connects them.
    QList<Transfer> begun;
    QList<Transfer> ended;
    QStringList failures;

    explicit Served(TftpServer::Ticks ticks = TftpServer::Ticks::Caller) : server(clock, ticks)
    {
        // Port 0 lets the system pick a free port. Tests read the real port back from tftp_port()
        // after start.
        server.setPort(0);
        QObject::connect(&server, &TftpServer::transferBegun, [this](const Transfer &t) { begun.append(t); });
        QObject::connect(&server, &TftpServer::transferEnded, [this](const Transfer &t) { ended.append(t); });
        QObject::connect(&server, &TftpServer::sendFailed, [this](const QString &text) { failures.append(text); });
    }
    bool start()
    {
        // start reports failure as an error object; its text is logged so a failed test shows why.
        const auto error = server.start(dir.path());
        if (error)
            qWarning() << error->text();
        return !error && server.isRunning();
    }
    void addFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void ticks(int n)
    {
        // Each tick() is one step of the server's time: three of them bring a resend, and nine
        // drop a link that gets no answer.
        for (int i = 0; i < n; ++i)
            server.tick();
    }
};

bool portIsFree(quint16 port)
{
    QUdpSocket probe;
    // DontShareAddress makes the bind fail while any other socket holds the port, so success shows
    // that stop released it.
    return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

} // namespace

class TestTftpServer : public QObject
{
    Q_OBJECT
private slots:
    void everyPacketLeavesFromTheServerPort()
    {
        Served served;
        served.addFile(QStringLiteral("fw.bin"), QByteArray(1000, 'f'));
        QVERIFY(served.start());
        const quint16 port = served.server.tftp_port();
        RawPeer peer;
        peer.send(packet::rrq("fw.bin"), port);
        QVERIFY(peer.waitFor(1));
        // A 1000-byte file is sent as 516 bytes (4 header bytes plus 512), then 492 bytes (4 plus
        // the remaining 488).
        QCOMPARE(peer.received[0].bytes.size(), 516);
        served.ticks(3); // the resend
        QVERIFY(peer.waitFor(2));
        QCOMPARE(peer.received[1].bytes, peer.received[0].bytes);
        peer.send(packet::ack(1), port);
        QVERIFY(peer.waitFor(3));
        QCOMPARE(peer.received[2].bytes.size(), 492);
        for (const RawPeer::Received &one : peer.received)
            QCOMPARE(one.fromPort, port);
        peer.send(packet::ack(2), port);
        // The ACK reaches the server through the event loop, so the ended signal is waited for
        // instead of checked at once.
        QTRY_COMPARE(served.ended.size(), 1);
        QCOMPARE(served.ended[0].result, TransferResult::Completed);
        QCOMPARE(served.ended[0].bytes, qint64(1000));
        QCOMPARE(served.ended[0].peer, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(served.ended[0].port, peer.port());
        QCOMPARE(served.begun.size(), 1);
        QCOMPARE(served.begun[0].size, qint64(1000));
    }

    void stoppedServerSendsNothingButLinksExpire()
    {
        Served served;
        served.addFile(QStringLiteral("fw.bin"), QByteArray(1000, 'f'));
        QVERIFY(served.start());
        const quint16 port = served.server.tftp_port();
        RawPeer peer;
        peer.send(packet::rrq("fw.bin"), port);
        QVERIFY(peer.waitFor(1));
        served.server.stop();
        QVERIFY(!served.server.isRunning());
        QVERIFY(portIsFree(port));
        // After stop the link still ages: it survives eight ticks and the ninth drops it with
        // NoAnswer. No resend is attempted, so no failure is reported.
        served.ticks(8);
        QCOMPARE(served.server.transfers().size(), size_t(1));
        served.ticks(1);
        QCOMPARE(served.ended.size(), 1);
        QCOMPARE(served.ended[0].result, TransferResult::NoAnswer);
        QVERIFY(served.failures.isEmpty()); // not even tried
        // The wait gives a stray packet time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(peer.received.size(), 1);

        // Started again, on the same port, with a socket of its own.
        served.server.setPort(port);
        QVERIFY(served.start());
        QCOMPARE(served.server.tftp_port(), port);
        peer.send(packet::rrq("fw.bin"), port);
        QVERIFY(peer.waitFor(2));
    }

    void startingAgainEndsTheLinksItHeld()
    {
        Served served;
        served.addFile(QStringLiteral("fw.bin"), QByteArray(5000, 'f'));
        QVERIFY(served.start());
        const quint16 port = served.server.tftp_port();
        RawPeer peer;
        peer.send(packet::rrq("fw.bin"), port);
        peer.send(packet::wrq("new.bin"), port);
        QVERIFY(peer.waitFor(2));
        served.server.setPort(port);
        // Starting again ends both open links as Restarted. The unfinished upload leaves no
        // new.bin, and an ACK aimed at the old link gets no reply.
        QVERIFY(served.start());
        QCOMPARE(served.ended.size(), 2);
        QCOMPARE(served.ended[0].result, TransferResult::Restarted);
        QVERIFY(served.server.transfers().empty());
        QVERIFY(!QFile::exists(served.dir.filePath(QStringLiteral("new.bin"))));
        peer.send(packet::ack(1), port); // the old link is gone
        peer.send(packet::rrq("fw.bin"), port);
        QVERIFY(peer.waitFor(3));
        QCOMPARE(packet::block(peer.received[2].bytes), quint16(1));
        // Three transfers began in all, and the newest id is the first id plus 2: ids carry on
        // across the restart.
        QCOMPARE(served.begun.last().id, served.begun.first().id + 2); // ids never repeat
    }

    void portInUseIsReportedAndNothingRuns()
    {
        QUdpSocket holder;
        // Binding port 0 gets a free port from the system; the holder keeps it taken while the
        // server tries to bind it.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
        Served served;
        served.server.setPort(holder.localPort());
        const auto error = served.server.start(served.dir.path());
        QVERIFY(error);
        QCOMPARE(error->kind, tftp::ServerError::Kind::PortInUse);
        QVERIFY(
            error->text().startsWith(QStringLiteral("Could not bind socket. Address and port are already in use.")));
        QVERIFY(!served.server.isRunning());
    }

    void missingFolderIsReportedAndTheServerKeepsRunning()
    {
        Served served;
        QVERIFY(served.start());
        // A second start with a missing folder reports NoDirectory, and the server keeps running
        // on its old folder.
        const auto error = served.server.start(served.dir.filePath(QStringLiteral("none")));
        QVERIFY(error);
        QCOMPARE(error->kind, tftp::ServerError::Kind::NoDirectory);
        QVERIFY(error->text().contains(QStringLiteral("none")));
        QVERIFY(served.server.isRunning());
        QCOMPARE(served.server.serve_dir(), served.dir.path());
    }

    void ticksBeforeTheFirstStartDoNothing()
    {
        Served served;
        // Before the first start there are no links, so twenty ticks end nothing.
        served.ticks(20);
        QVERIFY(served.ended.isEmpty());
        QVERIFY(served.server.transfers().empty());
    }

    void ownTimerResendsAndDrops()
    {
        Served served(TftpServer::Ticks::Own);
        // In Own mode the server ticks itself, here every 20 ms.
        served.server.setTiming({20ms});
        served.addFile(QStringLiteral("fw.bin"), QByteArray(100, 'f'));
        QVERIFY(served.start());
        RawPeer peer;
        QElapsedTimer clock;
        clock.start();
        peer.send(packet::rrq("fw.bin"), served.server.tftp_port());
        QTRY_COMPARE(served.ended.size(), 1);
        // Nine ticks, the first of them up to one tick after the block: a second tick source
        // would end it sooner.
        QVERIFY2(clock.elapsed() >= 8 * 20, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(served.ended[0].result, TransferResult::NoAnswer);
        QTest::qWait(100);
        // The test waits 100 ms so that any late packets would be counted.
        QCOMPARE(peer.received.size(), 4); // the block and three repeats
    }

    void failedResendsShowOneBoxAndStopNothing()
    {
        Served served;
        served.boxes.autoClose = false;
        served.addFile(QStringLiteral("fw.bin"), QByteArray(1000, 'f'));
        QVERIFY(served.start());
        // Port 0 cannot be sent to: every packet of this link fails.
        served.server.handleDatagram(packet::rrq("fw.bin"), QHostAddress::LocalHost, 0);
        QCOMPARE(served.failures.size(), 1);
        QCOMPARE(served.boxes.shown.size(), 0); // a datagram's reply fails quietly
        RawPeer peer;
        peer.send(packet::rrq("fw.bin"), served.server.tftp_port());
        QVERIFY(peer.waitFor(1));
        for (int tick = 1; tick <= 9; ++tick) {
            served.server.tick();
            // The peer's link gets a resend on ticks 3, 6 and 9, so by tick 9 the peer has seen 1
            // + 9 / 3 = 4 packets.
            if (tick % 3 == 0)
                QVERIFY(peer.waitFor(1 + tick / 3)); // the other link's resend still went out
        }
        // The port-0 link fails on its three resends, giving 1 + 3 = 4 failures. Only one box is
        // shown, because the first box is still open (autoClose is off).
        QCOMPARE(served.failures.size(), 4);
        QCOMPARE(served.boxes.shown.size(), 1);
        QVERIFY(served.boxes.shown[0].text.contains(QStringLiteral("127.0.0.1:0")));
        // Dropped on the ninth tick although its resend failed.
        QCOMPARE(served.ended.size(), 2);
        QCOMPARE(served.ended[0].port, quint16(0));
        QCOMPARE(served.ended[0].result, TransferResult::NoAnswer);

        // Once the operator closed the box, the next failure may show one again.
        served.boxes.closeNext();
        // A new port-0 link fails again on its first resend, three ticks later, and with the
        // earlier box closed this failure shows a second box.
        served.server.handleDatagram(packet::rrq("fw.bin"), QHostAddress::LocalHost, 0);
        served.ticks(3);
        QCOMPARE(served.boxes.shown.size(), 2);
    }

    void handlersMayRestartOrStopTheServer()
    {
        Served served;
        served.addFile(QStringLiteral("fw.bin"), QByteArray(100, 'f'));
        QVERIFY(served.start());
        const quint16 port = served.server.tftp_port();
        // The handler restarts without passing a port, so the port is fixed first and the
        // restarted server listens where the peer keeps sending.
        served.server.setPort(port);
        int restarts = 0;
        QObject::connect(&served.server, &TftpServer::transferBegun, &served.server, [&] {
            // restarts limits the restart to the first transfer. The second request runs to its
            // end, and then the next handler stops the server.
            if (restarts++ == 0)
                QVERIFY(!served.server.start(served.dir.path()));
        });
        RawPeer peer;
        peer.send(packet::rrq("fw.bin"), port);
        QTRY_COMPARE(served.ended.size(), 1);
        QCOMPARE(served.ended[0].result, TransferResult::Restarted);

        QObject::connect(&served.server, &TftpServer::transferEnded, &served.server, [&] { served.server.stop(); });
        peer.send(packet::rrq("fw.bin"), port);
        QVERIFY(peer.waitFor(1));
        peer.send(packet::ack(1), port);
        QTRY_VERIFY(!served.server.isRunning());
        QCOMPARE(served.ended.last().result, TransferResult::Completed);
    }
};

QTEST_GUILESS_MAIN(TestTftpServer)
#include "tst_tftpserver.moc"
