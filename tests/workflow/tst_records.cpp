// SPDX-License-Identifier: MIT
// The records file and the console transcripts: the JSON line read back field by field, the
// firmware's digest, appends that never lose what was there, names that stay in their folder,
// and a writer killed mid-way that leaves whole lines and every chunk it had handed over.
#include "base/ManualClock.h"
#include "workflow/ConsoleTranscript.h"
#include "workflow/ModuleRecord.h"
#include "workflow/RecordsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char crashChildArgument[] = "--append-until-killed";

// A fixed offset of 3600 seconds rather than the local zone, so every row built on this moment
// formats the same whatever TZ holds. The transcript-name rows expect the stamp derived from it.
const QDateTime winterStart(QDate(2026, 12, 16), QTime(8, 40, 1, 123), QTimeZone(3600));

// Fills every field and varies only bytesServed, as 1048576 + number, so the n-th record of a
// writer can be rebuilt exactly. The killed-writer test compares each line byte for byte against
// sampleRecord(k). The default 0 makes bytes_served equal firmware_size, which
// jsonLineHoldsEveryField expects.
ModuleRecord sampleRecord(int number = 0)
{
    ModuleRecord record;
    record.start = winterStart;
    // The end lies 61 450 ms after the start, which the JSON line must show as duration_s 61.45.
    record.end = winterStart.addMSecs(61'450);
    record.serialPort = QStringLiteral("/dev/ttyUSB0");
    record.moduleAddress = QStringLiteral("10.213.20.2");
    record.pcAddress = QStringLiteral("10.213.20.1");
    record.firmwarePath = QStringLiteral("/srv/firmware/image.bin");
    record.firmwareSize = 1048576;
    // The same digest that firmwareFacts_data lists for the content "abc". Here it is only a field
    // value and is not computed from any file.
    record.firmwareSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    record.bytesServed = 1048576 + number;
    record.loaderBytes = 1048576;
    record.result = ModuleRecord::Result::Updated;
    record.toolVersion = QStringLiteral("2.21");
    record.transcript = QStringLiteral("20261216-084001.123_ttyUSB0.log");
    return record;
}

// What the killed writer hands the transcript: odd sizes, line ends and bytes that are not text.
QByteArray chunkFor(int number)
{
    // Kept as a char array so sizeof counts its 22 bytes plus the terminator. Building the
    // QByteArray from the pointer alone would stop at the embedded zero.
    static const char bytes[] = "Loading: ##\r\nbytes \x00\xff\r";
    static const QByteArray pattern(bytes, sizeof bytes - 1); // the zero byte is part of it
    // Chunk n is its decimal number, a colon, then the first 1 + n % 22 pattern bytes. For
    // example, 3 gives "3:Load", 21 gives the whole pattern and 22 gives "22:L". Sizes cycle, so
    // chunks end mid-line, on a bare CR or after the zero byte. They are deterministic, so the
    // test can rebuild the exact sequence the writer handed over.
    return QByteArray::number(number) + ':' + pattern.left(1 + number % pattern.size());
}

// Returns "<missing>" when the file cannot be opened, so a missing file never equals an expected
// empty content. For example, appendsKeepWhatWasThere's "no file yet" row passes its first compare
// only if check() left an empty file behind.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when every byte went out. WriteOnly truncates a file that is already there.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Anything that is not one JSON object, such as a line the kill cut, comes back as an empty
// object. Callers test isEmpty or find keys missing.
QJsonObject parsed(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// Appends records and transcript chunks without end, saying on stdout what it has handed over,
// until the test kills it.
int appendUntilKilled(const QString &folder)
{
    // The clock is advanced by hand only, 10 ms per round below, so the transcript sees time pass
    // between chunks.
    ManualClock clock;
    RecordsFile records(QDir(folder).filePath(QStringLiteral("records.jsonl")));
    ConsoleTranscript transcript(clock);
    // open returns an error text only on failure. Exit code 2 and the final 3 are both normal
    // exits, so the parent's CrashExit check fails if the writer ever returns instead of being
    // killed.
    if (transcript.open(folder, winterStart, QStringLiteral("/dev/ttyUSB0")))
        return 2;
    // The bound is only a stop. The parent kills the writer after about 40 records.
    for (int number = 0; number < 100000; ++number) {
        if (records.append(sampleRecord(number)))
            return 2;
        // Printed and flushed only after append has returned. When the parent reads "record n",
        // records 0 to n are in the file, and it counts n + 1 handed over.
        std::printf("record %d\n", number);
        std::fflush(stdout);
        // The chunk is appended after the record line is reported, so "chunk n" may lag "record n"
        // by one at the kill.
        transcript.append(chunkFor(number));
        std::printf("chunk %d\n", number);
        std::fflush(stdout);
        clock.advance(10ms);
    }
    return 3;
}

} // namespace

// Checks ModuleRecord's JSON line and firmware facts, RecordsFile's check and append, and
// ConsoleTranscript's naming, writing and closing. The custom main either runs these or becomes
// the writer child.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void jsonLineHoldsEveryField();
    void timesKeepTheirOffset_data();
    void timesKeepTheirOffset();
    void loaderBytesAndResult_data();
    void loaderBytesAndResult();
    void firmwareFacts_data();
    void firmwareFacts();
    void appendsKeepWhatWasThere_data();
    void appendsKeepWhatWasThere();
    void checkNamesWhatIsWrong_data();
    void checkNamesWhatIsWrong();
    void transcriptNamesStayInTheFolder_data();
    void transcriptNamesStayInTheFolder();
    void aClashGetsAnotherName_data();
    void aClashGetsAnotherName();
    void transcriptHoldsTheBytesAsReceived();
    void aClosedTranscriptLeavesNothingOnTheClock();
    void aKilledWriterLeavesWholeLinesAndEveryChunk();
};

