// SPDX-License-Identifier: MIT
// Unattended runs where one module of several fails: `modflash update` against the simulated
// module, which plays a failure for its second module only. The tool must end that module by
// itself, say why, go on with the next one, exit 1, and leave a whole record and a console
// transcript of every module tried, also when it is killed in the middle of a download. Runs
// inside the PC's namespace of the bench that lab.sh makes.
#include "E2eBench.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace e2e;

namespace {

constexpr int failingModule = 2;
// How late the tool may react to what it waits for: a failure line on the console, the stage
// limit's timer, the last module's end. Well under any stage limit a row uses for a failure the
// console shows, so a row that passes was ended by the console, not by the clock; wide enough for
// a two-core machine busy with builds, where timers and the test's reads of the pipes run late.
constexpr qint64 slackMs = 3000;
// Bytes a record names as "served" when the whole firmware went to the module.
constexpr qint64 wholeFile = -1;
// A firmware of a real module's size: its download outlasts the pause after the file name is
// typed, so the loader's last lines come while the tool waits for them, as with real modules.
constexpr qsizetype firmwareSize = 8 * 1024 * 1024 + 77;

const QByteArray menu("##### Boot menu #####");
// Where the simulated module's share of its console output begins: it powers on with this.
const QByteArray banner("\r\nModule boot loader");

struct Firmware
{
    qint64 size = 0;
    QString sha256;
};

Firmware firmwareOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return {file.size(), QString::fromLatin1(hash.result().toHex())};
}

QString recordsPathIn(const Bench &bench)
{
    // A folder of its own, so nothing else lies beside the records but the transcripts.
    return QDir(bench.dir.filePath(QStringLiteral("records"))).filePath(QStringLiteral("records.jsonl"));
}

// Every line of the records file as a JSON object; nothing, with a warning, when a line is not
// one or the last line is not whole.
QList<QJsonObject> readRecords(const QString &path)
{
    const QByteArray text = fileBytes(path);
    if (!text.isEmpty() && !text.endsWith('\n')) {
        qWarning("the records file ends in a line cut short: %s", text.mid(text.lastIndexOf('\n') + 1).constData());
        return {};
    }
    QList<QJsonObject> records;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("a record that does not parse (%s): %s", qPrintable(error.errorString()), line.constData());
            return {};
        }
        records.append(document.object());
    }
    return records;
}

// What module `module` (from 1) printed for its update: its share of the printed log, from the
// menu the access word brought up to the end of `through`, the last text the tool must have read
// of it. Offsets into `printed`; nothing when the module never printed that much.
std::optional<std::pair<qsizetype, qsizetype>> conversation(const QByteArray &printed, int module,
                                                            const QByteArray &through)
{
    qsizetype from = -1;
    for (int k = 0; k < module; ++k) {
        from = printed.indexOf(banner, from + 1);
        if (from < 0)
            return std::nullopt;
    }
    const qsizetype next = printed.indexOf(banner, from + 1);
    const qsizetype shareEnd = next < 0 ? printed.size() : next;
    const qsizetype begin = printed.indexOf(menu, from);
    const qsizetype last = begin < 0 ? -1 : printed.indexOf(through, begin);
    if (begin < 0 || last < 0 || last + through.size() > shareEnd)
        return std::nullopt;
    return std::pair{begin, last + through.size()};
}

