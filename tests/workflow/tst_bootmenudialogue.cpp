// SPDX-License-Identifier: MIT
// The boot-menu dialogue in virtual time over a real pseudo-terminal: a console transcript is
// replayed stage by stage, and every typed byte is checked with the moment it was typed.
#include "support/ConsoleBench.h"
#include "workflow/BootMenuDialogue.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// One exchange of the transcript: once the typed bytes end with `after`, the module prints
// `output`; with nothing after, it prints right after the exchange before.
struct Exchange
{
    QByteArray after;
    QByteArray output;
};
using Transcript = QList<Exchange>;

const BootMenuDialogue::Answers answers{"kvrp", "192.168.1.23", "192.168.1.2", "/srv/fw/image.bin"};

// The loader as it is usually met: upper/lower case as the unit prints it.
QByteArray menu()
{
    return "\r\n1: Boot\r\n2: Update kernel\r\nPlease choose the operation: ";
}

Transcript plainUpdate(const QByteArray &deviceQuestion = "Input device IP (==:10.0.0.50): ",
                       const QByteArray &serverQuestion = "Input server IP (==:10.0.0.1): ")
{
    return {
        {"kvrpkvrp", menu()},
        {"2", "2\r\nAre you sure? (Y/N) "},
        {"Y", "Y\r\n" + deviceQuestion},
        {"192.168.1.23\n", "192.168.1.23\r\n" + serverQuestion},
        {"192.168.1.2\n", "192.168.1.2\r\nInput Linux Kernel filename (): "},
        {"image.bin\n", "image.bin\r\nLoading: #################\r\n"},
        {{}, "Bytes transferred = 1048576 (100000 hex)\r\n"},
        {{}, "## Booting image\r\nStarting kernel ...\r\n"},
    };
}

QByteArray typedText(const QByteArray &deviceErase, const QByteArray &serverErase)
{
    return "kvrpkvrp2Y" + deviceErase + "192.168.1.23\n" + serverErase + "192.168.1.2\nimage.bin\n";
}

const QByteArray thirteenBackspaces(13, '\x08');

// The console bench with the dialogue on top, and the transcript player.
struct Bench : ConsoleBench
{
    BootMenuDialogue dialogue{channel, run, clock};
    QSignalSpy finished{&dialogue, &BootMenuDialogue::finished};

    using ConsoleBench::runUntilTyped;
    // Runs the clock until the typed bytes end with `tail`; false once the dialogue has finished
    // without it.
    bool runUntilTyped(const QByteArray &tail, qsizetype atLeast)
    {
        const auto reached = [&] { return typed.size() >= atLeast && typedBytes().endsWith(tail); };
        return runUntil([&] { return reached() || !finished.isEmpty(); }) && reached();
    }

    // Plays the transcript; the dialogue must then finish on its own.
    bool play(const Transcript &transcript)
    {
        qsizetype consumed = 0;
        for (const Exchange &exchange : transcript) {
            if (!runUntilTyped(exchange.after, consumed + exchange.after.size())) {
                qWarning() << "waiting for" << exchange.after << "typed so far" << typedBytes() << "capture"
                           << channel.capture().text() << "stage" << dialogue.Stage();
                return false;
            }
            consumed = typed.size();
            if (!print(exchange.output))
                return false;
        }
        return runUntil([&] { return !finished.isEmpty(); });
    }
};

} // namespace

Q_DECLARE_METATYPE(BootMenuDialogue::PathStyle)

class TestBootMenuDialogue : public QObject
{
    Q_OBJECT
private slots:
    void fullUpdateTypesEachAnswerAtItsPace();
    void loadersThatDifferStillGetThrough_data();
    void loadersThatDifferStillGetThrough();
    void prefilledValuesAreErasedOnlyWhenTheyBeginWith192_data();
    void prefilledValuesAreErasedOnlyWhenTheyBeginWith192();
    void stopWhileTheFileDownloadsEndsAtOnce();
    void silentModuleGetsTheAccessWordUntilStop();
    void closingEndsAWait();
    void promptSplitOverTwoLinesIsNotFound();
    void aSecondDialogueStartsAfresh();
    void fileNamePart_data();
    void fileNamePart();
};

