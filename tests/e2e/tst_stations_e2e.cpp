// SPDX-License-Identifier: MIT
// Several stations at once: one `modflash update` with three serial ports against three simulated
// modules on one switch, each in its own namespace of the bench that lab.sh makes (--modules 3),
// with one TFTP server and one address search for all. One module fails its download. Each
// station must get an address of its own, type only at its own console, read only its own
// module's lines, name itself on every line it prints, and leave one record per module.
#include "E2eBench.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <array>

using namespace e2e;

namespace {

constexpr int stationCount = 3;
// The second station's module asks the server for a name it does not have, so the shared server
// refuses one station's request while it serves the other two.
constexpr int failingStation = 1;
const QString failureReason = QStringLiteral("the loader reported \"TFTP ERROR: 'FILE NOT FOUND' (1)\"");

// Station k (from 0): the module in LAB-mod, LAB-mod2, ..., on a console link whose file name,
// which names the station on every line, differs from the others'.
Place placeOf(int k, const QString &firmware)
{
    return {k == 0 ? QStringLiteral("mod") : QStringLiteral("mod%1").arg(k + 1),
            QStringLiteral("ttyModule%1").arg(k + 1), firmware};
}

QString stationName(const Bench &bench)
{
    return QFileInfo(bench.console).fileName();
}

QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What station `name` printed, its name taken off each line.
QStringList linesOf(const QStringList &lines, const QString &name)
{
    const QString prefix = name + QStringLiteral(": ");
    QStringList own;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            own.append(line.mid(prefix.size()));
    return own;
}

// Every line of the records file as a JSON object; nothing, with a warning, when a line is not one.
QList<QJsonObject> readRecords(const QString &path)
{
    QList<QJsonObject> records;
    for (const QByteArray &line : fileBytes(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) {
            qWarning("a record that does not parse: %s", line.constData());
            return {};
        }
        records.append(document.object());
    }
    return records;
}

} // namespace

class TestStationsE2e : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void threeStationsOneFailing();
};

void TestStationsE2e::init()
{
    if (lab().isEmpty())
        QSKIP("runs inside the namespaces of tests/e2e/lab.sh");
    if (qEnvironmentVariableIntValue("MODFLASH_LAB_MODULES") < stationCount)
        QFAIL("needs a bench of three modules: lab.sh run LAB --modules 3");
}