// Checks the transcripts, in the order the modules were tried, against what the module printed:
// each must be one unbroken piece of the printed log, byte for byte, the pieces in order and not
// overlapping, and each must hold its module's whole conversation, from the menu up to the end of
// `through[k]`. Bytes between the pieces are what the module printed while the tool had no
// module under way: the first module's power-on text, printed before the tool's first dialogue,
// and what a module prints after the line that ended it.
void checkTranscripts(const QByteArray &printed, const QList<QByteArray> &transcripts, const QList<QByteArray> &through)
{
    QStringList cut;
    qsizetype after = 0;
    for (int k = 0; k < transcripts.size(); ++k) {
        const int module = k + 1;
        const QByteArray &transcript = transcripts[k];
        const auto spoken = conversation(printed, module, through[k]);
        QVERIFY2(spoken, qPrintable(QStringLiteral("module %1 printed no \"%2\" after its menu")
                                        .arg(module)
                                        .arg(QString::fromLatin1(through[k]))));
        QVERIFY2(!transcript.isEmpty(), qPrintable(QStringLiteral("the transcript of module %1 is empty").arg(module)));
        const qsizetype at = printed.indexOf(transcript, after);
        if (at < 0) {
            // Name the first byte that differs from what was printed, from the menu on.
            const qsizetype menuAt = std::max<qsizetype>(transcript.indexOf(menu), 0);
            qsizetype same = 0;
            while (menuAt + same < transcript.size() && spoken->first + same < printed.size()
                   && transcript[menuAt + same] == printed[spoken->first + same])
                ++same;
            QFAIL(qPrintable(
                QStringLiteral("the transcript of module %1 (%2 bytes) is not one piece of what the "
                               "module printed after the transcript before it; from the menu on, %3 "
                               "bytes agree, then it has \"%4\" where the module printed \"%5\"")
                    .arg(module)
                    .arg(transcript.size())
                    .arg(same)
                    .arg(QString::fromLatin1(transcript.mid(menuAt + same, 40).toPercentEncoding(" ")),
                         QString::fromLatin1(printed.mid(spoken->first + same, 40).toPercentEncoding(" ")))));
        }
        QVERIFY2(at <= spoken->first,
                 qPrintable(QStringLiteral("the transcript of module %1 begins after its menu").arg(module)));
        after = at + transcript.size();
        if (after < spoken->second)
            cut << QStringLiteral("module %1's ends %2 bytes short, before \"%3\"")
                       .arg(module)
                       .arg(spoken->second - after)
                       .arg(QString::fromLatin1(printed.mid(after, 40).toPercentEncoding(" ")));
    }
    // The chunk that ends a module (the kernel starts, or a failure line) while the dialogue
    // waits belongs in that module's transcript. A firmware of a few MiB makes sure the module's
    // last lines come while the dialogue waits, not during the pause after typing.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

// One record's every field against what the test knows of the module tried.
struct Expected
{
    QString result;
    QString reason;
    qint64 bytesServed = 0;
    QJsonValue loaderBytes;
};

void checkRecord(const QJsonObject &record, const Expected &expected, const Bench &bench, const Firmware &firmware,
                 const QString &recordsPath, const QDateTime &testBegan)
{
    static const QStringList fields{"start",           "end",          "duration_s",    "serial_port",
                                    "module_address",  "pc_address",   "firmware_path", "firmware_size",
                                    "firmware_sha256", "bytes_served", "loader_bytes",  "result",
                                    "reason",          "tool_version", "transcript"};
    QStringList keys = record.keys();
    keys.sort();
    QStringList wanted = fields;
    wanted.sort();
    QCOMPARE(keys, wanted);

    QCOMPARE(record["result"].toString(), expected.result);
    QCOMPARE(record["reason"].toString(), expected.reason);
    QCOMPARE(record["module_address"].toString(), firstCandidate);
    QCOMPARE(record["pc_address"].toString(), pcAddress);
    QCOMPARE(record["serial_port"].toString(), bench.console);
    QCOMPARE(record["firmware_path"].toString(), bench.firmware);
    QCOMPARE(record["firmware_size"].toInteger(), firmware.size);
    QCOMPARE(record["firmware_sha256"].toString(), firmware.sha256);
    QCOMPARE(record["bytes_served"].toInteger(), expected.bytesServed);
    if (expected.loaderBytes.isNull())
        QVERIFY2(record["loader_bytes"].isNull(), qPrintable(QString::number(record["loader_bytes"].toInteger())));
    else
        QCOMPARE(record["loader_bytes"].toInteger(-1), expected.loaderBytes.toInteger());
    QVERIFY(!record["tool_version"].toString().isEmpty());

    const QDateTime start = QDateTime::fromString(record["start"].toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(record["end"].toString(), Qt::ISODateWithMs);
    QVERIFY2(start.isValid() && end.isValid(), qPrintable(record["start"].toString() + " " + record["end"].toString()));
    QVERIFY(start < end);
    // The times name real moments of this test, whatever the time zone: a wrong offset shows here.
    QVERIFY2(start >= testBegan.addSecs(-1) && end <= QDateTime::currentDateTime().addSecs(1),
             qPrintable(record["start"].toString()));
    QVERIFY(qAbs(record["duration_s"].toDouble() - double(start.msecsTo(end)) / 1000.0) < 0.0015);

    const QString transcript = record["transcript"].toString();
    QCOMPARE(QFileInfo(transcript).fileName(), transcript); // a name, no folder
    QVERIFY2(QFileInfo(QDir(QFileInfo(recordsPath).absolutePath()).filePath(transcript)).isFile(),
             qPrintable(transcript));
}

QByteArray transcriptOf(const QJsonObject &record, const QString &recordsPath)
{
    return fileBytes(QDir(QFileInfo(recordsPath).absolutePath()).filePath(record["transcript"].toString()));
}

} // namespace

class TestFailuresE2e : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void oneModuleFailsTheRunGoesOn_data();
    void oneModuleFailsTheRunGoesOn();
    void killedMidDownloadKeepsWhatWasWritten();
};

