// SPDX-License-Identifier: MIT
// The scaler service commands in virtual time over a real pseudo-terminal: the test plays the unit
// on the module end, answering each command after a chosen delay, while a 1-second ticker stands
// in for the window's seconds counter. Every byte written and every label shown is checked.
#include "support/ConsoleBench.h"
#include "support/FakeMessageBoxes.h"
#include "workflow/ScalerCommands.h"
#include "workflow/ScalerTexts.h"

#include <QTest>

#include <functional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Command = ScalerCommands::Command;
using LabelState = ScalerCommands::LabelState;

namespace {

// What the unit prints after a command, and how long after.
struct Answer
{
    // Bytes the unit prints; when empty the unit stays silent and nothing is scheduled.
    QByteArray text;
    // Delay from the moment the command reached the module end to the printing, in virtual time.
    milliseconds after{0};
};
// `seen`: how many times the same command came before this one.
using Unit = std::function<Answer(const QByteArray &command, int seen)>;

// The command bytes that the versions read writes once and that the reset and update write for
// each poll, as the expected wire lists show.
const QByteArray ver("dg 19 0\r\n");

// Builds a version reply, one line per 1-based input n under the 0-based tag [n-1]; for {1, 3} it
// gives "[0]Ver:1.01\r\n[2]Ver:1.03\r\n", which the commands show as "1.01" and "1.03".
QByteArray versions(const QList<int> &inputs)
{
    QByteArray text;
    for (int n : inputs)
        text += "[" + QByteArray::number(n - 1) + "]Ver:1.0" + QByteArray::number(n) + "\r\n";
    return text;
}

// The console bench with the commands on top; the test plays the unit through `unit`.
struct Bench : ConsoleBench
{
    // Fake message boxes; every confirmation and error box the commands show is recorded in its
    // shown list.
    FakeMessageBoxes boxes;
    // The counter the commands read through the first lambda passed below and set back to zero
    // through the second.
    qint32 ticks = 0;
    // Added to ticks on each tick; raising it lets a test reach the 60-tick poll limit in fewer
    // polls.
    qint32 tickStep = 1;
    // The commands get the bench's channel, port, run, boxes and clock, plus the two tick lambdas.
    ScalerCommands commands{{channel, port, run, boxes, clock, {[this] { return ticks; }, [this] { ticks = 0; }}}};
    // By default the unit never answers, which drives each command to its limit.
    Unit unit = [](const QByteArray &, int) { return Answer{}; };
    QList<QByteArray> writes;
    QList<milliseconds> writeTimes;
    // Indexed by input minus one, since labelChanged numbers the inputs 1 to 4.
    QList<QList<QString>> labels{{}, {}, {}, {}}; // every caption each input showed, in order
    QList<LabelState> lastState{LabelState::Unknown, LabelState::Unknown, LabelState::Unknown, LabelState::Unknown};
    // Empty until the finished signal; then holds whether the command succeeded.
    std::optional<bool> finished;
    // Stays -1 until finished, then holds the virtual time of the signal.
    milliseconds finishedAt{-1};

    explicit Bench(PortState portState = PortState::Open) : ConsoleBench(Time::Manual, portState)
    {
        // Every write reaching the module end goes to answer, so the test sees each command's
        // bytes in order.
        QObject::connect(&port, &SerialPort::sent, &port, [this](const QByteArray &bytes) { answer(bytes); });
        QObject::connect(&commands, &ScalerCommands::labelChanged, &commands,
                         [this](Command, int input, LabelState state, const QString &caption) {
                             labels[input - 1].append(caption);
                             lastState[input - 1] = state;
                         });
        QObject::connect(&commands, &ScalerCommands::finished, &commands, [this](Command, bool ok) {
            // Finished may come at most once per command; a second signal fails the test.
            QVERIFY(!finished);
            finished = ok;
            finishedAt = clock.now();
        });
        // Off the half second, so a tick never ties with the end of a one-second wait.
        clock.callAfter(500ms, nullptr, [this] { tick(); });
    }

    // First fires at 500 ms, then at 1500 ms, 2500 ms and so on, half a second off the whole
    // seconds at which writes happen.
    void tick()
    {
        ticks += tickStep;
        // The commands hear of every tick, so a look that lasts until the next tick ends here.
        commands.ticksAdvanced();
        clock.callAfter(1000ms, nullptr, [this] { tick(); });
    }

