// SPDX-License-Identifier: MIT
// `modflash update` with several ports, where it must refuse before any module is touched: too
// many ports, a port named twice, a port that cannot be opened among good ones, a missing
// firmware. Nothing here reaches the network: every case ends before the file server starts.
#include "support/ProgramRun.h"
#include "tools/pty/Pty.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

ProgramOutcome runUpdate(const QStringList &arguments)
{
    return runProgram(QStringLiteral(MODFLASH_PROGRAM), QStringList{QStringLiteral("update")} + arguments);
}

} // namespace

class TestUpdateCommand : public QObject
{
    Q_OBJECT
private slots:
    void refusedBeforeAnyModule_data();
    void refusedBeforeAnyModule();
};

void TestUpdateCommand::refusedBeforeAnyModule_data()
{
    QTest::addColumn<QStringList>("ports"); // "pty" is a working pseudo-terminal
    QTest::addColumn<bool>("firmwareThere");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said"); // on standard error, in this order
    QTest::newRow("six ports") << QStringList(6, QStringLiteral("pty")) << true << 2
                               << QStringList{"at most 5 ports at once, not 6"};
    QTest::newRow("a port named twice") << QStringList{"/dev/null", "/dev/null"} << true << 2
                                        << QStringList{"each port may be named once"};
    QTest::newRow("one of three cannot be opened") << QStringList{"pty", "/nonexistent/ttyUSB7", "pty"} << true << 1
                                                   << QStringList{"cannot open the serial port /nonexistent/ttyUSB7"};
    QTest::newRow("two cannot be opened, both named")
        << QStringList{"/nonexistent/ttyUSB7", "pty", "/nonexistent/ttyUSB8"} << true << 1
        << QStringList{"/nonexistent/ttyUSB7", "/nonexistent/ttyUSB8"};
    QTest::newRow("firmware missing") << QStringList{"pty", "pty"} << false << 1 << QStringList{};
}

void TestUpdateCommand::refusedBeforeAnyModule()
{
    QFETCH(QStringList, ports);
    QFETCH(bool, firmwareThere);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("fw.bin"));
    if (firmwareThere) {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("FIRMWARE");
    }
    std::vector<std::unique_ptr<Pty>> ptys;
    QStringList arguments;
    for (const QString &port : ports) {
        QString name = port;
        if (port == QLatin1String("pty")) {
            ptys.push_back(std::make_unique<Pty>());
            name = ptys.back()->portName();
        }
        arguments << QStringLiteral("--port") << name;
    }
    arguments << QStringLiteral("--firmware") << firmware << QStringLiteral("--records")
              << dir.filePath(QStringLiteral("records.jsonl"));

    const ProgramOutcome outcome = runUpdate(arguments);
    QCOMPARE(outcome.status, status);
    qsizetype from = 0;
    for (const QString &text : said) {
        from = outcome.err.indexOf(text, from);
        QVERIFY2(from >= 0, qPrintable(outcome.err));
    }
    // Nothing was served, and no module was typed to.
    QVERIFY2(!outcome.out.contains(QLatin1String("serving")), qPrintable(outcome.out));
    for (const auto &pty : ptys)
        QCOMPARE(pty->received(), QByteArray());
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("records.jsonl"))).size(), 0); // no record
}

QTEST_GUILESS_MAIN(TestUpdateCommand)
#include "tst_updatecommand.moc"