// Local times must carry the offset in force at their own moment, not today's.
void TestRecords::initTestCase()
{
    // tzset makes the C library reread TZ. The local rows of timesKeepTheirOffset depend on this
    // zone's +01:00 in winter, +02:00 in summer and its autumn change.
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void TestRecords::jsonLineHoldsEveryField()
{
    ModuleRecord record = sampleRecord();
    // A reason with a line break and quotes must still leave one line.
    record.result = ModuleRecord::Result::Failed;
    record.reason = QStringLiteral("TFTP error: 'File not found' (1)\nNot retrying...");
    // The reason holds a newline and quotes. A count of exactly one '\n', at the end, proves
    // toJsonLine escaped the inner one.
    const QByteArray line = record.toJsonLine();
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);

    const QJsonObject object = parsed(line);
    // Listed in no particular order. QJsonObject::keys returns its keys sorted, so the collected
    // names are sorted before the last compare, which proves the line has no extra field.
    const QList<std::pair<QString, QJsonValue>> expected{
        {"start", "2026-12-16T08:40:01.123+01:00"},
        {"end", "2026-12-16T08:41:02.573+01:00"},
        {"duration_s", 61.45},
        {"serial_port", "/dev/ttyUSB0"},
        {"module_address", "10.213.20.2"},
        {"pc_address", "10.213.20.1"},
        {"firmware_path", "/srv/firmware/image.bin"},
        {"firmware_size", 1048576},
        {"firmware_sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"bytes_served", 1048576},
        {"loader_bytes", 1048576},
        {"result", "failed"},
        {"reason", "TFTP error: 'File not found' (1)\nNot retrying..."},
        {"tool_version", "2.21"},
        {"transcript", "20261216-084001.123_ttyUSB0.log"},
    };
    QStringList keys;
    for (const auto &[key, value] : expected) {
        QVERIFY2(object.contains(key), qPrintable(key));
        QCOMPARE(object.value(key), value);
        keys.append(key);
    }
    keys.sort();
    QCOMPARE(object.keys(), keys);
}

void TestRecords::timesKeepTheirOffset_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<qint64>("lastedMs");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QString>("endText");
    QTest::addColumn<double>("seconds");

    QTest::newRow("fixed +01:00") << winterStart << qint64(61'450) << "2026-12-16T08:40:01.123+01:00"
                                  << "2026-12-16T08:41:02.573+01:00" << 61.45;
    // Each row's duration is lastedMs / 1000. For example, 999 ms gives 0.999, and the end is
    // 07:40:01.005 + 0.999 s = 07:40:02.004.
    QTest::newRow("UTC spelt +00:00") << QDateTime(QDate(2026, 12, 16), QTime(7, 40, 1, 5), QTimeZone::utc())
                                      << qint64(999) << "2026-12-16T07:40:01.005+00:00"
                                      << "2026-12-16T07:40:02.004+00:00" << 0.999;
    // One millisecond carries the end past midnight into the next day while the -03:30 offset
    // stays.
    QTest::newRow("negative half hour") << QDateTime(QDate(2026, 1, 2), QTime(23, 59, 59, 999),
                                                     QTimeZone(-(3 * 3600 + 1800)))
                                        << qint64(1) << "2026-01-02T23:59:59.999-03:30"
                                        << "2026-01-03T00:00:00.000-03:30" << 0.001;
    // A QDateTime built without a zone is local time, so it takes the TZ set in initTestCase. Here
    // that gives +01:00, and the summer row below gives +02:00.
    QTest::newRow("local winter") << QDateTime(QDate(2026, 12, 16), QTime(8, 40, 1, 123)) << qint64(0)
                                  << "2026-12-16T08:40:01.123+01:00"
                                  << "2026-12-16T08:40:01.123+01:00" << 0.0;
    QTest::newRow("local summer") << QDateTime(QDate(2026, 7, 16), QTime(8, 40, 1, 123)) << qint64(2000)
                                  << "2026-07-16T08:40:01.123+02:00"
                                  << "2026-07-16T08:40:03.123+02:00" << 2.0;
    // The clocks go back at 03:00 on 25 October: the end is written at its own offset, and the
    // duration is the time that passed, not the difference of the wall clocks.
    QTest::newRow("across the change to winter time")
        << QDateTime(QDate(2026, 10, 25), QTime(1, 30)) << qint64(7'200'000) << "2026-10-25T01:30:00.000+02:00"
        << "2026-10-25T02:30:00.000+01:00" << 7200.0;
}

// For the change-of-time row, 01:30 at +02:00 is 23:30 UTC. Two hours later is 01:30 UTC, which
// the zone writes as 02:30 at +01:00. The wall clocks differ by one hour while duration_s is 7200.
void TestRecords::timesKeepTheirOffset()
{
    QFETCH(QDateTime, start);
    QFETCH(qint64, lastedMs);
    QFETCH(QString, startText);
    QFETCH(QString, endText);
    QFETCH(double, seconds);
    ModuleRecord record = sampleRecord();
    record.start = start;
    // The end is derived from the start with addMSecs, so it keeps the start's zone. The writer
    // must choose each moment's offset itself.
    record.end = start.addMSecs(lastedMs);
    const QJsonObject object = parsed(record.toJsonLine());
    QCOMPARE(object.value("start").toString(), startText);
    QCOMPARE(object.value("end").toString(), endText);
    // An exact compare of doubles. It holds because each row's duration is a whole number of
    // milliseconds over 1000.
    QCOMPARE(object.value("duration_s").toDouble(), seconds);
    // A reader gets the same moments back.
    QCOMPARE(QDateTime::fromString(startText, Qt::ISODateWithMs), start);
    QCOMPARE(QDateTime::fromString(endText, Qt::ISODateWithMs), record.end);
}

void TestRecords::loaderBytesAndResult_data()
{
    QTest::addColumn<std::optional<qint64>>("loaderBytes");
    QTest::addColumn<ModuleRecord::Result>("result");
    QTest::addColumn<QJsonValue>("loaderValue");
    QTest::addColumn<QString>("resultText");
    QTest::newRow("updated") << std::optional<qint64>(1048576) << ModuleRecord::Result::Updated << QJsonValue(1048576)
                             << "updated";
    QTest::newRow("short count") << std::optional<qint64>(4096) << ModuleRecord::Result::Failed << QJsonValue(4096)
                                 << "failed";
    QTest::newRow("zero counted") << std::optional<qint64>(0) << ModuleRecord::Result::Failed << QJsonValue(0)
                                  << "failed";
    QTest::newRow("loader printed none") << std::optional<qint64>() << ModuleRecord::Result::Stopped
                                         << QJsonValue(QJsonValue::Null) << "stopped";
}

void TestRecords::loaderBytesAndResult()
{
    QFETCH(std::optional<qint64>, loaderBytes);
    QFETCH(ModuleRecord::Result, result);
    QFETCH(QJsonValue, loaderValue);
    QFETCH(QString, resultText);
    ModuleRecord record = sampleRecord();
    record.loaderBytes = loaderBytes;
    record.result = result;
    const QJsonObject object = parsed(record.toJsonLine());
    QVERIFY(object.contains("loader_bytes"));
    QCOMPARE(object.value("loader_bytes"), loaderValue);
    QCOMPARE(object.value("result").toString(), resultText);
}

void TestRecords::firmwareFacts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sha256");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Many chunks and a short last one.
    QTest::newRow("a million a") << QByteArray(1'000'000, 'a')
                                 << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestRecords::firmwareFacts()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sha256);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QVERIFY(writeFile(path, content));
    QString error;
    // Returns the facts or nothing, with error filled on failure. The missing-file case below must
    // name the path in that text.
    const auto facts = ModuleRecord::firmwareFacts(path, &error);
    QVERIFY2(facts, qPrintable(error));
    QCOMPARE(facts->size, content.size());
    QCOMPARE(facts->sha256, sha256);

    const QString missing = dir.filePath(QStringLiteral("gone.bin"));
    QVERIFY(!ModuleRecord::firmwareFacts(missing, &error));
    QVERIFY2(error.contains(missing), qPrintable(error));
}

