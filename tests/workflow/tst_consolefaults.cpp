// SPDX-License-Identifier: MIT
// The console under faults: the adapter pulled and plugged in again in every stage of the boot
// menu dialogue and during a scaler command, and a module that prints garbage, zero bytes,
// escape storms and lines of megabytes. Nothing may freeze or crash; what arrived stays in the
// capture (and so in the log at close); once the module is back, a new dialogue gets through.
#include "base/ManualClock.h"
#include "platform/SerialPort.h"
#include "support/FakeMessageBoxes.h"
#include "tools/pty/Pty.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleCapture.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"
#include "workflow/ScalerCommands.h"
#include "workflow/UpdateLog.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct Exchange
{
    QByteArray after; // once the typed bytes end with this, the module prints `output`
    QByteArray output;
};

const BootMenuDialogue::Answers answers{"kvrp", "192.168.1.23", "192.168.1.2", "/srv/fw/image.bin", 1048576};

QList<Exchange> transcript()
{
    return {
        {"kvrp", "\r\n1: Boot\r\n2: Update kernel\r\nPlease choose the operation: "},
        {"2", "2\r\nAre you sure? (Y/N) "},
        {"Y", "Y\r\nInput device IP (==:10.0.0.50): "},
        {"192.168.1.23\n", "192.168.1.23\r\nInput server IP (==:10.0.0.1): "},
        {"192.168.1.2\n", "192.168.1.2\r\nInput Linux Kernel filename (): "},
        {"image.bin\n", "image.bin\r\nLoading: #################\r\nBytes transferred = 1048576 (100000 hex)\r\n"},
        {{}, "## Booting image\r\nStarting kernel ...\r\n"},
    };
}

// What the capture makes of received bytes once the dialogue has begun.
QByteArray captured(const QByteArray &bytes)
{
    QByteArray text = ConsoleCapture::upperCased(ConsoleChannel::withInsertedLineFeeds(bytes));
    text.replace(QByteArray(1, '\0'), QByteArray());
    return text;
}

// A module on a pseudo-terminal reached through a link that keeps its name when the module is
// pulled and plugged in again, the port on it, the dialogue and the scaler commands, in virtual
// time.
struct Console
{
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttyMODULE"));
    ManualClock clock;
    std::unique_ptr<Pty> module = std::make_unique<Pty>(link);
    SerialPort port;
    RunFlag run;
    ConsoleChannel channel{port, run, clock};
    BootMenuDialogue dialogue{channel, run, clock};
    FakeMessageBoxes boxes;
    qint32 ticks = 0;
    ScalerCommands scaler{{channel, port, run, boxes, clock, {[this] { return ticks; }, [this] { ticks = 0; }}}};
    QSignalSpy finished{&dialogue, &BootMenuDialogue::finished};
    QSignalSpy failed{&dialogue, &BootMenuDialogue::failed};
    QSignalSpy moduleFailed{&dialogue, &BootMenuDialogue::moduleFailed};
    QSignalSpy lost{&port, &SerialPort::lost};
    QByteArray typed;
    qint64 received = 0;

    Console()
    {
        port.setPort(link);
        QObject::connect(&port, &SerialPort::sent, &port, [this](const QByteArray &bytes) { typed += bytes; });
        QObject::connect(&port, &SerialPort::received, &port,
                         [this](const QByteArray &chunk) { received += chunk.size(); });
        run.setInProgress(true);
    }

    bool open() { return port.open(); }

    bool dialogueEnded() const { return !finished.isEmpty() || !failed.isEmpty() || !moduleFailed.isEmpty(); }

    // The module prints `text`, a few KiB at a time as a serial line delivers it; true once the
    // channel has taken all of it.
    bool print(const QByteArray &text)
    {
        for (qsizetype at = 0; at < text.size(); at += 4096) {
            const QByteArray slice = text.mid(at, 4096);
            const qint64 until = received + slice.size();
            module->send(slice);
            if (!QTest::qWaitFor([&] { return received >= until; }, 10000))
                return false;
        }
        return true;
    }