    void answer(const QByteArray &command)
    {
        // Counted before appending, so the first sending of a command gets seen 0 and the third
        // gets 2.
        const int seen = int(writes.count(command));
        writes.append(command);
        writeTimes.append(clock.now());
        const Answer a = unit(command, seen);
        // A silent answer schedules nothing; otherwise the text is printed on the module end after
        // the answer's delay.
        if (!a.text.isEmpty())
            clock.callAfter(a.after, nullptr, [this, text = a.text] { QVERIFY(print(text)); });
    }

    // Runs virtual time until the command has finished or the clock reaches the limit; false means
    // it never finished within that time.
    bool runToEnd(milliseconds limit = 200s)
    {
        runUntil([&] { return finished || clock.now() >= limit; });
        return finished.has_value();
    }

    // The last caption each input showed, or an empty string for an input that never changed,
    // matching the empty entries of the expected lists.
    QStringList finalCaptions() const
    {
        QStringList out;
        for (const auto &l : labels)
            out.append(l.isEmpty() ? QString() : l.last());
        return out;
    }

    // The input is passed only to the ADC adjustment and the update; the versions read and the
    // reset cover all four inputs. A refused start fails the test here.
    void start(Command command, int input)
    {
        switch (command) {
        case Command::Versions:
            QVERIFY(commands.readVersions());
            break;
        case Command::Reset:
            QVERIFY(commands.resetSettings());
            break;
        case Command::AdcAdjust:
            QVERIFY(commands.adjustAdc(input));
            break;
        case Command::FirmwareUpdate:
            QVERIFY(commands.updateFirmware(input));
            break;
        }
    }
};

QList<QByteArray> repeated(const QByteArray &bytes, int times)
{
    return QList<QByteArray>(times, bytes);
}

// Concatenates the writes into the single byte stream the module end should have received.
QByteArray joined(const QList<QByteArray> &parts)
{
    QByteArray all;
    for (const QByteArray &p : parts)
        all += p;
    return all;
}

} // namespace

// Lets Command be a column of the data-driven rows.
Q_DECLARE_METATYPE(Command)

class TestScalerCommands : public QObject
{
    Q_OBJECT
private slots:
    void silentUnitGetsEachCommandsBytesUntilItsLimit_data();
    void silentUnitGetsEachCommandsBytesUntilItsLimit();
    void versionsShowTheFirstMatchingLine_data();
    void versionsShowTheFirstMatchingLine();
    void resetJudgesByTheLastPollAlone_data();
    void resetJudgesByTheLastPollAlone();
    void adcAdjustmentLooksUntilTheNextTick_data();
    void adcAdjustmentLooksUntilTheNextTick();
    void updatePowerCyclesThenPollsForItsInput();
    void confirmationNoTouchesNothing_data();
    void confirmationNoTouchesNothing();
    void refusedWriteEndsWithTheErrorAndUnknownLabels_data();
    void refusedWriteEndsWithTheErrorAndUnknownLabels();
    void closingCutsTheWaitWithinASlice_data();
    void closingCutsTheWaitWithinASlice();
    void secondClickAndBadInputAreRefused();
};

void TestScalerCommands::silentUnitGetsEachCommandsBytesUntilItsLimit_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("input");
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<milliseconds>("endsAt");
    QTest::addColumn<QStringList>("captions");
    const QString u;
    const QString f = QStringLiteral("FAIL");
    // With no reply the versions read ends after its single one-second wait, with every input
    // FAIL.
    QTest::newRow("versions") << Command::Versions << 0 << QList<QByteArray>{ver} << milliseconds(1000)
                              << QStringList{f, f, f, f};
    // One second for the reset's reply, then 60 polls of a second each until 60 ticks.
    QTest::newRow("reset") << Command::Reset << 0 << (QList<QByteArray>{"dg 13 0\r\n"} + repeated(ver, 60))
                           << milliseconds(61000) << QStringList{f, f, f, f};
    // The looks after the wait go on until the next tick, at most a second later.
    QTest::newRow("adc 1") << Command::AdcAdjust << 1 << QList<QByteArray>{"dg 14 1\r\n"} << milliseconds(1500)
                           << QStringList{f, u, u, u};
    // Only the chosen input gets a caption; the others stay empty.
    QTest::newRow("adc 4") << Command::AdcAdjust << 4 << QList<QByteArray>{"dg 14 4\r\n"} << milliseconds(1500)
                           << QStringList{u, u, u, f};
    // The power-off and power-on writes each take a second before 60 one-second polls, so the
    // update ends at 62 s.
    QTest::newRow("update 3") << Command::FirmwareUpdate << 3
                              << (QList<QByteArray>{"POFF\r\nPF\r\n", "PON\r\nPN\r\n"} + repeated(ver, 60))
                              << milliseconds(62000) << QStringList{u, u, f, u};
}