void TestBootMenuDialogue::fullUpdateTypesEachAnswerAtItsPace()
{
    Bench bench;
    QSignalSpy stages(&bench.dialogue, &BootMenuDialogue::stageChanged);
    bench.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(bench.play(plainUpdate()));
    QCOMPARE(bench.finished.takeFirst().at(0).toBool(), true);

    const QByteArray expected = typedText({}, {});
    QCOMPARE(bench.typedBytes(), expected);
    QTRY_COMPARE(bench.module.received(), expected); // and the module got exactly that

    // Within an answer the bytes are 200 ms apart; the next answer follows 700 ms after the
    // last byte (its pause and the closing pause), since each prompt was already there.
    const QList<int> answerEnds{4, 8, 9, 10, 23, 35, 45};
    for (qsizetype i = 1; i < bench.typed.size(); ++i) {
        const milliseconds gap = bench.typed[i].at - bench.typed[i - 1].at;
        const milliseconds expectedGap = answerEnds.contains(int(i)) ? 700ms : 200ms;
        QVERIFY2(gap == expectedGap, qPrintable(QStringLiteral("byte %1: %2 ms").arg(i).arg(gap.count())));
    }
    QCOMPARE(bench.typed.first().at, 0ms);

    QList<int> seen;
    for (const auto &args : stages)
        seen.append(args.at(0).toInt());
    QCOMPARE(seen, QList<int>({1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(bench.dialogue.Stage(), 7);
    // The progress lines sit in the capture where each stage began.
    const QByteArray &capture = bench.channel.capture().text();
    QVERIFY(capture.startsWith("Updating [1]\r\n"));
    for (int stage = 2; stage <= 7; ++stage)
        QVERIFY(capture.contains("\r\nUpdating [" + QByteArray::number(stage) + "]"));
    QVERIFY(capture.indexOf("Updating [7]") > capture.indexOf("BYTES TRANSFERRED"));
    // AppendLF is on: the loader's CR LF arrives as CR LF LF.
    QVERIFY(capture.contains("STARTING KERNEL ...\r\n\n"));
}

void TestBootMenuDialogue::loadersThatDifferStillGetThrough_data()
{
    QTest::addColumn<Transcript>("transcript");
    Transcript lower = plainUpdate("input device ip: ", "input server ip: ");
    for (Exchange &e : lower)
        e.output = e.output.toLower();
    QTest::newRow("lower case") << lower;
    Transcript mixed = plainUpdate("InPuT DeViCe Ip: ", "INPUT server IP: ");
    mixed[0].output = "\r\nPLEASE Choose The Operation: ";
    QTest::newRow("mixed case") << mixed;
    Transcript err = plainUpdate();
    err[0].output = "\r\nERR CHOOSE\r\n";
    QTest::newRow("ERR CHOOSE") << err;
    Transcript noisy = plainUpdate();
    noisy[0].output = QByteArray("\x1b[2J\x1b[1;1H\0garbage \xff\r\n", 18) + menu();
    QTest::newRow("VT100 and a zero byte") << noisy;
}

void TestBootMenuDialogue::loadersThatDifferStillGetThrough()
{
    QFETCH(Transcript, transcript);
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(bench.play(transcript));
    QCOMPARE(bench.finished.takeFirst().at(0).toBool(), true);
    QCOMPARE(bench.typedBytes(), typedText({}, {}));
}

void TestBootMenuDialogue::prefilledValuesAreErasedOnlyWhenTheyBeginWith192_data()
{
    QTest::addColumn<QByteArray>("deviceQuestion");
    QTest::addColumn<QByteArray>("serverQuestion");
    QTest::addColumn<QByteArray>("deviceErase");
    QTest::addColumn<QByteArray>("serverErase");
    const QByteArray none;
    QTest::newRow("device 192") << QByteArray("Input device IP ==:192.168.0.50") << QByteArray("Input server IP: ")
                                << thirteenBackspaces << none;
    QTest::newRow("device 10") << QByteArray("Input device IP ==:10.0.0.50") << QByteArray("Input server IP: ") << none
                               << none;
    QTest::newRow("server 192 after device 10")
        << QByteArray("Input device IP ==:10.0.0.50") << QByteArray("Input server IP ==:192.168.0.1") << none
        << thirteenBackspaces;
    // Without a device value the server's own "==:" is the first one, and it is never erased;
    // the device test, though, sees any "==:192" in the capture.
    QTest::newRow("server 192, device without value")
        << QByteArray("Input device IP: ") << QByteArray("Input server IP ==:192.168.0.1") << none << none;
    QTest::newRow("both 192") << QByteArray("Input device IP ==:192.168.0.50")
                              << QByteArray("Input server IP ==:192.168.0.1") << thirteenBackspaces
                              << thirteenBackspaces;
    QTest::newRow("192 not right after ==:") << QByteArray("Input device IP ==: 192.168.0.50")
                                             << QByteArray("Input server IP ==:1192.168.0.1") << none << none;
}

void TestBootMenuDialogue::prefilledValuesAreErasedOnlyWhenTheyBeginWith192()
{
    QFETCH(QByteArray, deviceQuestion);
    QFETCH(QByteArray, serverQuestion);
    QFETCH(QByteArray, deviceErase);
    QFETCH(QByteArray, serverErase);
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    Transcript transcript = plainUpdate(deviceQuestion, serverQuestion);
    // The module speaks after the last backspace, not after the first.
    transcript[3].after = deviceErase + "192.168.1.23\n";
    transcript[4].after = serverErase + "192.168.1.2\n";
    QVERIFY(bench.play(transcript));
    QCOMPARE(bench.typedBytes(), typedText(deviceErase, serverErase));
    // Each backspace is a text of its own: 200 ms after it and 500 ms after the text.
    const QByteArray typed = bench.typedBytes();
    for (qsizetype i = typed.indexOf('\x08') + 1; i > 0 && i < typed.size() && typed[i] == '\x08'; ++i)
        QCOMPARE(bench.typed[i].at - bench.typed[i - 1].at, 700ms);
}

void TestBootMenuDialogue::stopWhileTheFileDownloadsEndsAtOnce()
{
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    Transcript transcript = plainUpdate();
    transcript.resize(6); // the download starts, and nothing more comes
    for (const Exchange &exchange : transcript) {
        QVERIFY(bench.runUntilTyped(exchange.after, 1));
        QVERIFY(bench.print(exchange.output));
    }
    while (bench.clock.nextDue() && bench.dialogue.Stage() < 6)
        bench.clock.runNext();
    bench.clock.advance(10s);
    QCOMPARE(bench.dialogue.Stage(), 6);
    QVERIFY(bench.finished.isEmpty());

    bench.run.setInProgress(false); // Stop
    bench.clock.advance(0ms);       // at the same moment
    QCOMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.finished.takeFirst().at(0).toBool(), false);
    QVERIFY(!bench.dialogue.isRunning());
    QVERIFY(!bench.channel.capture().text().contains("Updating [7]"));
    bench.print("Bytes transferred = 5 (5 hex)\r\nStarting kernel ...\r\n");
    bench.clock.advance(5s);
    QCOMPARE(bench.finished.size(), 0);
}

void TestBootMenuDialogue::silentModuleGetsTheAccessWordUntilStop()
{
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    bench.clock.advance(60s);
    // 800 ms of typing and 500 ms of pause: one access word every 1.3 s, byte by byte.
    QByteArray expected;
    for (int at = 0; at <= 60000; at += 1300)
        for (int i = 0; i < 4 && at + 200 * i <= 60000; ++i)
            expected.append("kvrp"[i]);
    QCOMPARE(bench.typedBytes(), expected);
    for (qsizetype i = 4; i < bench.typed.size(); i += 4)
        QCOMPARE(bench.typed[i].at - bench.typed[i - 4].at, 1300ms);
    QCOMPARE(bench.dialogue.Stage(), 1);
    QVERIFY(bench.finished.isEmpty());

    bench.run.setInProgress(false);
    bench.clock.advance(2s);
    QCOMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.finished.first().at(0).toBool(), false);
    // One progress line only, however often the word was typed.
    QCOMPARE(bench.channel.capture().text().count("Updating"), 1);
}

void TestBootMenuDialogue::closingEndsAWait()
{
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(bench.runUntilTyped("kvrp", 4));
    QVERIFY(bench.print(menu()));
    QVERIFY(bench.runUntilTyped("2", 5));
    bench.clock.advance(5s); // "Are you sure?" never comes
    QVERIFY(bench.finished.isEmpty());
    bench.run.setClosing();
    bench.clock.advance(0ms);
    QCOMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.finished.first().at(0).toBool(), false);
}