    bool runUntil(const std::function<bool()> &reached)
    {
        while (!reached()) {
            if (!clock.runNext())
                return false;
        }
        return true;
    }

    // Plays the transcript until the dialogue is in `stage` and has typed its answer, before the
    // module answers it (or to the end); false when the dialogue ended or stopped typing first.
    bool playUntilStage(int stage)
    {
        qsizetype consumed = 0;
        int printedIn = 0; // the stage the last output was printed in
        for (const Exchange &exchange : transcript()) {
            // Output that follows output waits until the dialogue has moved on to its next stage.
            if (exchange.after.isEmpty() && !runUntil([&] { return dialogue.Stage() > printedIn || dialogueEnded(); }))
                return false;
            const auto reached = [&] {
                return typed.size() >= consumed + exchange.after.size() && typed.endsWith(exchange.after);
            };
            if (!runUntil([&] { return reached() || dialogueEnded(); }) || !reached())
                return false;
            // The module is about to answer what the dialogue typed in this stage.
            if (dialogue.Stage() >= stage)
                return true;
            consumed = typed.size();
            printedIn = dialogue.Stage();
            if (!print(exchange.output))
                return false;
        }
        return runUntil([&] { return dialogueEnded(); });
    }

    // The adapter is pulled: the port notices and closes.
    bool vanish()
    {
        module->vanish();
        return QTest::qWaitFor([&] { return !lost.isEmpty(); }, 5000);
    }

    // Plugged in again under the same name.
    bool comeBack()
    {
        module = std::make_unique<Pty>(link);
        return module->isValid() && port.open();
    }