void TestFailuresE2e::init()
{
    if (lab().isEmpty())
        QSKIP("runs inside the namespaces of tests/e2e/lab.sh");
}

void TestFailuresE2e::oneModuleFailsTheRunGoesOn_data()
{
    QTest::addColumn<QStringList>("switches");   // the simulator's failure, played by module 2
    QTest::addColumn<int>("modules");            // modules played and tried
    QTest::addColumn<int>("stageLimit");         // --stage-timeout, seconds
    QTest::addColumn<QString>("reason");         // %1: the firmware's size
    QTest::addColumn<QByteArray>("shownBy");     // the simulator's report once the console shows it
    QTest::addColumn<int>("hungStage");          // the stage whose limit ends the module; 0: none
    QTest::addColumn<QByteArray>("lastWords");   // the last text of module 2 the tool must have read
    QTest::addColumn<qint64>("bytesServed");     // to module 2
    QTest::addColumn<QJsonValue>("loaderBytes"); // module 2's record

    // The server has no file of the changed name and refuses the request without a transfer, so
    // the module fails on the loader's own error line, the only sign the tool gets.
    QTest::newRow("mangled file name") << QStringList{"--mangle-name"} << 3 << 60
                                       << QStringLiteral("the loader reported \"TFTP ERROR: 'FILE NOT FOUND' (1)\"")
                                       << QByteArray("module 2: the server has no") << 0
                                       << QByteArray("TFTP error: 'File not found' (1)") << qint64(0)
                                       << QJsonValue(QJsonValue::Null);
    QTest::newRow("short download") << QStringList{"--short-download", "1000"} << 3 << 60
                                    << QStringLiteral("the module received 1000 bytes, the file has %1")
                                    << QByteArray("module 2: counts 1000 of the") << 0
                                    << QByteArray("Bytes transferred = 1000 (3e8 hex)") << wholeFile
                                    << QJsonValue(1000);
    QTest::newRow("TFTP error line") << QStringList{"--tftp-error"} << 3 << 60
                                     << QStringLiteral("the loader reported \"TFTP ERROR: 'ACCESS VIOLATION' (2)\"")
                                     << QByteArray("module 2: refuses the download") << 0
                                     << QByteArray("TFTP error: 'Access violation' (2)") << qint64(0)
                                     << QJsonValue(QJsonValue::Null);
    // A hung loader powers on no further module, so the run tries two. The limit is short to keep
    // the row quick, yet above the first module's longest stage (the file name typed, then the
    // download), which a busy machine stretches.
    QTest::newRow("loader stops answering after stage 4")
        << QStringList{"--hang-after-stage", "4"} << 2 << 8 << QStringLiteral("stage 4 waited longer than 8 s")
        << QByteArray() << 4 << QByteArray("Input device IP: " + firstCandidate.toLatin1()) << qint64(0)
        << QJsonValue(QJsonValue::Null);
}

