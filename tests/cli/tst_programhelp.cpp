// SPDX-License-Identifier: MIT
// The program's help and version as they are read over ssh or by help2man: no display, plain
// text on standard output, exit status 0; and the one line that says what to do without one.
#include "support/ProgramRun.h"

#include <QProcess>
#include <QTest>

namespace {

using Outcome = ProgramOutcome;

// Binds the shared runner to the program under test, so each test here names only the arguments it
// passes.
ProgramOutcome runWithoutDisplay(const QStringList &arguments)
{
    return ::runWithoutDisplay(QStringLiteral(MODFLASH_PROGRAM), arguments);
}

// The column where the summaries of "  name  summary" lines begin; -1 when they are ragged.
int summaryColumn(const QStringList &lines)
{
    int column = -1;
    for (const QString &line : lines) {
        const qsizetype nameEnd = line.indexOf(u' ', 2);
        qsizetype start = nameEnd;
        while (start < line.size() && line[start] == u' ')
            ++start;
        if (column >= 0 && column != start)
            return -1;
        column = int(start);
    }
    return column;
}

// Collects the lines after the first one that starts with `heading`, up to the first line not
// indented by two spaces; the heading itself is never included, because the append is tested
// before `inside` is set. With no such heading the list is empty.
QStringList commandLines(const QString &text, const QString &heading)
{
    const QStringList lines = text.split(u'\n');
    QStringList found;
    bool inside = false;
    for (const QString &line : lines) {
        if (inside && !line.startsWith(QLatin1String("  ")))
            break;
        if (inside)
            found.append(line);
        if (line.startsWith(heading))
            inside = true;
    }
    return found;
}

} // namespace

class TestProgramHelp : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersionWithoutADisplay_data();
    void helpAndVersionWithoutADisplay();
    void commandListsAreAligned();
    void windowWithoutADisplaySaysWhatToDo();
};

void TestProgramHelp::helpAndVersionWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start"); // how stdout begins
    // A piece of text that must appear anywhere in standard output; the version rows ask for
    // nothing beyond how it starts.
    QTest::addColumn<QString>("within");
    QTest::newRow("help") << QStringList{"--help"} << "Usage: modflash [options]"
                          << "\nCommands:\n  check ";
    QTest::newRow("version") << QStringList{"--version"} << "modflash "
                             << "";
    QTest::newRow("update --help") << QStringList{"update", "--help"} << "Usage: modflash update [options]"
                                   << "--firmware <FILE>";
    QTest::newRow("scaler --help") << QStringList{"scaler", "--help"} << "Usage: modflash scaler [options]"
                                   << "--port <DEV>";
    QTest::newRow("check --help") << QStringList{"check", "--help"} << "Usage: modflash check [options]"
                                  << "--local-address <A>";
    // A subcommand must answer --version too, with the same plain start as the program's own.
    QTest::newRow("serve --version") << QStringList{"serve", "--version"} << "modflash "
                                     << "";
}

void TestProgramHelp::helpAndVersionWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    QFETCH(QString, within);
    const Outcome outcome = runWithoutDisplay(arguments);
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.isEmpty(), qPrintable(outcome.err));
    QVERIFY2(outcome.out.startsWith(start), qPrintable(outcome.out));
    QVERIFY2(outcome.out.contains(within), qPrintable(outcome.out));
    // The last line must end with a newline, so text piped to another tool ends cleanly.
    QVERIFY(outcome.out.endsWith(u'\n'));
}

void TestProgramHelp::commandListsAreAligned()
{
    const Outcome help = runWithoutDisplay({"--help"});
    const QStringList listed = commandLines(help.out, "Commands:");
    // The list must hold at least six commands, and `summaryColumn` returns -1 when it is ragged,
    // so this fails on uneven alignment.
    QVERIFY2(listed.size() >= 6, qPrintable(help.out));
    QVERIFY2(summaryColumn(listed) > 0, qPrintable(help.out));

    // An unknown command exits with 2, writes nothing to standard output, and must offer on
    // standard error the same command lines as the help, compared line for line.
    const Outcome unknown = runWithoutDisplay({"flash-everything"});
    QCOMPARE(unknown.status, 2);
    QVERIFY(unknown.out.isEmpty());
    const QStringList offered = commandLines(unknown.err, "modflash: unknown command 'flash-everything'");
    QCOMPARE(offered, listed);
}

void TestProgramHelp::windowWithoutADisplaySaysWhatToDo()
{
    // With no arguments, and so no command, the program would open its window; without a display
    // it must exit with 1 and print one line on standard error that names both the command-line
    // route and `make run`.
    const Outcome outcome = runWithoutDisplay({});
    QCOMPARE(outcome.status, 1);
    QVERIFY(outcome.out.isEmpty());
    const QStringList lines = outcome.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("no display") && lines[0].contains("check, update") && lines[0].contains("make run"),
             qPrintable(outcome.err));
}

QTEST_GUILESS_MAIN(TestProgramHelp)
#include "tst_programhelp.moc"