void TestScalerCommands::silentUnitGetsEachCommandsBytesUntilItsLimit()
{
    QFETCH(Command, command);
    QFETCH(int, input);
    QFETCH(QList<QByteArray>, wire);
    QFETCH(milliseconds, endsAt);
    QFETCH(QStringList, captions);
    Bench bench;
    bench.start(command, input);
    QVERIFY(bench.runToEnd());
    // A silent unit never lets a command succeed.
    QCOMPARE(*bench.finished, false);
    QCOMPARE(bench.finishedAt, endsAt);
    QCOMPARE(bench.writes, wire);
    // Writes follow one another exactly one second apart.
    for (qsizetype i = 1; i < bench.writeTimes.size(); ++i)
        QCOMPARE(bench.writeTimes[i] - bench.writeTimes[i - 1], 1000ms);
    // The module end reads the pseudo-terminal asynchronously, so the check retries until all the
    // written bytes have arrived there.
    QTRY_COMPARE(bench.module.received(), joined(wire));
    QCOMPARE(bench.finalCaptions(), captions);
    // Each input that ended with a caption had first been set to Unknown.
    for (int n = 1; n <= 4; ++n) {
        if (!captions[n - 1].isEmpty())
            QCOMPARE(bench.labels[n - 1].first(), QStringLiteral("Unknown"));
    }
}

void TestScalerCommands::versionsShowTheFirstMatchingLine_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("captions");
    const QString f = QStringLiteral("FAIL");
    QTest::newRow("all four") << versions({1, 2, 3, 4}) << QStringList{"1.01", "1.02", "1.03", "1.04"};
    // Two lines for input 2: the first decides; input 1's line, coming later, still counts.
    QTest::newRow("first line wins") << QByteArray("[1]Ver:old\r\n[1]Ver:new\r\n[0]Ver:a\r\n")
                                     << QStringList{"A", "OLD", f, f};
    // The tag may follow other text; the expected caption is then the rest of the line after its
    // first colon, trimmed and upper-cased.
    QTest::newRow("colon before the tag") << QByteArray("SC2: [1]Ver:2.00\r\n") << QStringList{f, "[1]VER:2.00", f, f};
    QTest::newRow("any mix of cases, shown upper-cased")
        << QByteArray("[0]ver:v1.2a\r\n[1]VER:b\r\n[2]vEr:Rc3\r\n[3]vER:x\r\n")
        << QStringList{"V1.2A", "B", "RC3", "X"};
    // Input 3's empty version still counts as Ok, with an empty caption, as the state check below
    // expects.
    QTest::newRow("blanks and controls trimmed")
        << QByteArray("[0]Ver: \t 2.1 \x1b \r\n[2]Ver:\r\n") << QStringList{"2.1", f, "", f};
    // Lines end at CR LF only: a lone LF keeps the next reply on the same line.
    QTest::newRow("lone LF") << QByteArray("[0]Ver:1\n[1]Ver:2\r[3]Ver:4\r\n")
                             << QStringList{"1\n[1]VER:2\r[3]VER:4", "1\n[1]VER:2\r[3]VER:4", f,
                                            "1\n[1]VER:2\r[3]VER:4"};
    // An out-of-range index, round brackets, a blank after the tag and a missing colon each fail
    // to match.
    QTest::newRow("tags that do not match")
        << QByteArray("[4]Ver:1\r\n(0)Ver:1\r\n[1] Ver:1\r\n[2]Ver 1\r\n") << QStringList{f, f, f, f};
    // The 200 blanks keep the first line from matching while making the reply long; the second
    // line must still be found.
    QTest::newRow("reply split in chunks") << QByteArray("[0]V") + QByteArray(200, ' ') + "er\r\n[3]Ver:9\r\n"
                                           << QStringList{f, f, f, "9"};
}

