// SPDX-License-Identifier: MIT
// `modflash scaler` as a production line runs it: the real program against the module simulator
// on a pseudo-terminal, in real time (each command waits about a second for the unit's replies).
#include "support/ProgramRun.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Outcome = ProgramOutcome;

// Runs the program under test with `arguments` through the shared runner.
Outcome runModflash(const QStringList &arguments)
{
    return runProgram(QStringLiteral(MODFLASH_PROGRAM), arguments);
}

} // namespace

class TestScalerCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandsAgainstTheUnit_data();
    void commandsAgainstTheUnit();
    void noAtTheConfirmationSendsNothing();
    void missingPortIsAnError();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();

private:
    bool startSim(const QStringList &extra);
    // The path the simulator is told, via --link, to make for its pseudo-terminal; `startSim`
    // waits for it to appear.
    QString tty() const { return m_dir.filePath(QStringLiteral("tty")); }
    QByteArray typed() const;

    QTemporaryDir m_dir;
    // Owned here: created by `startSim`, deleted and reset to null by `cleanup` after each test.
    QProcess *m_sim = nullptr;
};

// Runs before each test; the simulator needs a firmware file for --firmware, though these commands
// never use its content.
void TestScalerCommand::init()
{
    QVERIFY(m_dir.isValid());
    QFile firmware(m_dir.filePath(QStringLiteral("firmware.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write("unused by the scaler commands");
}

void TestScalerCommand::cleanup()
{
    // `terminate` gets five seconds before `kill`; the last wait makes sure the process has ended
    // before the object is deleted.
    if (m_sim) {
        m_sim->terminate();
        if (!m_sim->waitForFinished(5000))
            m_sim->kill();
        m_sim->waitForFinished();
        delete m_sim;
        m_sim = nullptr;
    }
    // The typed log is removed so that the next test's `typed()` sees only the bytes sent during
    // that test.
    QFile::remove(m_dir.filePath(QStringLiteral("typed")));
}

bool TestScalerCommand::startSim(const QStringList &extra)
{
    m_sim = new QProcess;
    // The simulator's standard error goes to the test's own, so its complaints show in the test
    // log.
    m_sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sim->start(QStringLiteral(MODULE_SIM_PROGRAM),
                 QStringList{QStringLiteral("--link"), tty(), QStringLiteral("--firmware"),
                             m_dir.filePath(QStringLiteral("firmware.bin")), QStringLiteral("--typed-log"),
                             m_dir.filePath(QStringLiteral("typed"))}
                     + extra);
    if (!m_sim->waitForStarted())
        return false;
    // Polls every 20 ms for up to 10 s; `qWait` keeps events flowing while it waits. The result is
    // whether the link appeared in time.
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(tty()) && waited.elapsed() < 10000)
        QTest::qWait(20);
    return QFileInfo::exists(tty());
}

QByteArray TestScalerCommand::typed() const
{
    QFile log(m_dir.filePath(QStringLiteral("typed")));
    // A log that cannot be opened reads as empty, the same as one with no bytes in it.
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void TestScalerCommand::commandsAgainstTheUnit_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines");
    // The exact bytes the simulator logged as received, in the order sent.
    QTest::addColumn<QByteArray>("typed");

    const QStringList none;
    QTest::newRow("versions") << none << QStringList{"versions"} << 0
                              << QStringList{"input 1: 1.00", "input 2: 1.01", "input 3: 1.02", "input 4: 1.03"}
                              << QByteArray("dg 19 0\r\n");
    // A silent input shows FAIL in its place and makes the status 1, while the other three still
    // report their versions.
    QTest::newRow("versions, input 3 silent")
        << QStringList{"--scaler-silent", "3"} << QStringList{"versions"} << 1
        << QStringList{"input 1: 1.00", "input 2: 1.01", "input 3: FAIL", "input 4: 1.03"} << QByteArray("dg 19 0\r\n");
    // The reset command is followed by the same poll that `versions` sends, and each input reports
    // OK once it answers it.
    QTest::newRow("reset, every input back at the first poll")
        << none << QStringList{"reset"} << 0
        << QStringList{"input 1: Resetting...", "input 4: Resetting...", "input 1: OK", "input 4: OK"}
        << QByteArray("dg 13 0\r\ndg 19 0\r\n");
    QTest::newRow("adc 2") << none << QStringList{"adc", "2", "--yes"} << 0 << QStringList{"input 2: OK"}
                           << QByteArray("dg 14 2\r\n");
    // --scaler-silent takes a comma list; input 2 is silent too, but adc addresses input 4 alone,
    // so only its line is checked.
    QTest::newRow("adc 4, input 4 silent") << QStringList{"--scaler-silent", "2,4"} << QStringList{"adc", "4", "--yes"}
                                           << 1 << QStringList{"input 4: FAIL"} << QByteArray("dg 14 4\r\n");
    // The update sends four lines before the poll that confirms the input is back.
    QTest::newRow("update 1, back at the first poll")
        << none << QStringList{"update", "1", "--yes"} << 0 << QStringList{"input 1: Updating...", "input 1: OK"}
        << QByteArray("POFF\r\nPF\r\nPON\r\nPN\r\ndg 19 0\r\n");
}

void TestScalerCommand::commandsAgainstTheUnit()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, typed);

    QVERIFY(startSim(simArguments));
    const Outcome outcome = runModflash(QStringList{"scaler"} + command + QStringList{"--port", tty()});
    QCOMPARE(outcome.status, status);
    const QStringList printed = outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each search starts just past the previous match, so the expected lines must appear in the
    // order given, with other lines allowed between them: for reset, "input 1: OK" must come after
    // "input 4: Resetting...".
    qsizetype from = 0;
    for (const QString &line : lines) {
        // In the order given: the outcomes appear as they become final.
        const qsizetype at = printed.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("no \"%1\" in order in:\n%2").arg(line, outcome.out)));
        from = at + 1;
    }
    if (status == 0)
        QVERIFY2(!outcome.out.contains(QLatin1String("FAIL")), qPrintable(outcome.out));
    // `this->` picks the member function, because the fetched local `typed` hides its name.
    QCOMPARE(this->typed(), typed);
}