void TestFailuresE2e::oneModuleFailsTheRunGoesOn()
{
    QFETCH(QStringList, switches);
    QFETCH(int, modules);
    QFETCH(int, stageLimit);
    QFETCH(QString, reason);
    QFETCH(QByteArray, shownBy);
    QFETCH(int, hungStage);
    QFETCH(QByteArray, lastWords);
    QFETCH(qint64, bytesServed);
    QFETCH(QJsonValue, loaderBytes);

    const QDateTime began = QDateTime::currentDateTime();
    Bench bench(QStringList{"--modules", QString::number(modules), "--fail-module", QString::number(failingModule)}
                    + switches,
                firmwareSize);
    const Firmware firmware = firmwareOf(bench.firmware);
    if (reason.contains("%1"))
        reason = reason.arg(firmware.size);
    if (bytesServed == wholeFile)
        bytesServed = firmware.size;
    const QString recordsPath = recordsPathIn(bench);
    auto update = bench.update({"--modules", QString::number(modules), "--records", recordsPath, "--stage-timeout",
                                QString::number(stageLimit)},
                               Run::Channels::Separate);

    // Only a guard so that a tool that never ends cannot hold the bench: the search, each module's
    // slow typing and download, and the stage limit once. The checks that matter are the timed
    // ones below.
    QVERIFY2(update->waitForExit(60000 + modules * 40000 + stageLimit * 1000),
             (update->output() + update->errors()).constData());
    const QByteArray out = update->output();
    const QByteArray err = update->errors();
    static const QRegularExpression notUpdated(
        QStringLiteral("^modflash: TCP/IP module (\\S+) was not updated: (.*)\\.$"),
        QRegularExpression::MultilineOption);
    const QString errText = QString::fromUtf8(err);
    const QRegularExpressionMatch failure = notUpdated.match(errText);
    QVERIFY2(failure.hasMatch(), err.constData());
    QCOMPARE(failure.captured(2), reason);
    QCOMPARE(err.count("modflash"), 1); // no other complaint, such as a record that could not be written
    QCOMPARE(update->exitCode(), 1);    // not every module tried was updated
    QCOMPARE(out.count("TCP/IP Module Firmware Updated!"), modules - 1);
    QCOMPARE(out.count("status: Update failed"), 1);

    // Also when the module tried last fails, and the run ends on its failure.
    QCOMPARE(failure.captured(1), firstCandidate);

    // The module ended as soon as its failure showed: by its console line, or by the stage limit.
    const qint64 failedAt = update->errorsAt(failure.captured(0).toUtf8());
    if (hungStage > 0) {
        const qint64 stageBegan = update->outputAt("stage " + QByteArray::number(hungStage) + ":", failingModule);
        QVERIFY(stageBegan >= 0);
        QVERIFY2(failedAt - stageBegan >= stageLimit * 1000 - 250, qPrintable(QString::number(failedAt - stageBegan)));
        QVERIFY2(failedAt - stageBegan <= stageLimit * 1000 + slackMs,
                 qPrintable(QString::number(failedAt - stageBegan)));
    } else {
        const qint64 shownAt = bench.module->outputAt(shownBy);
        QVERIFY2(shownAt >= 0, bench.module->output().constData());
        QVERIFY2(failedAt - shownAt <= slackMs, qPrintable(QString::number(failedAt - shownAt)));
    }
    // The next module was tried after it, and the run ended by itself right after the last one.
    if (modules > failingModule) {
        QVERIFY(update->outputAt("TCP/IP Module Firmware Updated!", failingModule) > failedAt);
        QVERIFY2(bench.module->waitForExit(10000), bench.module->output().constData());
        QCOMPARE(bench.module->exitCode(), 0);
        for (int module = 1; module <= modules; ++module) {
            if (module != failingModule)
                QVERIFY2(bench.module->output().contains("module " + QByteArray::number(module) + ": downloaded"),
                         bench.module->output().constData());
        }
        // The last module counts as updated on its own kernel start, after its own byte count; its
        // console, saved at the end as the log, shows whether the tool waited for it. A loader that
        // goes on booting after its module failed prints a kernel start into the next module's
        // dialogue, which must not count for the next module.
        const QByteArray log = fileBytes(QStringLiteral(MODFLASH_DIR "/UpdateLog.txt"));
        const qsizetype counted = log.lastIndexOf("BYTES TRANSFERRED = " + QByteArray::number(firmware.size));
        QVERIFY2(counted >= 0, log.constData());
        QVERIFY2(log.indexOf("STARTING KERNEL", counted) >= 0, log.mid(counted).constData());
    }
    const qint64 lastEnded = modules > failingModule ? update->outputAt("TCP/IP Module Firmware Updated!", modules - 1)
                                                     : failedAt;
    QVERIFY2(update->exitedAt() - lastEnded <= slackMs, qPrintable(QString::number(update->exitedAt() - lastEnded)));

    static const QRegularExpression summary(
        QStringLiteral("^summary: (\\d+) updated, (\\d+) failed, \\d+\\.\\d s per module$"),
        QRegularExpression::MultilineOption);
    const QString outText = QString::fromUtf8(out);
    const QRegularExpressionMatch counts = summary.match(outText);
    QVERIFY2(counts.hasMatch(), out.constData());
    QCOMPARE(counts.captured(1).toInt(), modules - 1);
    QCOMPARE(counts.captured(2).toInt(), 1);
    QVERIFY(outText.contains(
        QRegularExpression(QStringLiteral("^records: ") + QRegularExpression::escape(recordsPath) + "$",
                           QRegularExpression::MultilineOption)));

    // One whole record per module tried, in the order they were tried.
    const QList<QJsonObject> records = readRecords(recordsPath);
    QCOMPARE(records.size(), modules);
    QList<QByteArray> transcripts;
    QList<QByteArray> through;
    for (int k = 0; k < modules; ++k) {
        const bool failed = k + 1 == failingModule;
        const Expected expected = failed ? Expected{"failed", reason, bytesServed, loaderBytes}
                                         : Expected{"updated", QString(), firmware.size, QJsonValue(firmware.size)};
        checkRecord(records[k], expected, bench, firmware, recordsPath, began);
        if (QTest::currentTestFailed())
            return qWarning("record of module %d: %s", k + 1,
                            QJsonDocument(records[k]).toJson(QJsonDocument::Compact).constData());
        if (k > 0)
            QVERIFY(QDateTime::fromString(records[k - 1]["end"].toString(), Qt::ISODateWithMs)
                    <= QDateTime::fromString(records[k]["start"].toString(), Qt::ISODateWithMs));
        transcripts.append(transcriptOf(records[k], recordsPath));
        through.append(failed ? lastWords : QByteArray("Starting kernel ..."));
    }
    checkTranscripts(bench.printedBytes(), transcripts, through);
}