void TestScalerCommands::versionsShowTheFirstMatchingLine()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, captions);
    Bench bench;
    bench.channel.capture().append("[0]Ver:stale\r\n"); // cleared before the command is written
    // Only the version command gets the reply, printed at once.
    bench.unit = [&](const QByteArray &command, int) { return Answer{command == ver ? reply : QByteArray()}; };
    bench.start(Command::Versions, 0);
    QVERIFY(bench.runToEnd());
    // The read always takes its one-second wait, however early the reply came.
    QCOMPARE(bench.finishedAt, 1000ms);
    QCOMPARE(bench.finalCaptions(), captions);
    for (int n = 0; n < 4; ++n) {
        QCOMPARE(bench.labels[n].size(), 2); // "Unknown", then the outcome
        // Any caption other than FAIL, even an empty one, means the Ok state.
        QCOMPARE(bench.lastState[n], captions[n] == "FAIL" ? LabelState::Fail : LabelState::Ok);
    }
    // The command succeeds only if no input failed.
    QCOMPARE(*bench.finished, !captions.contains("FAIL"));
}

void TestScalerCommands::resetJudgesByTheLastPollAlone_data()
{
    QTest::addColumn<QByteArray>("done");
    // Given the 1-based poll number, gives the inputs whose version line that poll prints.
    QTest::addColumn<std::function<QList<int>(int)>>("shownInPoll");
    QTest::addColumn<int>("tickStep");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QStringList>("afterReset");
    QTest::addColumn<QStringList>("captions");
    // Each input's Scaler Done line, in different cases, which shows Resetting... for it.
    const QByteArray allDone("[0]Scaler Done\r\n[1]scaler done\r\n[2]SCALER DONE\r\n[3]Scaler Done\r\n");
    const QString r = QStringLiteral("Resetting...");
    const QString ok = QStringLiteral("OK");
    const QString f = QStringLiteral("FAIL");
    using Shown = std::function<QList<int>(int)>;
    // Every input answers the first poll, so polling stops after one.
    QTest::newRow("all at once") << allDone << Shown([](int) {
        return QList<int>{1, 2, 3, 4};
    }) << 1 << 1 << QStringList{r, r, r, r}
                                 << QStringList{ok, ok, ok, ok};
    QTest::newRow("back after three polls") << allDone << Shown([](int poll) {
        return poll >= 3 ? QList<int>{1, 2, 3, 4} : QList<int>{};
    }) << 1 << 3 << QStringList{r, r, r, r} << QStringList{ok, ok, ok, ok};
    // The limit stops after poll 6; input 3 answered in poll 5 only (when input 2 was silent).
    QTest::newRow("input 3 only in poll 5") << allDone << Shown([](int poll) {
        // Each tick adds 10, so the 60-tick limit ends polling after six polls; poll 6 lacks input
        // 3, and only that last poll counts.
        return poll == 5 ? QList<int>{1, 3, 4} : QList<int>{1, 2, 4};
    }) << 10 << 6 << QStringList{r, r, r, r} << QStringList{ok, ok, f, ok};
    // Inputs 2 and 4 get no Scaler Done and show FAIL, yet a later poll showing their versions
    // turns them OK.
    QTest::newRow("missing Scaler Done, version shows")
        << QByteArray("[0]Scaler Done\r\n[2]Scaler Done\r\n") << Shown([](int) {
               return QList<int>{1, 2, 3, 4};
           })
        << 1 << 1 << QStringList{r, f, r, f} << QStringList{ok, ok, ok, ok};
    // Input 2 never answers, so all 60 polls run and only it fails.
    QTest::newRow("input 2 never back") << allDone << Shown([](int) {
        return QList<int>{1, 3, 4};
    }) << 1 << 60 << QStringList{r, r, r, r}
                                        << QStringList{ok, f, ok, ok};
}