void TestStationsE2e::threeStationsOneFailing()
{
    std::array<std::unique_ptr<Bench>, stationCount> benches;
    QList<const Bench *> stations;
    for (int k = 0; k < stationCount; ++k) {
        const QStringList switches = k == failingStation ? QStringList{"--mangle-name"} : QStringList{};
        benches[k] = std::make_unique<Bench>(switches, 300 * 1024 + 77,
                                             placeOf(k, k == 0 ? QString() : benches[0]->firmware));
        QVERIFY2(benches[k]->module->output().contains("console at"), benches[k]->module->output().constData());
        stations.append(benches[k].get());
    }
    const QString recordsPath =
        QDir(benches[0]->dir.filePath(QStringLiteral("records"))).filePath(QStringLiteral("records.jsonl"));
    auto update = updateStations(stations, {"--modules", "1", "--records", recordsPath}, Run::Channels::Separate);
    // Only a guard against a tool that never ends: the search and one dialogue, the three at once.
    QVERIFY2(update->waitForExit(180000), (update->output() + update->errors()).constData());
    const QStringList out = linesOf(update->output());
    const QStringList err = linesOf(update->errors());
    const QByteArray everything = update->output() + "--- standard error:\n" + update->errors();
    QCOMPARE(update->exitCode(), 1); // one module tried was not updated

    // Every line names its station, but for the run's own lines about what the stations share (the
    // server, the total, the records) and developer diagnostics, which name the port themselves;
    // a line of one station never runs into another's.
    static const QRegularExpression station(QStringLiteral("^ttyModule[1-3]: \\S"));
    static const QRegularExpression runLine(QStringLiteral(
        "^(serving .+ on UDP port 69; .+|summary: \\d+ updated, \\d+ failed, over 3 stations|records: .+)$"));
    static const QRegularExpression diagnostic(QStringLiteral("^modflash(\\.[a-z]+)+: "));
    QStringList unnamed;
    for (const QString &line : out + err)
        if (!station.match(line).hasMatch() && !runLine.match(line).hasMatch() && !diagnostic.match(line).hasMatch())
            unnamed.append(line);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
    QVERIFY2(out.contains(QStringLiteral("summary: 2 updated, 1 failed, over 3 stations")), everything.constData());
    QVERIFY2(out.contains(QStringLiteral("records: ") + recordsPath), everything.constData());

    // Three distinct addresses, one a station, each in the PC's subnet.
    QStringList addresses;
    static const QRegularExpression addressLine(QStringLiteral("^module address: (\\S+)$"));
    for (const Bench *bench : std::as_const(stations)) {
        QSet<QString> own;
        for (const QString &line : linesOf(out, stationName(*bench)))
            if (const QRegularExpressionMatch m = addressLine.match(line); m.hasMatch())
                own.insert(m.captured(1));
        QVERIFY2(own.size() == 1, qPrintable(stationName(*bench) + QStringLiteral(" printed addresses: ")
                                             + QStringList(own.begin(), own.end()).join(QLatin1Char(' '))));
        const QString address = *own.begin();
        QVERIFY2(QHostAddress(address).isInSubnet(QHostAddress(pcAddress), 24) && address != pcAddress,
                 qPrintable(address));
        QVERIFY2(!addresses.contains(address), qPrintable(address + QStringLiteral(" went to two stations")));
        addresses.append(address);
    }

    for (int k = 0; k < stationCount; ++k) {
        const Bench &bench = *benches[k];
        const QString name = stationName(bench);
        const QStringList own = linesOf(out, name);
        const bool fails = k == failingStation;
        QVERIFY2(bench.module->waitForExit(10000), bench.module->output().constData());
        QCOMPARE(bench.module->exitCode(), 0);
        if (fails) {
            QVERIFY2(bench.module->output().contains("module 1: the server has no"),
                     bench.module->output().constData());
            QCOMPARE(linesOf(err, name), QStringList{QStringLiteral("modflash: TCP/IP module %1 was not updated: %2.")
                                                         .arg(addresses[k], failureReason)});
            QVERIFY2(own.contains(QStringLiteral("status: Update failed")), everything.constData());
        } else {
            QVERIFY2(bench.module->output().contains("module 1: downloaded"), bench.module->output().constData());
            QVERIFY2(linesOf(err, name).isEmpty(), everything.constData());
            QCOMPARE(own.filter(QStringLiteral("TCP/IP Module Firmware Updated!")).size(), 1);
        }
        static const QRegularExpression summary(
            QStringLiteral("^summary: (\\d) updated, (\\d) failed, \\d+\\.\\d s per module$"));
        const QStringList summaries = own.filter(summary);
        QVERIFY2(summaries.size() == 1, everything.constData());
        const QRegularExpressionMatch counts = summary.match(summaries.first());
        QCOMPARE(counts.captured(1).toInt(), fails ? 0 : 1);
        QCOMPARE(counts.captured(2).toInt(), fails ? 1 : 0);

        // Nothing of another station's dialogue was typed here: one dialogue's answers, with this
        // module's address and no other. The access word goes on until the menu shows.
        const QByteArray typed = bench.typedBytes();
        const QRegularExpression oneDialogue(
            QStringLiteral("^(kvrp)+2Y%1\\n%2\\nimage\\.bin\\n$")
                .arg(QRegularExpression::escape(addresses[k]), QRegularExpression::escape(pcAddress)));
        QVERIFY2(oneDialogue.match(QString::fromLatin1(typed)).hasMatch(), typed.constData());
    }

    // One record per module, each naming its station's port, with that station's address and
    // result, and its console transcript beside the records: a piece of what its own module
    // printed, so no station read another's console.
    const QList<QJsonObject> records = readRecords(recordsPath);
    QCOMPARE(records.size(), stationCount);
    for (int k = 0; k < stationCount; ++k) {
        const Bench &bench = *benches[k];
        QList<QJsonObject> own;
        for (const QJsonObject &record : records)
            if (record["serial_port"].toString() == bench.console)
                own.append(record);
        QVERIFY2(own.size() == 1, qPrintable(bench.console));
        const QJsonObject &record = own.first();
        const bool fails = k == failingStation;
        QCOMPARE(record["result"].toString(), fails ? QStringLiteral("failed") : QStringLiteral("updated"));
        QCOMPARE(record["reason"].toString(), fails ? failureReason : QString());
        QCOMPARE(record["module_address"].toString(), addresses[k]);
        QCOMPARE(record["firmware_path"].toString(), bench.firmware);
        QCOMPARE(record["bytes_served"].toInteger(), fails ? 0 : QFileInfo(bench.firmware).size());
        const QString transcriptName = record["transcript"].toString();
        QVERIFY2(transcriptName.contains(stationName(bench)), qPrintable(transcriptName));
        const QByteArray transcript = fileBytes(QDir(QFileInfo(recordsPath).absolutePath()).filePath(transcriptName));
        QVERIFY2(transcript.contains("our IP address is " + addresses[k].toLatin1()), transcript.constData());
        QVERIFY2(bench.printedBytes().contains(transcript), qPrintable(transcriptName));
    }
}

QTEST_MAIN(TestStationsE2e)
#include "tst_stations_e2e.moc"