void TestBootMenuDialogue::promptSplitOverTwoLinesIsNotFound()
{
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(bench.runUntilTyped("kvrp", 4));
    QVERIFY(bench.print(menu()));
    QVERIFY(bench.runUntilTyped("2", 5));
    QVERIFY(bench.print("Are you\r\nsure? "));
    bench.clock.advance(30s);
    QCOMPARE(bench.dialogue.Stage(), 2);
    QCOMPARE(bench.typedBytes(), QByteArray("kvrp2"));
    QVERIFY(bench.print("Are you sure? "));
    bench.clock.advance(1s);
    QCOMPARE(bench.dialogue.Stage(), 3);
}

void TestBootMenuDialogue::aSecondDialogueStartsAfresh()
{
    Bench bench;
    bench.dialogue.RunBootMenuDialogue(answers);
    QVERIFY(bench.play(plainUpdate()));
    bench.finished.clear();
    bench.typed.clear();
    QSignalSpy started(&bench.dialogue, &BootMenuDialogue::started);
    bench.dialogue.RunBootMenuDialogue(answers);
    QCOMPARE(started.size(), 1);
    QCOMPARE(bench.channel.capture().text(), QByteArray("Updating [1]\r\n"));
    // The old "Starting kernel" is gone with the old capture: the menu must show again.
    QVERIFY(bench.play(plainUpdate()));
    QCOMPARE(bench.finished.first().at(0).toBool(), true);
    QCOMPARE(bench.typedBytes(), typedText({}, {}));
}