void TestScalerCommands::resetJudgesByTheLastPollAlone()
{
    QFETCH(QByteArray, done);
    QFETCH(std::function<QList<int>(int)>, shownInPoll);
    QFETCH(int, tickStep);
    QFETCH(int, polls);
    QFETCH(QStringList, afterReset);
    QFETCH(QStringList, captions);
    Bench bench;
    bench.tickStep = tickStep;
    // The reset command is answered after 300 ms with the done text; each poll is answered after
    // 200 ms with the versions for poll number seen + 1.
    bench.unit = [&](const QByteArray &command, int seen) {
        if (command == "dg 13 0\r\n")
            return Answer{done, 300ms};
        return Answer{versions(shownInPoll(seen + 1)), 200ms};
    };
    bench.start(Command::Reset, 0);
    QVERIFY(bench.runToEnd());
    QCOMPARE(bench.writes.count(ver), polls);
    // One second for the reset's reply and one per poll: three polls end at 4000 ms.
    QCOMPARE(bench.finishedAt, milliseconds(1000 + 1000 * polls));
    for (int n = 0; n < 4; ++n)
        QCOMPARE(bench.labels[n], (QStringList{"Unknown", afterReset[n], captions[n]}));
    QCOMPARE(*bench.finished, !captions.contains("FAIL"));
}

void TestScalerCommands::adcAdjustmentLooksUntilTheNextTick_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<milliseconds>("after");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<milliseconds>("endsAt");
    QTest::addColumn<QByteArray>("prefix"); // what the unit printed before the command ran
    // Reply at 400 ms, inside the one-second wait: success comes when the wait ends at 1000 ms.
    QTest::newRow("during the wait") << 1 << QByteArray("[0]Adc Auto OK\r\n") << 400ms << true << 1000ms
                                     << QByteArray();
    // Reply at 1200 ms, after the wait but before the 1500 ms tick: success as soon as it is seen.
    QTest::newRow("after the wait, before the tick")
        << 4 << QByteArray("[3]adc auto ok\r\n") << 1200ms << true << 1200ms << QByteArray();
    // The reply at 1600 ms comes after the 1500 ms tick, when the look has already ended in
    // failure.
    QTest::newRow("after the tick") << 2 << QByteArray("[1]Adc Auto OK\r\n") << 1600ms << false << 1500ms
                                    << QByteArray();
    // Replies for inputs 1 and 3 do not count for input 2.
    QTest::newRow("another input's reply")
        << 2 << QByteArray("[0]Adc Auto OK\r\n[2]Adc Auto OK\r\n") << 0ms << false << 1500ms << QByteArray();
    // The old line for input 3 is cleared before the write, so only busy remains and the look
    // fails.
    QTest::newRow("an old reply is cleared first")
        << 3 << QByteArray("busy\r\n") << 0ms << false << 1500ms << QByteArray("[2]Adc Auto OK\r\n");
}

void TestScalerCommands::adcAdjustmentLooksUntilTheNextTick()
{
    QFETCH(int, input);
    QFETCH(QByteArray, reply);
    QFETCH(milliseconds, after);
    QFETCH(bool, ok);
    QFETCH(milliseconds, endsAt);
    QFETCH(QByteArray, prefix);
    Bench bench;
    bench.channel.capture().append(prefix);
    bench.unit = [&](const QByteArray &, int) { return Answer{reply, after}; };
    bench.start(Command::AdcAdjust, input);
    // The confirmation box comes at the start, before any write.
    QCOMPARE(bench.boxes.shown.size(), 1);
    QCOMPARE(bench.boxes.shown[0].text, ScalerTexts::adcConfirmation(input));
    QVERIFY(bench.runToEnd());
    QCOMPARE(*bench.finished, ok);
    QCOMPARE(bench.finishedAt, endsAt);
    // Only two captions: Unknown, then the outcome.
    QCOMPARE(bench.labels[input - 1], (QStringList{"Unknown", ok ? "OK" : "FAIL"}));
    QCOMPARE(bench.lastState[input - 1], ok ? LabelState::Ok : LabelState::Fail);
    // The adjustment writes its single command and nothing else.
    QCOMPARE(bench.writes, QList<QByteArray>{"dg 14 " + QByteArray::number(input) + "\r\n"});
}