void TestScalerCommand::noAtTheConfirmationSendsNothing()
{
    QVERIFY(startSim({}));
    // Without --yes the program must stop at the confirmation with status 1, and the empty log
    // shows that not a byte reached the unit.
    const Outcome outcome = runModflash({"scaler", "adc", "1", "--port", tty()});
    QCOMPARE(outcome.status, 1);
    QVERIFY2(outcome.err.contains(QLatin1String("not confirmed")), qPrintable(outcome.err));
    QVERIFY2(!outcome.out.contains(QLatin1String("input 1:")), qPrintable(outcome.out));
    QCOMPARE(typed(), QByteArray());
}

void TestScalerCommand::missingPortIsAnError()
{
    // A path under the temporary directory that is never created.
    const Outcome outcome = runModflash({"scaler", "versions", "--port", m_dir.filePath(QStringLiteral("nothing"))});
    QCOMPARE(outcome.status, 1);
    QVERIFY2(outcome.err.contains(QLatin1String("cannot open the serial port")), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TestScalerCommand::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("adc 0") << QStringList{"adc", "0", "--port", "/dev/null"} << "must be 1 to 4";
    QTest::newRow("update 5") << QStringList{"update", "5", "--port", "/dev/null"} << "must be 1 to 4";
    QTest::newRow("adc without N") << QStringList{"adc", "--port", "/dev/null"} << "must be 1 to 4";
    QTest::newRow("adc x") << QStringList{"adc", "x", "--port", "/dev/null"} << "must be 1 to 4";
    QTest::newRow("unknown command") << QStringList{"flash", "--port", "/dev/null"} << "name a command";
    QTest::newRow("no command") << QStringList{"--port", "/dev/null"} << "name a command";
    QTest::newRow("extra word") << QStringList{"versions", "2", "--port", "/dev/null"} << "unexpected argument";
    QTest::newRow("no port") << QStringList{"versions"} << "--port DEV";
}

// Each of these is refused as a usage error with status 2, before /dev/null is ever used as a
// port.
void TestScalerCommand::badArgumentsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Outcome outcome = runModflash(QStringList{"scaler"} + arguments);
    QCOMPARE(outcome.status, 2);
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
}

QTEST_GUILESS_MAIN(TestScalerCommand)
#include "tst_scalercommand.moc"