void TestBootMenuDialogue::fileNamePart_data()
{
    using Style = BootMenuDialogue::PathStyle;
    QTest::addColumn<Style>("style");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("windows") << Style::Windows << QByteArray("C:\\fw\\image.bin") << QByteArray("image.bin");
    QTest::newRow("windows, drive only") << Style::Windows << QByteArray("C:image.bin") << QByteArray("image.bin");
    QTest::newRow("windows, slashes") << Style::Windows << QByteArray("/srv/fw/image.bin") << QByteArray("image.bin");
    QTest::newRow("windows, bare") << Style::Windows << QByteArray("image.bin") << QByteArray("image.bin");
    QTest::newRow("windows, mixed") << Style::Windows << QByteArray("D:\\fw/new\\uImage") << QByteArray("uImage");
    // Elsewhere a colon or a backslash is a letter of the name, and the name is typed whole.
    QTest::newRow("posix") << Style::Posix << QByteArray("/srv/fw/image.bin") << QByteArray("image.bin");
    QTest::newRow("posix, colon") << Style::Posix << QByteArray("/srv/fw:rc1.bin") << QByteArray("fw:rc1.bin");
    QTest::newRow("posix, colon bare") << Style::Posix << QByteArray("fw:rc1.bin") << QByteArray("fw:rc1.bin");
    QTest::newRow("posix, backslash") << Style::Posix << QByteArray("/srv/a\\b.bin") << QByteArray("a\\b.bin");
    QTest::newRow("posix, bare") << Style::Posix << QByteArray("image.bin") << QByteArray("image.bin");
}

void TestBootMenuDialogue::fileNamePart()
{
    QFETCH(BootMenuDialogue::PathStyle, style);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, name);
    QCOMPARE(BootMenuDialogue::fileNamePart(path, style), name);
}

QTEST_GUILESS_MAIN(TestBootMenuDialogue)
#include "tst_bootmenudialogue.moc"