void TestScalerCommands::updatePowerCyclesThenPollsForItsInput()
{
    Bench bench;
    // Other inputs answer from the first poll; input 2 only from the third.
    bench.unit = [](const QByteArray &command, int seen) {
        // Power commands are echoed at once; polls get their answer 100 ms later.
        if (command != ver)
            return Answer{command}; // the unit echoes
        // Polls 1 and 2 lack input 2; poll 3 shows it and so ends the update.
        return Answer{versions(seen >= 2 ? QList<int>{1, 2} : QList<int>{1, 3, 4}), 100ms};
    };
    bench.start(Command::FirmwareUpdate, 2);
    QCOMPARE(bench.boxes.shown[0].text, ScalerTexts::updateConfirmation(2));
    QVERIFY(bench.runToEnd());
    QCOMPARE(*bench.finished, true);
    QCOMPARE(bench.writes, (QList<QByteArray>{"POFF\r\nPF\r\n", "PON\r\nPN\r\n", ver, ver, ver}));
    // Power off at 0 s, power on at 1 s, then polls at 2, 3 and 4 s.
    QCOMPARE(bench.writeTimes, (QList<milliseconds>{0ms, 1000ms, 2000ms, 3000ms, 4000ms}));
    // The third poll's one-second wait ends at 5 s.
    QCOMPARE(bench.finishedAt, 5000ms);
    QCOMPARE(bench.labels[1], (QStringList{"Unknown", "Updating...", "OK"}));
    // The labels of the inputs not being updated are never touched.
    for (int n : {0, 2, 3})
        QVERIFY(bench.labels[n].isEmpty());
}

void TestScalerCommands::confirmationNoTouchesNothing_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("question");
    QTest::newRow("adc") << Command::AdcAdjust << 1
                         << QStringLiteral("VGA signal which includes white and black content has been connected VGA "
                                           "port1?\r\nYes to continue, No to cancel.");
    QTest::newRow("update") << Command::FirmwareUpdate << 4
                            << QStringLiteral("The USB disc with F/W file [SCALER.bin] has been inserted into USB "
                                              "port4?\r\nYes to continue, No to cancel.");
}

void TestScalerCommands::confirmationNoTouchesNothing()
{
    QFETCH(Command, command);
    QFETCH(int, input);
    QFETCH(QString, question);
    Bench bench;
    // Keeps the box open, so the test gives the answer itself.
    bench.boxes.autoClose = false;
    // Text already captured, which a cancelled command must leave in place.
    bench.channel.capture().append("update log text\r\n");
    bench.start(command, input);
    QCOMPARE(bench.boxes.shown.size(), 1);
    QCOMPARE(bench.boxes.shown[0].kind, FakeMessageBoxes::Kind::Confirm);
    QCOMPARE(bench.boxes.shown[0].text, question);
    QVERIFY(bench.commands.isRunning()); // the box is part of the command
    // Answering No ends the command at once, with failure.
    bench.boxes.closeNext(false);
    QCOMPARE(bench.finished, std::optional<bool>(false));
    // The capture was not cleared; it still holds the earlier text, which it gives back
    // upper-cased.
    QCOMPARE(bench.channel.capture().text(), QByteArray("UPDATE LOG TEXT\r\n"));
    QVERIFY(bench.writes.isEmpty());
    for (const auto &l : bench.labels)
        QVERIFY(l.isEmpty());
    // Five more seconds of virtual time bring no late write.
    bench.clock.advance(5s);
    QVERIFY(bench.writes.isEmpty());
}

void TestScalerCommands::refusedWriteEndsWithTheErrorAndUnknownLabels_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("input");
    QTest::newRow("versions") << Command::Versions << 0;
    QTest::newRow("reset") << Command::Reset << 0;
    QTest::newRow("adc") << Command::AdcAdjust << 2;
    QTest::newRow("update") << Command::FirmwareUpdate << 3;
}

void TestScalerCommands::refusedWriteEndsWithTheErrorAndUnknownLabels()
{
    QFETCH(Command, command);
    QFETCH(int, input);
    // With the port closed, the first write is refused.
    Bench bench(Bench::PortState::Closed);
    bench.start(command, input);
    // Failure is reported at once, at virtual time 0.
    QCOMPARE(bench.finished, std::optional<bool>(false));
    QCOMPARE(bench.finishedAt, 0ms);
    const auto &error = bench.boxes.shown.last();
    QCOMPARE(error.kind, FakeMessageBoxes::Kind::Error);
    QVERIFY2(error.text.contains("not open"), qPrintable(error.text));
    for (int n = 1; n <= 4; ++n) {
        // The inputs the command covers: all four for versions and reset, only the chosen one
        // otherwise.
        const bool asked = input == 0 || input == n;
        QCOMPARE(bench.labels[n - 1], asked ? QStringList{"Unknown"} : QStringList{});
        QCOMPARE(bench.lastState[n - 1], LabelState::Unknown);
    }
    // Nothing goes on afterwards, and the next command may start.
    bench.clock.advance(70s);
    // Versions and reset show only the error; the ADC adjustment and the update show their
    // confirmation first.
    QCOMPARE(bench.boxes.shown.size(), command == Command::Versions || command == Command::Reset ? 1 : 2);
    QVERIFY(!bench.commands.isRunning());
    // Cleared so the bench's finished handler accepts the next command's signal.
    bench.finished.reset();
    QVERIFY(bench.commands.readVersions());
    // The new command also fails at once on the closed port.
    QCOMPARE(bench.finished, std::optional<bool>(false));
}