    // What the log at close would hold.
    QByteArray logAtClose()
    {
        const UpdateLog::Result saved = UpdateLog::saveAtClose(channel.capture(), {dir.path()});
        QFile file(saved.path);
        return saved.ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

class TestConsoleFaults : public QObject
{
    Q_OBJECT
private slots:
    void portVanishesInEveryStage_data();
    void portVanishesInEveryStage();
    void portVanishesDuringAScalerCommand();
    void moduleSendsAnything_data();
    void moduleSendsAnything();
};

void TestConsoleFaults::portVanishesInEveryStage_data()
{
    QTest::addColumn<int>("stage");
    for (int stage = 1; stage <= BootMenuDialogue::lastStage; ++stage)
        QTest::addRow("stage %d", stage) << stage;
}

void TestConsoleFaults::portVanishesInEveryStage()
{
    QFETCH(int, stage);
    Console console;
    QVERIFY(console.open());
    console.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(console.playUntilStage(stage));
    QCOMPARE(console.dialogue.Stage(), stage);
    const QByteArray before = console.channel.capture().text();
    QVERIFY(console.vanish());

    if (stage == 1) {
        // Stage 1 waits for the next module without a limit: nothing is typed into the
        // vanished port, and once the module is back the same dialogue gets through.
        const QByteArray typedBefore = console.typed;
        console.clock.advance(10min);
        QVERIFY(console.dialogue.isRunning());
        QVERIFY(!console.dialogueEnded());
        QCOMPARE(console.typed, typedBefore);
        QVERIFY(console.comeBack());
    } else {
        // The stage runs out of time and the module counts as failed; never as updated.
        QVERIFY(console.runUntil([&] { return console.dialogueEnded(); }));
        QVERIFY(console.finished.isEmpty());
        QVERIFY(!console.dialogue.isRunning());
        // What arrived before the adapter went is all still there.
        QVERIFY(console.channel.capture().text().startsWith(before));
        // Plugged in again: a new dialogue gets through to the kernel start.
        QVERIFY(console.comeBack());
        console.failed.clear();
        console.moduleFailed.clear();
        console.typed.clear();
        console.dialogue.RunBootMenuDialogue(answers);
    }
    QVERIFY(console.playUntilStage(BootMenuDialogue::lastStage + 1));
    QCOMPARE(console.finished.size(), 1);
    QCOMPARE(console.finished.first().at(0).toBool(), true);
    QVERIFY(console.failed.isEmpty() && console.moduleFailed.isEmpty());
    QVERIFY(console.logAtClose().contains("STARTING KERNEL ..."));
}

void TestConsoleFaults::portVanishesDuringAScalerCommand()
{
    Console console;
    QVERIFY(console.open());
    QSignalSpy done(&console.scaler, &ScalerCommands::finished);
    QVERIFY(console.scaler.readVersions());
    QVERIFY(console.runUntil([&] { return console.typed.endsWith("dg 19 0\r\n"); }));
    QVERIFY(console.print("[0]Ver:1.01\r\n"));
    QVERIFY(console.vanish());
    // The command ends on its own, the input that answered Ok, the rest failed.
    QVERIFY(console.runUntil([&] { return !done.isEmpty(); }));
    QCOMPARE(done.first().at(1).toBool(), false);
    QVERIFY(console.channel.capture().text().contains("[0]VER:1.01"));
    // Another command on the vanished port fails at once and says so.
    QVERIFY(console.scaler.readVersions());
    QVERIFY(console.runUntil([&] { return done.size() == 2; }));
    QVERIFY(!console.boxes.shown.isEmpty());

    QVERIFY(console.comeBack());
    QVERIFY(console.scaler.readVersions());
    QVERIFY(console.runUntil([&] { return console.typed.count("dg 19 0\r\n") == 2; }));
    QVERIFY(console.print("[0]Ver:1.01\r\n[1]Ver:1.02\r\n[2]Ver:1.03\r\n[3]Ver:1.04\r\n"));
    QVERIFY(console.runUntil([&] { return done.size() == 3; }));
    QCOMPARE(done.last().at(1).toBool(), true);
}

void TestConsoleFaults::moduleSendsAnything_data()
{
    QTest::addColumn<QByteArray>("noise");
    QRandomGenerator random(13);
    QByteArray garbage(256 * 1024, Qt::Uninitialized);
    for (char &c : garbage)
        c = char(random.bounded(256));
    QTest::newRow("256 KiB of random bytes") << garbage;
    QTest::newRow("64 KiB of zero bytes") << QByteArray(64 * 1024, '\0');
    QByteArray storm;
    while (storm.size() < 128 * 1024)
        storm += "\x1b[2J\x1b[H\x1b[1;31;42m\x1b]0;x\x07\x1b[?25l\x1b[999;999H\x1b"
                 "c\x1b[6n\x1b(0";
    QTest::newRow("an escape storm") << storm;
    QTest::newRow("a line of 4 MiB") << QByteArray(4 * 1024 * 1024, 'x');
    QTest::newRow("CRs alone, 256 KiB") << QByteArray(256 * 1024, '\r');
}

void TestConsoleFaults::moduleSendsAnything()
{
    QFETCH(QByteArray, noise);
    Console console;
    QVERIFY(console.open());
    console.dialogue.RunBootMenuDialogue(answers);
    // The access word goes out while the noise comes in; then the loader speaks sense again.
    QVERIFY(console.runUntil([&] { return console.typed.size() >= 2; }));
    QVERIFY(console.print(noise));
    QVERIFY(console.print("\r\n"));
    QVERIFY(console.playUntilStage(BootMenuDialogue::lastStage + 1));
    QCOMPARE(console.finished.size(), 1);
    QCOMPARE(console.finished.first().at(0).toBool(), true);
    // Everything that arrived is in the log at close, the noise whole among it.
    QCOMPARE(
        console.received, qint64(noise.size()) + 2 + [] {
            qint64 n = 0;
            for (const Exchange &e : transcript())
                n += e.output.size();
            return n;
        }());
    const QByteArray log = console.logAtClose();
    QVERIFY(log.contains(captured(noise)));
    QVERIFY(log.contains("STARTING KERNEL ..."));
}

QTEST_GUILESS_MAIN(TestConsoleFaults)
#include "tst_consolefaults.moc"
