// SPDX-License-Identifier: MIT
// The log written at close: its exact bytes, the time stamp's form, the retry after a failed
// write, and where it goes when the program's directory cannot take it.
#include "workflow/ConsoleCapture.h"
#include "workflow/UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {

// Both close times carry an explicit UTC zone, so their stamps are fixed whatever zone
// initTestCase gives the process; the second is 51 s after the first.
const QDateTime firstClose(QDate(2026, 12, 15), QTime(13, 5, 9), QTimeZone::utc());
const QDateTime secondClose(QDate(2026, 12, 15), QTime(13, 6, 0), QTimeZone::utc());

// The expected bytes are built with the same one-argument call as the code under test, so the file
// tests pass under any machine locale.
QByteArray stamp(const QDateTime &when)
{
    return UpdateLog::closeTimeStamp(when);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as a marker that no expected log equals, so QCOMPARE
    // shows it plainly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Each slot with a _data partner is run once per row that the partner adds.
class TestUpdateLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void timeStampFollowsTheLocale_data();
    void timeStampFollowsTheLocale();
    void zoneFieldsLeaveTheTimeFormat_data();
    void zoneFieldsLeaveTheTimeFormat();
    void fileHoldsTheCaptureAndTheStamp_data();
    void fileHoldsTheCaptureAndTheStamp();
    void aFailedWriteIsRetriedWithAnotherStamp();
    void fallsBackWhenTheProgramDirectoryRefuses();
    void failsOnlyWhenNoDirectoryTakesIt();
    void anInstalledProgramLogsToTheUsersFolder_data();
    void anInstalledProgramLogsToTheUsersFolder();
};

// The machine's zone must not show in the stamp; a zone other than UTC shows it if it does.
void TestUpdateLog::initTestCase()
{
    qputenv("TZ", "America/New_York");
    // tzset makes the C runtime reread TZ in this running process; setting the variable alone can
    // leave the zone read at start in use.
    tzset();
}

void TestUpdateLog::timeStampFollowsTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("expected");
    // The long time without the zone name, whatever zone the machine is set to (see initTestCase).
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QByteArray("15.12.26 13:05:09");
    // 13:05:09 UTC stays 1:05 PM; had the stamp been converted to New York time (UTC−5 in
    // December), it would read 8:05:09.
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                << QByteArray("12/15/26 1:05:09 PM");
}

void TestUpdateLog::zoneFieldsLeaveTheTimeFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // Removing a zone field also removes the one space that joined it to the rest, so no space is
    // left at either end.
    QTest::newRow("zone last") << "HH:mm:ss t"
                               << "HH:mm:ss";
    QTest::newRow("zone after AP") << "h:mm:ss AP t"
                                   << "h:mm:ss AP";
    QTest::newRow("zone first") << "t HH:mm:ss"
                                << "HH:mm:ss";
    // Inside the format, only one of the two spaces around the field goes, leaving "HH:mm ss".
    QTest::newRow("zone inside") << "HH:mm t ss"
                                 << "HH:mm ss";
    // Text in single quotes is a literal in a Qt format, so the t in 'at' is not a zone field and
    // stays.
    QTest::newRow("quoted t stays") << "'at' HH:mm t"
                                    << "'at' HH:mm";
    QTest::newRow("no zone") << "HH:mm:ss"
                             << "HH:mm:ss";
    // A run of t letters is one field and goes as a whole.
    QTest::newRow("long zone field") << "HH:mm:ss tttt"
                                     << "HH:mm:ss";
}

void TestUpdateLog::zoneFieldsLeaveTheTimeFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(UpdateLog::withoutTimeZone(format), expected);
}

void TestUpdateLog::timeStampFollowsTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, expected);
    QCOMPARE(UpdateLog::closeTimeStamp(firstClose, locale), expected);
}

void TestUpdateLog::fileHoldsTheCaptureAndTheStamp_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("beforeStamp");
    QTest::addColumn<QByteArray>("afterStamp");
    // An empty capture gives just the stamp and a CR LF.
    QTest::newRow("empty capture") << QByteArray() << QByteArray() << QByteArray("\r\n");
    QTest::newRow("ends in CR LF") << QByteArray("boot\r\n") << QByteArray("BOOT\r\n") << QByteArray("\r\n");
    // A capture with no line end gets CR LF before the stamp and nothing after it.
    QTest::newRow("open line") << QByteArray("boot") << QByteArray("BOOT\r\n") << QByteArray();
    // Bytes are written as they are: no encoding, no byte-order mark, lone CRs kept.
    QTest::newRow("8-bit and lone CR") << QByteArray("a\xe9\x80\rb\r\n") << QByteArray("A\xe9\x80\rB\r\n")
                                       << QByteArray("\r\n");
}

