// SPDX-License-Identifier: MIT
// `modflash serve` as a user runs it: one line per transfer begun and ended, a clean stop on
// Ctrl-C or SIGTERM, options granted unless switched off, and clear words when it cannot serve.
#include "ClientRun.h"
#include "RawPeer.h"
#include "TableBench.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

namespace {

// `modflash serve` as a child process.
class Serve
{
public:
    explicit Serve(const QStringList &arguments)
    {
        // The program comes from MODFLASH_PROGRAM; the given arguments follow "serve".
        m_process.start(QStringLiteral(MODFLASH_PROGRAM), QStringList{"serve"} + arguments);
    }
    ~Serve()
    {
        // A server still running is killed and given up to 5 seconds to end, so it does not
        // outlive the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The port from the "serving ... on UDP port N" line, or 0 when it did not come.
    quint16 waitUntilServing()
    {
        // MultilineOption lets ^ and $ match at each line of the accumulated output; the digits
        // are captured as the port.
        static const QRegularExpression serving(QStringLiteral("^serving .* on UDP port (\\d+); Ctrl-C stops$"),
                                                QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        // Standard output is read on each look; the wait ends at a match, when the server exits,
        // or after 10 s. Its result is unused because the match decides.
        [[maybe_unused]] const bool ended = QTest::qWaitFor(
            [&] {
                m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
                match = serving.match(m_out);
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            10000);
        // 0 when the server exited or timed out before it printed the line.
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    // Sent straight to the child's pid, so SIGINT acts as Ctrl-C would.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    bool waitForEnd()
    {
        if (m_process.state() != QProcess::NotRunning) {
            QSignalSpy ended(&m_process, &QProcess::finished);
            // Waits up to 10 s; the output is read afterwards so nothing printed at exit is lost.
            ended.wait(10000);
        }
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        // False on a crash, a kill or a timeout, so exitCode() is meaningful when this is true.
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return m_process.exitCode(); }
    // SkipEmptyParts drops the empty piece after the trailing newline.
    QStringList lines() const { return m_out.split(u'\n', Qt::SkipEmptyParts); }
    QString err() const { return m_err; }

private:
    QProcess m_process;
    QString m_out;
    QString m_err;
};

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestServeCommand : public QObject
{
    Q_OBJECT
private slots:
    // A request asking for blksize gets an OACK, or with --no-options plain DATA 1.
    void optionsUnlessSwitchedOff_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("granted");
        QTest::newRow("default") << QStringList{} << true;
        QTest::newRow("--no-options") << QStringList{"--no-options"} << false;
    }
    void optionsUnlessSwitchedOff()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, granted);
        QTemporaryDir config; // no settings of the user's
        // The environment is inherited by the child, so the server reads settings only from this
        // empty folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QTemporaryDir served;
        const QByteArray file(1000, 'f');
        QVERIFY(writeAll(served.filePath(QStringLiteral("fw.bin")), file));
        // Port 0 asks for a free port, which is learned from the "serving" line.
        Serve serve(QStringList{served.path(), QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        const quint16 port = serve.waitUntilServing();
        QVERIFY(port != 0);
        RawPeer peer;
        // The explicit length 13 ("blksize" 7, zero, "1024" 4, zero) keeps the embedded zero
        // bytes.
        peer.send(packet::rrq("fw.bin")
                      + QByteArray("blksize\0"
                                   "1024\0",
                                   13),
                  port);
        QVERIFY(peer.waitFor(1));
        // Granted: an OACK, opcode 6 and the option echoed, 2 + 13 = 15 bytes. Refused: DATA block
        // 1 with the first 512 of the 1000 bytes.
        QCOMPARE(peer.received[0].bytes, granted ? QByteArray("\0\6"
                                                              "blksize\0"
                                                              "1024\0",
                                                              15)
                                                 : packet::data(1, file.first(512)));
    }

    void servesAndTellsEachTransfer_data()
    {
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void servesAndTellsEachTransfer()
    {
        QFETCH(int, stopSignal);
        QTemporaryDir served;
        QTemporaryDir local;
        QVERIFY(writeAll(served.filePath(QStringLiteral("fw.bin")), QByteArray(1000, 'f')));
        QVERIFY(writeAll(local.filePath(QStringLiteral("up.bin")), QByteArray(70000, 'u')));
        Serve serve({served.path(), QStringLiteral("--port"), QStringLiteral("0")});
        const quint16 port = serve.waitUntilServing();
        QVERIFY(port != 0);

        const QString fw = QStringLiteral("fw.bin");
        // Each client is waited on before the next starts, so their begun and ended lines come in
        // a known order.
        ClientRun get(clients::get(Client::TftpHpa, port, fw, local.filePath(fw)));
        QVERIFY(get.wait());
        ClientRun put(clients::put(Client::Atftp, port, local.filePath(QStringLiteral("up.bin")), "new.bin"));
        QVERIFY(put.wait());
        ClientRun missing(clients::get(Client::Busybox, port, "none.bin", local.filePath(QStringLiteral("x"))));
        QVERIFY(missing.wait());

        serve.signal(stopSignal);
        QVERIFY(serve.waitForEnd());
        QCOMPARE(serve.exitCode(), 0);
        const QStringList lines = serve.lines();
        // The "serving" line, four lines for the download and the upload, and "stopped"; the
        // request for a missing file adds no line.
        QCOMPARE(lines.size(), 6);
        const QStringList told{
            "begun PEER read \"fw.bin\", 1000 bytes",
            "ended PEER read \"fw.bin\", 1000 bytes: completed",
            "begun PEER write \"new.bin\"",
            "ended PEER write \"new.bin\", 70000 bytes: completed",
        };
        for (int i = 0; i < told.size(); ++i) {
            const QString pattern = QRegularExpression::escape(told[i]).replace("PEER", R"(127\.0\.0\.1:\d+)");
            // i + 1 skips the "serving" line at index 0.
            const QString &line = lines[i + 1];
            QVERIFY2(QRegularExpression(u'^' + pattern + u'$').match(line).hasMatch(), qPrintable(line));
        }
        QCOMPARE(lines[5], QStringLiteral("stopped"));
    }

    void portInUseSaysSoAndWhatToDo()
    {
        // The socket holds a free IPv4 port that the server is then told to use, so its bind
        // fails.
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
        QTemporaryDir served;
        Serve serve({served.path(), QStringLiteral("--port"), QString::number(holder.localPort())});
        QVERIFY(serve.waitForEnd());
        // Status 1 when it cannot serve; the argument errors below give 2.
        QCOMPARE(serve.exitCode(), 1);
        QVERIFY2(serve.err().contains(QStringLiteral("Could not bind socket. Address and port are already in use.")),
                 qPrintable(serve.err()));
        QVERIFY2(serve.err().contains(QStringLiteral("Another program holds UDP port %1").arg(holder.localPort())),
                 qPrintable(serve.err()));
    }

    void badArgumentsAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("no folder") << QStringList{} << 2 << "name one folder";
        QTest::newRow("two folders") << QStringList{"/tmp", "/var"} << 2 << "name one folder";
        QTest::newRow("port not a number") << QStringList{"/tmp", "--port", "tftp"} << 2 << "--port takes a number";
        // 70000 is above the largest UDP port, 65535.
        QTest::newRow("port too large") << QStringList{"/tmp", "--port", "70000"} << 2 << "--port takes a number";
        // A missing folder is refused with status 1, like a port in use, not the 2 of argument
        // errors.
        QTest::newRow("missing folder") << QStringList{"/nonexistent/firmware", "--port", "0"} << 1
                                        << "does not exist: /nonexistent/firmware";
    }
    void badArgumentsAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        Serve serve(arguments);
        // No wait for the "serving" line: each of these ends without serving.
        QVERIFY(serve.waitForEnd());
        QCOMPARE(serve.exitCode(), status);
        QVERIFY2(serve.err().contains(says), qPrintable(serve.err()));
    }
};

// A core application without GUI gives the event loop that the relays, spies and qWaitFor calls
// need.
QTEST_GUILESS_MAIN(TestServeCommand)
#include "tst_servecommand.moc"