void TestRecords::appendsKeepWhatWasThere_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QByteArray>("kept"); // what stands before the new lines
    QTest::newRow("no file yet") << false << QByteArray() << QByteArray();
    QTest::newRow("empty file") << true << QByteArray() << QByteArray();
    // The kept column is what must stand before the two new lines.
    QTest::newRow("earlier records") << true << QByteArray("{\"result\":\"updated\"}\n{\"result\":\"failed\"}\n")
                                     << QByteArray("{\"result\":\"updated\"}\n{\"result\":\"failed\"}\n");
    // A line cut short by a power cut stays as it was, on a line of its own.
    QTest::newRow("a cut line") << true << QByteArray("{\"result\":\"updated\"}\n{\"resu")
                                << QByteArray("{\"result\":\"updated\"}\n{\"resu\n");
}

void TestRecords::appendsKeepWhatWasThere()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    // Two folder levels, one with a blank in its name. In the "no file yet" row neither exists, so
    // check must create them.
    const QString path = dir.filePath(QStringLiteral("line/station 1/records.jsonl"));
    if (exists) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, earlier));
    }
    RecordsFile records(path);
    // folder() is the absolute parent of the file path.
    QCOMPARE(records.folder(), QFileInfo(path).absolutePath());

    // An empty optional means no problem. The compare after it needs the file to hold exactly the
    // earlier bytes, and to exist even when nothing was there.
    const auto checked = records.check();
    QVERIFY2(!checked, qPrintable(checked.value_or(QString())));
    QCOMPARE(readAll(path), earlier);

    ModuleRecord first = sampleRecord(1);
    ModuleRecord second = sampleRecord(2);
    // The second record has no loader count and is stopped, so a line with a null field is
    // appended too.
    second.loaderBytes.reset();
    second.result = ModuleRecord::Result::Stopped;
    for (const ModuleRecord &record : {first, second}) {
        const auto error = records.append(record);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }
    // For the cut-line row, the fragment gets its missing newline before the new records. The
    // fragment stays one bad line instead of spoiling the first new record.
    QCOMPARE(readAll(path), kept + first.toJsonLine() + second.toJsonLine());
}