void TestFailuresE2e::killedMidDownloadKeepsWhatWasWritten()
{
    // Big enough that module 2's download is still under way when the test has seen it begin.
    constexpr qsizetype bigFirmware = 32 * 1024 * 1024;
    const QDateTime began = QDateTime::currentDateTime();
    Bench bench({"--modules", "2"}, bigFirmware);
    const Firmware firmware = firmwareOf(bench.firmware);
    const QString recordsPath = recordsPathIn(bench);
    const QDir folder(QFileInfo(recordsPath).absolutePath());
    auto update = bench.update({"--modules", "2", "--records", recordsPath}, Run::Channels::Separate);

    QVERIFY2(QTest::qWaitFor([&] { return update->output().count("transfer: ") >= 2; }, 300000),
             (update->output() + update->errors()).constData());
    QString secondTranscript;
    const auto secondHoldsLoading = [&] {
        const QList<QJsonObject> records = readRecords(recordsPath);
        if (records.size() != 1)
            return false;
        for (const QString &name : folder.entryList({"*.log"}, QDir::Files))
            if (name != records[0]["transcript"].toString())
                secondTranscript = folder.filePath(name);
        return fileBytes(secondTranscript).contains("Loading: ");
    };
    QVERIFY2(QTest::qWaitFor(secondHoldsLoading, 10000), qPrintable(folder.entryList().join(' ')));
    QVERIFY2(!bench.module->output().contains("module 2: downloaded"),
             "module 2's download ended before the kill; the firmware must be larger");
    update->kill();
    QVERIFY(update->waitForExit(5000));
    QCOMPARE(update->exitStatus(), QProcess::CrashExit);

    // The first module's record is whole, and the killed module has none.
    const QList<QJsonObject> records = readRecords(recordsPath);
    QCOMPARE(records.size(), 1);
    checkRecord(records[0], Expected{"updated", QString(), firmware.size, QJsonValue(firmware.size)}, bench, firmware,
                recordsPath, began);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(folder.entryList({"*.log"}, QDir::Files).size(), 2);

    // Module 2's transcript holds everything that reached the tool before the kill: its menu, its
    // questions and the start of the download, as one piece of what it printed.
    checkTranscripts(bench.printedBytes(), {transcriptOf(records[0], recordsPath), fileBytes(secondTranscript)},
                     {"Starting kernel ...", "Loading: "});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(fileBytes(secondTranscript).contains("Input Linux Kernel filename: image.bin\r\n"));
}

QTEST_MAIN(TestFailuresE2e)
#include "tst_failures_e2e.moc"