void TestUpdateLog::fileHoldsTheCaptureAndTheStamp()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, beforeStamp);
    QFETCH(QByteArray, afterStamp);
    QTemporaryDir dir;
    // Starts with no log, so the file written below is the only older one.
    QFile::remove(dir.filePath(UpdateLog::fileName));
    {
        // An older log is replaced, not appended to.
        QFile old(dir.filePath(UpdateLog::fileName));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older log that must go\r\n");
    }
    ConsoleCapture capture;
    capture.append(received);
    const auto result = UpdateLog::saveAtClose(capture, {dir.path()}, firstClose);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The expected bytes show the capture in capitals, the stamp after it, and nothing of the
    // older log.
    QCOMPARE(readAll(dir.filePath(UpdateLog::fileName)), beforeStamp + stamp(firstClose) + afterStamp);
}

void TestUpdateLog::aFailedWriteIsRetriedWithAnotherStamp()
{
    QTemporaryDir dir;
    // A directory in the log's place makes the write fail, even for root.
    QVERIFY(QDir(dir.path()).mkdir(UpdateLog::fileName));
    ConsoleCapture capture;
    capture.append("Starting kernel ...");

    const auto failed = UpdateLog::saveAtClose(capture, {dir.path()}, firstClose);
    QVERIFY(!failed.ok);
    // The error names the log's path in native separators.
    QVERIFY2(failed.error.contains(QDir::toNativeSeparators(dir.filePath(UpdateLog::fileName))),
             qPrintable(failed.error));

    // With the blocker gone, the second save succeeds, and the log keeps the failed attempt's
    // stamp ahead of the new one.
    QVERIFY(QDir(dir.path()).rmdir(UpdateLog::fileName));
    const auto saved = UpdateLog::saveAtClose(capture, {dir.path()}, secondClose);
    QVERIFY2(saved.ok, qPrintable(saved.error));
    QCOMPARE(readAll(dir.filePath(UpdateLog::fileName)),
             "STARTING KERNEL ...\r\n" + stamp(firstClose) + "\r\n" + stamp(secondClose));
}

void TestUpdateLog::fallsBackWhenTheProgramDirectoryRefuses()
{
    QTemporaryDir dir;
    // A plain file called bin means that bin/modflash cannot be created as a directory, so the
    // first candidate refuses the log.
    QFile blocker(dir.filePath(QStringLiteral("bin")));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the program's directory should be
    blocker.close();
    const QString programDir = dir.filePath(QStringLiteral("bin/modflash"));
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    ConsoleCapture capture;
    const auto result = UpdateLog::saveAtClose(capture, {programDir, dataDir}, firstClose);
    QVERIFY2(result.ok, qPrintable(result.error));
    // result.path reports the directory that took the log, here the second candidate.
    QCOMPARE(result.path, QDir::toNativeSeparators(QDir(dataDir).filePath(UpdateLog::fileName)));
    QCOMPARE(readAll(result.path), stamp(firstClose) + "\r\n");
}

void TestUpdateLog::failsOnlyWhenNoDirectoryTakesIt()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ConsoleCapture capture;
    const auto result = UpdateLog::saveAtClose(
        capture, {dir.filePath(QStringLiteral("file/a")), dir.filePath(QStringLiteral("file/b"))}, firstClose);
    QVERIFY(!result.ok);
    // Either separator is accepted, because the error may give native paths; the error must name
    // both refused directories.
    QVERIFY(result.error.contains(QStringLiteral("file/a")) || result.error.contains(QStringLiteral("file\\a")));
    QVERIFY(result.error.contains(QStringLiteral("file/b")) || result.error.contains(QStringLiteral("file\\b")));
}

void TestUpdateLog::anInstalledProgramLogsToTheUsersFolder_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("programDirFirst");
    // The installed system folders, with or without a trailing slash, yield only the user's
    // folder. A build tree, or a folder whose path merely ends in usr/bin, yields the program's
    // folder first and the user's folder second.
    QTest::newRow("installed") << QStringLiteral("/usr/bin/") << false;
    QTest::newRow("installed locally") << QStringLiteral("/usr/local/bin") << false;
    QTest::newRow("system bin") << QStringLiteral("/bin") << false;
    QTest::newRow("a build tree") << QStringLiteral("/home/bench/modflash/build/") << true;
    QTest::newRow("a folder named like one") << QStringLiteral("/home/usr/bin") << true;
}

void TestUpdateLog::anInstalledProgramLogsToTheUsersFolder()
{
    QFETCH(QString, programDir);
    QFETCH(bool, programDirFirst);
    // Test mode points QStandardPaths at test locations, so the expected user folder is not the
    // real one.
    QStandardPaths::setTestModeEnabled(true);
    const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QStringList dirs = UpdateLog::candidateDirectories(programDir);
#ifdef Q_OS_WIN
    programDirFirst = true; // a Windows program's folder is the log's place, as it always was
#endif
    const QStringList expected = programDirFirst ? QStringList{programDir, userDir} : QStringList{userDir};
    QCOMPARE(dirs, expected);
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestUpdateLog)
#include "tst_updatelog.moc"