void TestRecords::checkNamesWhatIsWrong_data()
{
    QTest::addColumn<QString>("blocker");   // made as a file, or as a folder when ending in '/'
    QTest::addColumn<QString>("recordsAt"); // relative to a fresh folder
    QTest::addColumn<bool>("readOnly");     // the fresh folder itself cannot be written
    QTest::newRow("folder is a file") << "station"
                                      << "station/records.jsonl" << false;
    QTest::newRow("a parent is a file") << "station"
                                        << "station/day/records.jsonl" << false;
    QTest::newRow("records file is a folder") << "records.jsonl/"
                                              << "records.jsonl" << false;
    QTest::newRow("folder not writable") << QString() << "records.jsonl" << true;
    QTest::newRow("folder not writable, file missing below") << QString() << "day/records.jsonl" << true;
}

void TestRecords::checkNamesWhatIsWrong()
{
    QFETCH(QString, blocker);
    QFETCH(QString, recordsAt);
    QFETCH(bool, readOnly);
    // Permission bits do not stop root, so the read-only rows could not fail there.
    if (readOnly && ::geteuid() == 0)
        QSKIP("root writes into any folder, whatever its permissions");
    QTemporaryDir dir;
    if (blocker.endsWith(QLatin1Char('/')))
        QVERIFY(QDir(dir.path()).mkpath(blocker));
    else if (!blocker.isEmpty())
        QVERIFY(writeFile(dir.filePath(blocker), "not a folder"));
    // Owner read and execute only: the folder can be listed and entered, but nothing can be
    // created in it.
    if (readOnly)
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));

    const QString path = dir.filePath(recordsAt);
    RecordsFile records(path);
    const auto checked = records.check();
    const auto appended = records.append(sampleRecord());
    // Write permission comes back before any QVERIFY. A failing check returns at once, and
    // QTemporaryDir could not remove a folder it may not write.
    if (readOnly)
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(checked);
    // Both check and append must name the records path in native separators, whatever the cause.
    QVERIFY2(checked->contains(QDir::toNativeSeparators(path)), qPrintable(*checked));
    QVERIFY(appended);
    QVERIFY2(appended->contains(QDir::toNativeSeparators(path)), qPrintable(*appended));
    // The blocker is left as it was.
    if (!blocker.isEmpty() && !blocker.endsWith(QLatin1Char('/')))
        QCOMPARE(readAll(dir.filePath(blocker)), QByteArray("not a folder"));
}