void TestScalerCommands::closingCutsTheWaitWithinASlice_data()
{
    QTest::addColumn<Command>("command");
    // Virtual time at which the run is set closing.
    QTest::addColumn<milliseconds>("closeAt");
    // Closing at 305 ms ends the versions wait at 315 ms, one 10 ms slice later; the update closed
    // at 500 ms runs three single-slice waits, to 530 ms.
    QTest::addColumn<milliseconds>("endsAt");
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<QStringList>("captions");
    const QString u;
    const QString f = QStringLiteral("FAIL");
    // The labels come from the look after the shortened wait.
    QTest::newRow("versions") << Command::Versions << 305ms << 315ms << QList<QByteArray>{ver}
                              << QStringList{"1.01", f, "1.03", f};
    // The poll under way ends its wait within a slice and is the last.
    QTest::newRow("reset in poll 5") << Command::Reset << 5303ms << 5313ms
                                     << (QList<QByteArray>{"dg 13 0\r\n"} + repeated(ver, 5))
                                     << QStringList{"OK", f, "OK", f};
    // Closing after the wait, while looking, ends the adjustment at that very instant, 1200 ms.
    QTest::newRow("adc looking") << Command::AdcAdjust << 1200ms << 1200ms << QList<QByteArray>{"dg 14 1\r\n"}
                                 << QStringList{f, u, u, u};
    // Power comes back on and one poll runs, each wait a single slice.
    QTest::newRow("update during power off")
        << Command::FirmwareUpdate << 500ms << 530ms << QList<QByteArray>{"POFF\r\nPF\r\n", "PON\r\nPN\r\n", ver}
        << QStringList{"OK", u, u, u};
}

void TestScalerCommands::closingCutsTheWaitWithinASlice()
{
    QFETCH(Command, command);
    QFETCH(milliseconds, closeAt);
    QFETCH(milliseconds, endsAt);
    QFETCH(QList<QByteArray>, wire);
    QFETCH(QStringList, captions);
    Bench bench;
    // Polls are answered at once for inputs 1 and 3 only, giving the captions 1.01 and 1.03 and
    // FAIL for the others.
    bench.unit = [](const QByteArray &c, int) { return Answer{c == ver ? versions({1, 3}) : QByteArray()}; };
    // Scheduled before the start so that it fires while the command runs.
    bench.clock.callAfter(closeAt, nullptr, [&] { bench.run.setClosing(); });
    // Input 1 matters only to the adjustment and the update.
    bench.start(command, 1);
    QVERIFY(bench.runToEnd());
    QCOMPARE(bench.finishedAt, endsAt);
    QCOMPARE(bench.writes, wire);
    QCOMPARE(bench.finalCaptions(), captions);
}

void TestScalerCommands::secondClickAndBadInputAreRefused()
{
    Bench bench;
    // Inputs outside 1 to 4 are refused before any box is shown.
    QVERIFY(!bench.commands.adjustAdc(0));
    QVERIFY(!bench.commands.updateFirmware(5));
    QVERIFY(bench.boxes.shown.isEmpty());
    QVERIFY(bench.commands.readVersions());
    // While the versions read runs, both a reset and a second read are refused.
    QVERIFY(!bench.commands.resetSettings());
    QVERIFY(!bench.commands.readVersions());
    QVERIFY(bench.runToEnd());
    // Only the first read wrote anything.
    QCOMPARE(bench.writes, QList<QByteArray>{ver});
}

QTEST_GUILESS_MAIN(TestScalerCommands)
#include "tst_scalercommands.moc"
