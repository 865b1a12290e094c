// SPDX-License-Identifier: MIT
// Whole updates in network namespaces: `modflash update` and the window against the simulated
// module, real ICMP for the address, real TFTP downloads. Runs inside the PC's namespace of the
// bench that lab.sh makes.
#include "E2eBench.h"
#include "app/TForm1.h"
#include "controls/ArGauge.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakeSerialPortList.h"
#include "workflow/UpdateLog.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// Reads the command-line tool's update log from MODFLASH_DIR, giving empty bytes when the file
// cannot be opened, so a missing log fails the later startsWith check instead of stopping the
// test.
QByteArray logText()
{
    QFile file(QStringLiteral(MODFLASH_DIR "/UpdateLog.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateE2e : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void twoModulesInARow();
    void loadersThatDifferStillGetUpdated_data();
    void loadersThatDifferStillGetUpdated();
    void prefilled192IsErased();
    void prefilledOtherValueIsLeft();
    void stopWhileTheModuleDownloads();
    void silentModuleGetsTheAccessWordUntilStop();
    void searchFailsWhenEveryCandidateAnswers();
    void theWindowUpdatesAModule();
};

// Every test is skipped outside the lab, and the crowd bench runs only the search-failure test
// while every other bench runs all tests but that one. For example, with MODFLASH_LAB_CROWD set
// and twoModulesInARow current, crowd is true and crowdTest is false, so the test is skipped.
void TestUpdateE2e::init()
{
    if (lab().isEmpty())
        QSKIP("runs inside the namespaces of tests/e2e/lab.sh");
    const bool crowd = qEnvironmentVariableIsSet("MODFLASH_LAB_CROWD");
    const bool crowdTest = QByteArray(QTest::currentTestFunction()) == "searchFailsWhenEveryCandidateAnswers";
    if (crowd != crowdTest)
        QSKIP(crowd ? "this bench answers every address" : "needs the bench where every address answers");
}

void TestUpdateE2e::twoModulesInARow()
{
    Bench bench({QStringLiteral("--modules"), QStringLiteral("2")});
    // The old log goes first, so the checks below read only what this run wrote.
    QFile::remove(QStringLiteral(MODFLASH_DIR "/UpdateLog.txt"));
    auto update = bench.update({QStringLiteral("--modules"), QStringLiteral("2")});
    QVERIFY2(update->waitForExit(150000), update->output().constData());
    QCOMPARE(update->exitCode(), 0);
    QVERIFY2(bench.module->waitForExit(10000), bench.module->output().constData());
    const QByteArray out = update->output();
    QCOMPARE(out.count("TCP/IP Module Firmware Updated!"), 2);
    // The address appears once per module, but the temporary-IP status only once, so the second
    // module reuses the first search's address.
    QCOMPARE(out.count("module address: " + firstCandidate.toLatin1()), 2); // one search, one address
    QCOMPARE(out.count("status: Setting temporary IP for module, please wait ..."), 1);
    QCOMPARE(bench.module->output().count("identical to"), 2);
    QCOMPARE(bench.module->exitCode(), 0);
    // The log holds the second module's console alone: each dialogue starts a fresh capture.
    const QByteArray log = logText();
    // The capture restarts with each dialogue, so the log opens at the second module's first
    // update line and holds one kernel start.
    QVERIFY2(log.startsWith("Updating [1]\r\n"), log.left(200).constData());
    QCOMPARE(log.count("STARTING KERNEL"), 1);
    QVERIFY(log.contains("Updating [7]"));
    QVERIFY(!log.contains("kvrp") && !log.contains("KVRP")); // the access word is never logged
}

void TestUpdateE2e::loadersThatDifferStillGetUpdated_data()
{
    QTest::addColumn<QStringList>("switches");
    // Each row passes these switches to the simulated module's loader; the test checks only that
    // the update still succeeds.
    QTest::newRow("lower case, odd chunks, VT100, zero byte")
        << QStringList{"--case", "lower", "--odd-chunks", "--vt100", "--zero-byte"};
    QTest::newRow("ERR CHOOSE, upper case, tftp-hpa")
        << QStringList{"--err-choose", "--case", "upper", "--client", "tftp-hpa"};
}

void TestUpdateE2e::loadersThatDifferStillGetUpdated()
{
    QFETCH(QStringList, switches);
    Bench bench(switches);
    auto update = bench.update({QStringLiteral("--modules"), QStringLiteral("1")});
    QVERIFY2(update->waitForExit(120000), update->output().constData());
    QCOMPARE(update->exitCode(), 0);
    // The tool's exit code alone is not taken as success; the module must also print its own
    // confirmation.
    QVERIFY2(bench.module->waitFor("identical to", 5000), bench.module->output().constData());
}

void TestUpdateE2e::prefilled192IsErased()
{
    Bench bench({QStringLiteral("--device-default"), QStringLiteral("192.168.0.50")});
    auto update = bench.update({QStringLiteral("--modules"), QStringLiteral("1")});
    QVERIFY2(update->waitForExit(120000), update->output().constData());
    QCOMPARE(update->exitCode(), 0);
    QVERIFY(bench.module->waitFor("identical to", 5000));
    // After the menu choice, backspaces clear the prefilled 192 value before the candidate address
    // and newline are typed.
    QVERIFY(bench.typedBytes().contains("2Y" + QByteArray(13, '\b') + firstCandidate.toLatin1() + '\n'));
}

void TestUpdateE2e::prefilledOtherValueIsLeft()
{
    // Only a value beginning with 192 is erased; another stays, and the address typed after it
    // is what the loader gets.
    Bench bench({QStringLiteral("--device-default"), QStringLiteral("10.0.0.50")});
    // No module count is given, so the run is ended by interrupt once the loader reports failure;
    // only the typed bytes are checked.
    auto update = bench.update();
    QVERIFY2(bench.module->waitFor("FAILED", 90000), bench.module->output().constData());
    QVERIFY(bench.typedBytes().contains("2Y" + firstCandidate.toLatin1() + '\n'));
    QVERIFY(!bench.typedBytes().contains('\b'));
    update->interrupt();
    QVERIFY(update->waitForExit(10000));
}

void TestUpdateE2e::stopWhileTheModuleDownloads()
{
    Bench bench({QStringLiteral("--stall-download")});
    auto update = bench.update({QStringLiteral("--modules"), QStringLiteral("1")});
    // Waiting for stage 6 and the module's stall line makes the interrupt land mid-download rather
    // than before or after it.
    QVERIFY2(update->waitFor("stage 6", 90000), update->output().constData());
    QVERIFY(bench.module->waitFor("the download stalls", 10000));
    update->interrupt(); // Ctrl-C runs Stop
    QVERIFY(update->waitForExit(5000));
    QCOMPARE(update->exitCode(), 1); // the module asked for was not updated
    // After Stop, no later stage, final status or success message may appear.
    QVERIFY(!update->output().contains("status: Done"));
    QVERIFY(!update->output().contains("stage 7"));
    QVERIFY(!update->output().contains("Updated!"));
}

void TestUpdateE2e::silentModuleGetsTheAccessWordUntilStop()
{
    Bench bench({QStringLiteral("--no-menu")});
    auto update = bench.update();
    QVERIFY2(update->waitFor("stage 1", 60000), update->output().constData());
    // Three access words show the tool keeps retrying while the module stays silent, not just
    // sending once.
    QVERIFY(QTest::qWaitFor([&] { return bench.typedBytes().count("kvrp") >= 3; }, 10000));
    update->interrupt();
    QVERIFY(update->waitForExit(5000));
    // Without a requested module count, stopping counts as no failure, so the exit code is 0.
    QCOMPARE(update->exitCode(), 0); // no number of modules was asked for
    QVERIFY(!update->output().contains("stage 2"));
    const QByteArray typed = bench.typedBytes();
    // The typed bytes must be only repeated access words, possibly cut mid-word by the stop; 14
    // bytes, for example, must equal "kvrp" three times then "kv".
    QCOMPARE(typed, QByteArray("kvrp").repeated(typed.size() / 4) + QByteArray("kvrp").left(typed.size() % 4));
}

// Runs only on the crowd bench, where every candidate address answers ICMP, so no free address can
// be chosen.
void TestUpdateE2e::searchFailsWhenEveryCandidateAnswers()
{
    Bench bench;
    auto update = bench.update();
    QVERIFY2(update->waitFor("TCP/IP module IP address can not be set for updating firmware.", 120000),
             update->output().constData());
    QVERIFY(update->output().contains("status: TCP/IP module IP address can not be set."));
    QVERIFY(!update->output().contains("module address:"));
    update->interrupt();
    QVERIFY(update->waitForExit(60000));
    // With no address chosen, no dialogue is started, so nothing reaches the console.
    QVERIFY(bench.typedBytes().isEmpty()); // no dialogue without an address
}

// The window gets a port list holding only this bench's console and real ICMP and local identity.
// Its message boxes stay open (autoClose false) so the test can count them and decide when the
// operator presses OK.
void TestUpdateE2e::theWindowUpdatesAModule()
{
    Bench bench({QStringLiteral("--modules"), QStringLiteral("0")});
    QTemporaryDir programDir;
    auto ports = std::make_shared<FakeSerialPortList::State>();
    ports->names = {bench.console};
    auto boxes = std::make_unique<FakeMessageBoxes>();
    FakeMessageBoxes *shown = boxes.get();
    shown->autoClose = false;
    TForm1::Seams seams;
    seams.ports = std::make_unique<FakeSerialPortList>(ports);
    seams.boxes = std::move(boxes);
    seams.echo = net::makeSystemIcmpEcho();
    seams.identity = net::makeSystemLocalIdentity();
    seams.programDir = programDir.path();
    seams.localAddress = pcAddress;
    TForm1 form(std::move(seams));
    form.show();
    // The port status is set when the window is shown, while the PC address label fills later,
    // hence the retrying compare.
    QCOMPARE(form.findChild<QLabel *>("lblCOMStatus")->text(), QStringLiteral("OK"));
    QTRY_COMPARE(form.findChild<QLabel *>("lblIP")->text(), pcAddress);

    form.findChild<QLineEdit *>("edtFW")->setText(bench.firmware);
    form.findChild<QPushButton *>("btnStart")->click();
    QVERIFY(form.findChild<QPushButton *>("btnStop")->isEnabled());
    // The first opened box marks the end of the first update; the module's output is shown if none
    // opens within two minutes.
    QVERIFY2(QTest::qWaitFor([&] { return shown->openCount > 0; }, 120000), bench.module->output().constData());
    QCOMPARE(shown->shown.last().text, QStringLiteral("TCP/IP Module Firmware Updated!"));
    QCOMPARE(form.findChild<TArGauge *>("lblStatus")->Caption(), QStringLiteral("Done"));
    QCOMPARE(form.findChild<QLabel *>("lblModuleIP")->text(), firstCandidate);
    QVERIFY(bench.module->waitFor("identical to", 5000));

    // The operator's OK starts the next module at once, with the same address.
    shown->closeNext();
    // Closing the box starts the next dialogue, seen as a second access word typed on the console.
    QVERIFY(QTest::qWaitFor([&] { return bench.typedBytes().count("kvrp") >= 2; }, 10000));
    QCOMPARE(form.findChild<QLabel *>("lblModuleIP")->text(), firstCandidate);
    form.findChild<QPushButton *>("btnStop")->click();
    // Stop resets the module address label to all zeros.
    QCOMPARE(form.findChild<QLabel *>("lblModuleIP")->text(), QStringLiteral("0.0.0.0"));
    QVERIFY(form.close());
    // The window writes its log under the programDir seam, not MODFLASH_DIR, and that log starts
    // with the first update line.
    QFile log(QDir(programDir.path()).filePath(UpdateLog::fileName));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().startsWith("Updating [1]\r\n"));
}

QTEST_MAIN(TestUpdateE2e)
#include "tst_update_e2e.moc"