void TestRecords::transcriptNamesStayInTheFolder_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    const QString stamp = QStringLiteral("20261216-084001.123_");
    // Only the last path component is kept, after '/' or '\\' and with a trailing slash dropped.
    // Blanks, colons and a non-ASCII letter each become one '_', and an empty port becomes "port".
    // For example, "..\\..\\boot.ini" becomes boot.ini.log, so no name can climb out of the
    // folder.
    QTest::newRow("USB adapter") << "/dev/ttyUSB0" << stamp + "ttyUSB0.log";
    QTest::newRow("pseudo-terminal") << "/dev/pts/7" << stamp + "7.log";
    QTest::newRow("udev alias") << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
                                << stamp + "usb-FTDI_FT232R-if00-port0.log";
    QTest::newRow("trailing slash") << "/dev/ttyS0/" << stamp + "ttyS0.log";
    QTest::newRow("COM name") << "COM3" << stamp + "COM3.log";
    QTest::newRow("Windows device path") << "\\\\.\\COM10" << stamp + "COM10.log";
    QTest::newRow("climbing with slashes") << "/dev/../../etc/passwd" << stamp + "passwd.log";
    QTest::newRow("climbing with backslashes") << "..\\..\\boot.ini" << stamp + "boot.ini.log";
    QTest::newRow("only dots") << ".." << stamp + "...log";
    QTest::newRow("blanks and colons") << "tty A:1" << stamp + "tty_A_1.log";
    QTest::newRow("not ASCII") << "/dev/ttyé" << stamp + "tty_.log";
    QTest::newRow("empty") << "" << stamp + "port.log";
}

void TestRecords::transcriptNamesStayInTheFolder()
{
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(ConsoleTranscript::fileNameFor(winterStart, port), name);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("records"));
    ManualClock clock;
    ConsoleTranscript transcript(clock);
    // The records folder does not exist yet, so open must create it.
    const auto error = transcript.open(folder, winterStart, port);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(transcript.fileName(), name);
    QCOMPARE(QFileInfo(transcript.path()).absoluteDir(), QDir(folder));
    // Exactly one file, under the expected name.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{name});
}

void TestRecords::aClashGetsAnotherName_data()
{
    // The clash is made as a file, as a symbolic link to a target that does not exist, or as a
    // folder under the taken name.
    QTest::addColumn<QString>("occupant"); // "file", "link" (pointing nowhere) or "folder"
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to nowhere") << "link";
    QTest::newRow("a folder") << "folder";
}

void TestRecords::aClashGetsAnotherName()
{
    QFETCH(QString, occupant);
    QTemporaryDir dir;
    const QString taken = dir.filePath(ConsoleTranscript::fileNameFor(winterStart, QStringLiteral("ttyUSB0")));
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    if (occupant == QLatin1String("file"))
        QVERIFY(writeFile(taken, "an earlier module"));
    else if (occupant == QLatin1String("link"))
        QVERIFY(QFile::link(target, taken));
    else
        QVERIFY(QDir(dir.path()).mkdir(QFileInfo(taken).fileName()));

    ManualClock clock;
    ConsoleTranscript second(clock);
    ConsoleTranscript third(clock);
    // open returns an error only on failure. Each later open with the same stamp and port takes
    // the next free suffix, -2 then -3, before ".log".
    QVERIFY(!second.open(dir.path(), winterStart, QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(!third.open(dir.path(), winterStart, QStringLiteral("/dev/ttyUSB0")));
    QCOMPARE(second.fileName(), QStringLiteral("20261216-084001.123_ttyUSB0-2.log"));
    QCOMPARE(third.fileName(), QStringLiteral("20261216-084001.123_ttyUSB0-3.log"));
    second.append("second");
    third.append("third");
    QCOMPARE(readAll(second.path()), QByteArray("second"));
    QCOMPARE(readAll(third.path()), QByteArray("third"));

    if (occupant == QLatin1String("file"))
        QCOMPARE(readAll(taken), QByteArray("an earlier module"));
    // The link's target must still not exist: open may not have written through the link.
    QVERIFY2(!QFileInfo::exists(target), "a link was followed");
}

void TestRecords::transcriptHoldsTheBytesAsReceived()
{
    QTemporaryDir dir;
    ManualClock clock;
    ConsoleTranscript transcript(clock);
    QVERIFY(!transcript.isOpen());
    QVERIFY(!transcript.open(dir.path(), winterStart, QStringLiteral("/dev/pts/7")));
    QVERIFY(transcript.isOpen());
    // The length 16 is given so the zero byte is kept. "In:    serial" is 13 bytes, then the zero
    // byte, CR and LF.
    const QList<QByteArray> chunks{"\r\nModule boot loader",
                                   " 1.1.4\r",
                                   "\nType the access word: ",
                                   QByteArray("In:    serial\0\r\n", 16),
                                   "\b \b",
                                   "\xe9\xff",
                                   "## lower case\r"};
    QByteArray expected;
    for (const QByteArray &chunk : chunks) {
        transcript.append(chunk);
        expected += chunk;
        // In the file at once, before any sync falls due: a crash of the tool now loses nothing.
        QCOMPARE(readAll(transcript.path()), expected);
    }
    const QString path = transcript.path();
    transcript.close();
    QVERIFY(!transcript.isOpen());
    transcript.append("after the close");
    // An append after close leaves the file unchanged and records no write error.
    QCOMPARE(readAll(path), expected);
    QVERIFY(transcript.writeError().isEmpty());
}

void TestRecords::aClosedTranscriptLeavesNothingOnTheClock()
{
    QTemporaryDir dir;
    ManualClock clock;
    {
        ConsoleTranscript transcript(clock);
        QVERIFY(!transcript.open(dir.path(), winterStart, QStringLiteral("ttyUSB0")));
        transcript.append("first");
        transcript.append("second, while the first sync is recent");
        // A second open while the first file is open moves the transcript to a new file.
        QVERIFY(!transcript.open(dir.path(), winterStart, QStringLiteral("ttyUSB1")));
        transcript.append("third");
        transcript.append("fourth");
    }
    // Once the transcript is destroyed, no sync may stay scheduled on the clock. Advancing
    // afterwards would run a callback for an object that is gone.
    QCOMPARE(clock.pendingCount(), 0);
    clock.advance(1s);
}

void TestRecords::aKilledWriterLeavesWholeLinesAndEveryChunk()
{
    QTemporaryDir dir;
    const QString recordsPath = dir.filePath(QStringLiteral("records.jsonl"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same binary with the child switch, so appendUntilKilled writes into the test's
    // folder.
    writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(crashChildArgument), dir.path()});
    QVERIFY(writer.waitForStarted());

    // Another station appends to the same file meanwhile; its lines must stay whole too.
    RecordsFile records(recordsPath);
    int recordsHanded = 0;
    int chunksHanded = 0;
    int ours = 0;
    static constexpr int killAfter = 40;
    // Reads the writer's reports as they come and keeps the highest record and chunk counts handed
    // over.
    while (recordsHanded < killAfter) {
        if (!writer.canReadLine())
            QVERIFY2(writer.waitForReadyRead(30'000), "the writer stopped saying what it wrote");
        while (writer.canReadLine()) {
            const QByteArray said = writer.readLine().trimmed();
            if (said.startsWith("record "))
                recordsHanded = said.mid(7).toInt() + 1;
            else if (said.startsWith("chunk "))
                chunksHanded = said.mid(6).toInt() + 1;
        }
        // Adds one record of its own for every four the writer reported. For example, after 8 the
        // test has appended two, so two processes write to the same file.
        if (ours < recordsHanded / 4) {
            ModuleRecord record = sampleRecord(ours++);
            record.reason = QStringLiteral("the test's own");
            QVERIFY(!records.append(record));
        }
    }
    // On Unix this is SIGKILL, so the writer gets no chance to finish a write or flush anything.
    writer.kill();
    QVERIFY(writer.waitForFinished(30'000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    // Whatever it said after the last read was handed over too.
    for (const QByteArray &said : writer.readAllStandardOutput().split('\n')) {
        if (said.startsWith("record "))
            recordsHanded = said.mid(7).toInt() + 1;
        else if (said.startsWith("chunk "))
            chunksHanded = said.mid(6).toInt() + 1;
    }

    // Every line is whole and in order; only a line the kill cut may end the file.
    const QByteArray content = readAll(recordsPath);
    QList<QByteArray> lines = content.split('\n');
    // Empty when the file ended on a whole line. Otherwise it is the fragment the kill cut.
    const QByteArray cut = lines.takeLast();
    int theirs = 0;
    int oursFound = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        const QJsonObject object = parsed(line);
        QVERIFY2(!object.isEmpty(), line.constData());
        // The reason tells the two writers apart. Each one's lines must be its own records in
        // order, 0, 1, 2 and so on.
        if (object.value("reason").toString() == QLatin1String("the test's own")) {
            QCOMPARE(line + '\n', [&] {
                ModuleRecord record = sampleRecord(oursFound++);
                record.reason = QStringLiteral("the test's own");
                return record.toJsonLine();
            }());
        } else {
            QCOMPARE(line + '\n', sampleRecord(theirs++).toJsonLine());
        }
    }
    // At least as many writer lines as it reported. There can be one more when the kill came
    // between an append and its report.
    QVERIFY2(theirs >= recordsHanded, qPrintable(QStringLiteral("%1 of %2").arg(theirs).arg(recordsHanded)));
    QCOMPARE(oursFound, ours);
    // What the kill cut must be the start of the writer's next record. An empty fragment passes.
    QVERIFY(sampleRecord(theirs).toJsonLine().startsWith(cut));

    // The transcript is a whole beginning of what was handed over, and holds every chunk.
    const QStringList logs = QDir(dir.path()).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QByteArray transcript = readAll(dir.filePath(logs.first()));
    QByteArray handed;
    int chunk = 0;
    // The chunks are rebuilt until they cover the transcript's length. The file must be an exact
    // prefix of them, and at least as long as every chunk reported.
    while (handed.size() < transcript.size())
        handed += chunkFor(chunk++);
    QCOMPARE(transcript, handed.left(transcript.size()));
    QByteArray mustHold;
    for (int i = 0; i < chunksHanded; ++i)
        mustHold += chunkFor(i);
    QVERIFY(transcript.size() >= mustHold.size());

    // The next run's first record parses, whatever the kill left.
    QVERIFY(!records.append(sampleRecord(-1)));
    // The next line after the whole ones, counting the cut fragment's line when there is one, must
    // be the new record. This proves that append closed the fragment's line first. Number -1 gives
    // bytes_served 1048575.
    QCOMPARE(readAll(recordsPath).split('\n').at(lines.size() + (cut.isEmpty() ? 0 : 1)) + '\n',
             sampleRecord(-1).toJsonLine());
    qInfo("killed after %d records and %d chunks handed over: %d whole lines of its own, %d of the test's, "
          "%lld bytes of a cut line; a transcript of %lld bytes",
          recordsHanded, chunksHanded, theirs, oursFound, qint64(cut.size()), qint64(transcript.size()));
}

int main(int argc, char *argv[])
{
    // In child mode the tests never run. Only exactly one folder after the switch selects it.
    if (argc == 3 && qstrcmp(argv[1], crashChildArgument) == 0) {
        QCoreApplication app(argc, argv);
        return appendUntilKilled(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestRecords test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_records.moc"
