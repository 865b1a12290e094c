// SPDX-License-Identifier: MIT
// The update run in virtual time: Start, Stop and Start again from every state a pass can be in,
// over a real pseudo-terminal, with the ICMP echo, the PC's identity and the boxes as seams.
// Every byte typed is recorded with its virtual moment, so "nothing more after Stop" and "a
// fresh pass after Start" are exact.
#include "base/ManualClock.h"
#include "net/FreeAddressSearch.h"
#include "net/LocalIdentityRefresh.h"
#include "net/TArPing.h"
#include "platform/SerialPort.h"
#include "support/FakeIcmpEcho.h"
#include "support/FakeLocalIdentity.h"
#include "support/FakeMessageBoxes.h"
#include "support/LoaderScript.h"
#include "support/VirtualTime.h"
#include "tftp/TftpServer.h"
#include "tools/pty/Pty.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RecordsFile.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/UpdateRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <functional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

struct Typed
{
    char byte;
    milliseconds at;
};

using loaderscript::filled;
const QList<loaderscript::Exchange> &loader = loaderscript::wholeUpdate;

struct Rig
{
    QTemporaryDir dir;
    QString firmware;
    ManualClock clock;
    Pty module;
    SerialPort port;
    RunFlag run;
    ConsoleChannel channel{port, run, clock};
    BootMenuDialogue dialogue{channel, run, clock};
    TftpServer server{clock, TftpServer::Ticks::Caller};
    std::shared_ptr<FakeLocalIdentity::State> pc = std::make_shared<FakeLocalIdentity::State>();
    net::LocalIdentityRefresh identity{std::make_unique<FakeLocalIdentity>(pc), clock};
    FakeIcmpEcho *echo = new FakeIcmpEcho(clock);
    net::TArPing probe{std::unique_ptr<net::IcmpEcho>(echo), clock};
    net::FreeAddressSearch search{probe, clock};
    FakeMessageBoxes boxes;
    UpdateRun update{{run, dialogue, server, identity, search, boxes, clock}};

    QList<Typed> typed;
    QStringList statuses;  // lblStatus, in order: the captions and the progress
    QStringList addresses; // lblModuleIP, in order
    QSignalSpy passesEnded{&update, &UpdateRun::passesEnded};
    QSignalSpy updated{&update, &UpdateRun::moduleUpdated};
    int printed = 0; // exchanges of `loader` printed in the current dialogue

    Rig()
    {
        firmware = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(firmware);
        if (!file.open(QIODevice::WriteOnly) || file.write("FIRMWA") != 6)
            qFatal("cannot write the firmware file");
        file.close();
        server.setPort(0);
        pc->ofName = {QHostAddress(QStringLiteral("10.0.0.1"))};
        echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
        boxes.autoClose = false;
        port.setPort(module.portName());
        if (!port.open())
            qFatal("cannot open the pseudo-terminal");
        QObject::connect(&port, &SerialPort::sent, &port, [this](const QByteArray &bytes) {
            for (char c : bytes)
                typed.append({c, clock.now()});
        });
        QObject::connect(&update, &UpdateRun::statusChanged, [this](const QString &s) { statuses.append(s); });
        QObject::connect(&update, &UpdateRun::progressShown, [this](const QString &s) { statuses.append(s); });
        QObject::connect(&update, &UpdateRun::moduleAddressChanged, [this](const QString &a) { addresses.append(a); });
        QObject::connect(&dialogue, &BootMenuDialogue::started, [this] { printed = 0; });
    }

    QByteArray typedBytes(qsizetype from = 0) const
    {
        QByteArray bytes;
        for (qsizetype i = from; i < typed.size(); ++i)
            bytes.append(typed[i].byte);
        return bytes;
    }

    // Prints on the module's console and waits until the capture holds it.
    bool print(const QByteArray &output)
    {
        const qsizetype before = channel.capture().text().size();
        module.send(output);
        return QTest::qWaitFor([&] { return channel.capture().text().size() >= before + output.size(); }, 5000);
    }

    // The module answers what has been typed so far in this dialogue.
    bool answer()
    {
        while (printed < loader.size() && dialogue.isRunning()) {
            // The module echoes the address it was given, whichever the search chose.
            const QByteArray moduleAddress = update.shownModuleAddress().toLatin1();
            const QByteArray pcAddress = update.shownLocalAddress().toLatin1();
            const QByteArray after = filled(loader[printed].after, moduleAddress, pcAddress);
            const QByteArray output = filled(loader[printed].output, moduleAddress, pcAddress);
            if (!after.isEmpty() && !typedBytes().endsWith(after))
                return true;
            ++printed;
            if (!print(output))
                return false;
        }
        return true;
    }

    // Runs the clock (and the module's answers, with `answering`) until `done` holds or
    // nothing is left to run; false when it never held.
    bool runUntil(const std::function<bool()> &done, bool answering = true, milliseconds limit = 600s)
    {
        return virtualtime::runClockUntil(
            clock, done, [this, answering] { return !answering || answer(); }, limit);
    }

    bool typedEndsWith(const QByteArray &tail, qsizetype from = 0) const { return typedBytes(from).endsWith(tail); }
};

// Where a pass is when Stop comes.
enum class State { Lookup, Searching, SearchFailedBox, Typing, Pausing, Erasing, Waiting, UpdatedBox };

// How a module fails: what it prints in place of the rest of a normal update.
enum class Failure { LoaderError, RetriesExceeded, ShortDownload, SilentAfterStage4, SilentInStage7 };

} // namespace

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Failure)

class TestUpdateRun : public QObject
{
    Q_OBJECT
private slots:
    void stopInEveryStateThenStartAfresh_data();
    void stopInEveryStateThenStartAfresh();
    void startAtOnceAfterStop_data() { stopInEveryStateThenStartAfresh_data(); }
    void startAtOnceAfterStop();
    void spinnerTurnsThroughTheStage();
    void failedSearchRepeatsUntilStop();
    void fileServerThatCannotStart();
    void advisorNamesTheFixBelowTheError_data();
    void advisorNamesTheFixBelowTheError();
    void writeErrorLeavesTheControlsRunning();
    void startWhileTheLastSearchWindsDown();
    void moduleFailureEndsItsPass_data();
    void moduleFailureEndsItsPass();
    void failedDownloadFailsTheModule();
    void noStageLimitWaitsOn();
    void linkedFirmwareIsServedAsItsFile();
    void staleKernelStartIsNotThisModules();
    void failureBoxNamesTheModuleWhenTheRunEndsOnIt();
    void transcriptKeepsTheChunkThatEndedTheModule();

private:
    // Brings a started run into `state`.
    static bool reach(Rig &rig, State state);
    // Starts a run set up for `state` and brings it there.
    static bool startAndReach(Rig &rig, State state);
};

bool TestUpdateRun::reach(Rig &rig, State state)
{
    switch (state) {
    case State::Lookup:
        return rig.pc->lookups > 0 && !rig.pc->held.isEmpty();
    case State::Searching:
        return rig.runUntil([&] { return rig.echo->sent.size() == 1; }, false);
    case State::SearchFailedBox:
        return rig.runUntil([&] { return rig.boxes.openCount == 1; }, false);
    case State::Typing: // between two letters of the access word
        return rig.runUntil([&] { return rig.typedBytes() == "kv"; }, false);
    case State::Pausing: // the pause after the whole access word
        return rig.runUntil([&] { return rig.typedBytes() == "kvrp"; }, false) && (rig.clock.advance(300ms), true);
    case State::Erasing: // the device address's pre-filled 192 value is being erased
        return rig.runUntil([&] { return rig.typedBytes().endsWith("\x08\x08\x08"); });
    case State::Waiting: // the module downloads, the tool waits for its kernel to start
        return rig.runUntil([&] { return rig.typedBytes().endsWith("fw.bin\n"); }) && (rig.clock.advance(5s), true)
               && rig.dialogue.Stage() == 6 && rig.dialogue.isRunning();
    case State::UpdatedBox:
        return rig.runUntil([&] { return rig.boxes.openCount == 1; });
    }
    return false;
}

bool TestUpdateRun::startAndReach(Rig &rig, State state)
{
    if (state == State::Lookup)
        rig.pc->holdLookups = true;
    if (state == State::SearchFailedBox)
        rig.echo->setDefault(FakeIcmpEcho::reply());
    if (!rig.update.start(rig.firmware))
        return false;
    rig.clock.advance(0ms);
    if (reach(rig, state))
        return true;
    qWarning() << "typed" << rig.typedBytes() << "stage" << rig.dialogue.Stage();
    return false;
}

void TestUpdateRun::stopInEveryStateThenStartAfresh_data()
{
    QTest::addColumn<State>("state");
    QTest::newRow("looking up the PC's address") << State::Lookup;
    QTest::newRow("searching, and the search finds one") << State::Searching;
    QTest::newRow("search failed, its box open") << State::SearchFailedBox;
    QTest::newRow("typing the access word") << State::Typing;
    QTest::newRow("pausing after the access word") << State::Pausing;
    QTest::newRow("erasing a pre-filled value") << State::Erasing;
    QTest::newRow("waiting for the kernel") << State::Waiting;
    QTest::newRow("updated, its box open") << State::UpdatedBox;
}

void TestUpdateRun::stopInEveryStateThenStartAfresh()
{
    QFETCH(State, state);
    Rig rig;
    QVERIFY(startAndReach(rig, state));

    // Stop: nothing more is typed, the status and the address go back to idle, and once the
    // search (if one runs) has run out, no further pass follows.
    rig.update.stop();
    const qsizetype typedAtStop = rig.typed.size();
    const qsizetype probesAtStop = rig.echo->sent.size();
    QCOMPARE(rig.statuses.last(), QStringLiteral("-"));
    QCOMPARE(rig.addresses.last(), QStringLiteral("0.0.0.0"));
    rig.pc->holdLookups = false;
    rig.pc->answerHeld();
    while (rig.boxes.openCount > 0)
        rig.boxes.closeNext(); // an answer to a box of the stopped run starts nothing
    QVERIFY(rig.runUntil([] { return false; }, true, 60s) || true);
    QCOMPARE(rig.typed.size(), typedAtStop);
    QCOMPARE(rig.passesEnded.size(), 1);
    QVERIFY(!rig.update.passesRunning());
    QCOMPARE(rig.statuses.last(), QStringLiteral("-"));
    QCOMPARE(rig.addresses.last(), QStringLiteral("0.0.0.0"));
    if (state != State::Searching)
        QCOMPARE(rig.echo->sent.size(), probesAtStop); // the search after a lookup never began
    QCOMPARE(rig.boxes.shown.size(), state == State::SearchFailedBox || state == State::UpdatedBox ? 1 : 0);

    // Start again: a fresh pass, from a new search to stage 1 of a new dialogue.
    rig.echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
    const qsizetype typedAtStart = rig.typed.size();
    const qsizetype probesAtStart = rig.echo->sent.size();
    const milliseconds startedAt = rig.clock.now();
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typed.size() > typedAtStart; }, false));
    QCOMPARE(rig.echo->sent.size() > probesAtStart, true);
    QCOMPARE(rig.echo->sent.at(probesAtStart), QStringLiteral("10.0.0.2"));
    QCOMPARE(rig.addresses.last(), QStringLiteral("10.0.0.2"));
    QCOMPARE(rig.dialogue.Stage(), 1);
    QVERIFY(rig.channel.capture().text().startsWith("\r\nUpdating [1]")
            || rig.channel.capture().text().startsWith("Updating [1]"));
    QCOMPARE(rig.typedBytes(typedAtStart), QByteArray("k"));
    QVERIFY(rig.typed.at(typedAtStart).at > startedAt);
    // The fresh dialogue types its access word at its own pace, with no byte of the old one.
    QVERIFY(rig.runUntil([&] { return rig.typed.size() >= typedAtStart + 8; }, false));
    QCOMPARE(rig.typedBytes(typedAtStart), QByteArray("kvrpkvrp"));
    for (qsizetype i = typedAtStart + 1; i < typedAtStart + 4; ++i)
        QCOMPARE(rig.typed.at(i).at - rig.typed.at(i - 1).at, 200ms);
    QCOMPARE(rig.typed.at(typedAtStart + 4).at - rig.typed.at(typedAtStart + 3).at, 700ms);
    QVERIFY(rig.statuses.last().startsWith(QStringLiteral("Updating [1] ... ")));
    // And it goes all the way.
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == (state == State::UpdatedBox ? 2 : 1); }));
}

// The operator presses Start again before anything of the stopped pass had time to end: within
// a typing pause, while a wait or a box is open. The old pass must not go on under the new one.
void TestUpdateRun::startAtOnceAfterStop()
{
    QFETCH(State, state);
    Rig rig;
    QVERIFY(startAndReach(rig, state));
    const qsizetype searchesBefore = rig.echo->sent.count(QStringLiteral("10.0.0.2"));

    rig.update.stop();
    rig.echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
    const qsizetype typedAtStart = rig.typed.size();
    QVERIFY(rig.update.start(rig.firmware));
    rig.pc->holdLookups = false;
    rig.pc->answerHeld();
    while (rig.boxes.openCount > 0)
        rig.boxes.closeNext(); // the stopped pass's box, answered late

    QVERIFY(rig.runUntil([&] { return rig.typed.size() >= typedAtStart + 8; }, false));
    QCOMPARE(rig.typedBytes(typedAtStart), QByteArray("kvrpkvrp"));
    for (qsizetype i = typedAtStart + 1; i < typedAtStart + 8; ++i)
        QCOMPARE(rig.typed.at(i).at - rig.typed.at(i - 1).at, i == typedAtStart + 4 ? 700ms : 200ms);
    QCOMPARE(rig.dialogue.Stage(), 1);
    QVERIFY(!rig.channel.capture().text().contains("Updating [2]"));
    QCOMPARE(rig.addresses.last(), QStringLiteral("10.0.0.2"));
    // A new search, but for a search still under way at Stop: the new run takes its result.
    if (state != State::Searching && state != State::Lookup)
        QVERIFY(rig.echo->sent.count(QStringLiteral("10.0.0.2")) > searchesBefore);
    QVERIFY(rig.statuses.last().startsWith(QStringLiteral("Updating [1] ... ")));
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == (state == State::UpdatedBox ? 2 : 1); }));
}

void TestUpdateRun::spinnerTurnsThroughTheStage()
{
    Rig rig;
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.dialogue.Stage() == 3; }));
    const qsizetype from = rig.statuses.size();
    rig.clock.advance(399ms);
    const QStringList shown = rig.statuses.mid(from);
    QCOMPARE(shown.size(), 4);
    static const QString turns = QStringLiteral("-\\|/");
    const qsizetype first = turns.indexOf(shown.first().back());
    QVERIFY(first >= 0);
    for (qsizetype i = 0; i < shown.size(); ++i)
        QCOMPARE(shown[i], QStringLiteral("Updating [3] ... ") + turns[(first + i) % 4]);
}

void TestUpdateRun::failedSearchRepeatsUntilStop()
{
    Rig rig;
    rig.echo->setDefault(FakeIcmpEcho::reply());
    QVERIFY(rig.update.start(rig.firmware));
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(rig.runUntil([&] { return rig.boxes.openCount == 1; }, false));
        QCOMPARE(rig.echo->sent.size(), 253 * round);
        QCOMPARE(rig.boxes.shown.last().text,
                 QStringLiteral("TCP/IP module IP address can not be set for updating firmware."));
        QCOMPARE(rig.statuses.last(), QStringLiteral("TCP/IP module IP address can not be set."));
        QCOMPARE(rig.statuses.at(rig.statuses.size() - 2),
                 QStringLiteral("Setting temporary IP for module, please wait ..."));
        QCOMPARE(rig.addresses.size(), 0);
        rig.boxes.closeNext();
    }
    QVERIFY(rig.runUntil([&] { return rig.echo->sent.size() > 3 * 253; }, false));
    rig.update.stop();
    QVERIFY(rig.runUntil([&] { return !rig.update.passesRunning(); }, false));
    QCOMPARE(rig.boxes.shown.size(), 3); // the search that ran out after Stop shows nothing
    QVERIFY(rig.typed.isEmpty());
}

void TestUpdateRun::fileServerThatCannotStart()
{
    Rig rig;
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    rig.server.setPort(taken.localPort());
    QVERIFY(!rig.update.start(rig.firmware));
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(rig.boxes.shown[0].kind, FakeMessageBoxes::Kind::Error);
    QVERIFY2(rig.boxes.shown[0].text.contains(QString::number(taken.localPort())), qPrintable(rig.boxes.shown[0].text));
    QVERIFY(!rig.run.inProgress());
    rig.clock.advance(10s);
    QVERIFY(rig.typed.isEmpty());
    QVERIFY(rig.echo->sent.isEmpty());
}

void TestUpdateRun::advisorNamesTheFixBelowTheError_data()
{
    QTest::addColumn<bool>("serverFails"); // else the operator's address is none of the PC's
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QString>("error"); // how the box begins
    QTest::newRow("file server, with advice") << true << "✖ UDP port: held. Fix: stop it"
                                              << "Could not bind socket.";
    QTest::newRow("file server, nothing found") << true << ""
                                                << "Could not bind socket.";
    QTest::newRow("local address, with advice") << false << "✖ local address: foreign. Fix: name another"
                                                << "The local address 10.9.9.9 is not";
}

void TestUpdateRun::advisorNamesTheFixBelowTheError()
{
    QFETCH(bool, serverFails);
    QFETCH(QString, advice);
    QFETCH(QString, error);
    Rig rig;
    int asked = 0;
    UpdateRun::Give pending;
    rig.update.setAdvisor([&](const UpdateRun::Give &give) {
        ++asked;
        pending = give;
    });
    QUdpSocket taken;
    if (serverFails) {
        QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        rig.server.setPort(taken.localPort());
        QVERIFY(!rig.update.start(rig.firmware));
    } else {
        rig.identity.setOverride("10.9.9.9");
        QVERIFY(rig.update.start(rig.firmware));
        QVERIFY(rig.runUntil([&] { return asked > 0; }, false));
    }
    // The box waits for the advice, and shows it below the error.
    QCOMPARE(asked, 1);
    QVERIFY(rig.boxes.shown.isEmpty());
    pending(advice);
    QCOMPARE(rig.boxes.shown.size(), 1);
    const QString text = rig.boxes.shown[0].text;
    QVERIFY2(text.startsWith(error), qPrintable(text));
    if (advice.isEmpty())
        QVERIFY2(!text.contains("bench check"), qPrintable(text));
    else
        QVERIFY2(text.endsWith("\n\nWhat the bench check found:\n" + advice), qPrintable(text));
    QVERIFY(!rig.typed.size());
}

void TestUpdateRun::writeErrorLeavesTheControlsRunning()
{
    Rig rig;
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typedBytes() == "kv"; }, false));
    // The adapter goes away; the next letter cannot be written.
    rig.module.vanish();
    while (rig.boxes.shown.isEmpty() && rig.clock.runNext()) {
    }
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(rig.boxes.shown[0].kind, FakeMessageBoxes::Kind::Error);
    QVERIFY(rig.boxes.shown[0].text.contains(rig.module.portName()));
    QCOMPARE(rig.passesEnded.size(), 1);
    QVERIFY(rig.run.inProgress()); // the controls stay running until Stop
    rig.boxes.closeNext();
    rig.clock.advance(60s);
    QCOMPARE(rig.typedBytes(), QByteArray("kv"));
    rig.update.stop();
    QVERIFY(!rig.run.inProgress());
    QCOMPARE(rig.passesEnded.size(), 1);
}

void TestUpdateRun::startWhileTheLastSearchWindsDown()
{
    Rig rig;
    // The first two candidates answer, so the search takes a while.
    rig.echo->setBehaviour(QStringLiteral("10.0.0.2"), {FakeIcmpEcho::reply(1s)});
    rig.echo->setBehaviour(QStringLiteral("10.0.0.3"), {FakeIcmpEcho::reply(1s)});
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.echo->sent.size() == 1; }, false));
    rig.update.stop();
    QVERIFY(rig.update.passesRunning()); // the search runs out
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typed.size() == 1; }, false));
    // One search, taken over by the new run: .4 is the module's, and no second search began.
    QCOMPARE(rig.echo->sent, (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.4", "10.0.0.4"}));
    QCOMPARE(rig.addresses.last(), QStringLiteral("10.0.0.4"));
    QCOMPARE(rig.passesEnded.size(), 0);
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == 1; }));
}

void TestUpdateRun::moduleFailureEndsItsPass_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<milliseconds>("within"); // of virtual time after the last answer typed
    QTest::newRow("TFTP error line") << Failure::LoaderError
                                     << "the loader reported \"TFTP ERROR: 'FILE NOT FOUND' (1)\"" << milliseconds(1s);
    QTest::newRow("retries exceeded") << Failure::RetriesExceeded
                                      << "the loader reported \"RETRY COUNT EXCEEDED; STARTING AGAIN\""
                                      << milliseconds(1s);
    QTest::newRow("short download") << Failure::ShortDownload << "the module received 5 bytes, the file has 6"
                                    << milliseconds(1s);
    QTest::newRow("silent after stage 4")
        << Failure::SilentAfterStage4 << "stage 4 waited longer than 300 s" << milliseconds(300s);
    // Stage 7 begins once the pauses after the file name's last byte (200 ms) and after the
    // whole name (500 ms) are over and the count has shown.
    QTest::newRow("silent in stage 7") << Failure::SilentInStage7 << "stage 7 waited longer than 300 s"
                                       << milliseconds(300s + 700ms);
}

void TestUpdateRun::moduleFailureEndsItsPass()
{
    QFETCH(Failure, failure);
    QFETCH(QString, reason);
    QFETCH(milliseconds, within);
    Rig rig;
    QSignalSpy failed(&rig.update, &UpdateRun::moduleFailed);
    QVERIFY(rig.update.start(rig.firmware));
    const QByteArray lastAnswer = failure == Failure::SilentAfterStage4 ? "@module\n" : "fw.bin\n";
    const auto answered = [&] {
        return rig.typedBytes().endsWith(lastAnswer == "@module\n" ? rig.update.shownModuleAddress().toLatin1() + '\n'
                                                                   : lastAnswer);
    };
    QVERIFY(rig.runUntil(answered));
    const milliseconds answeredAt = rig.clock.now();
    // The module's side from here on.
    switch (failure) {
    case Failure::LoaderError:
        QVERIFY(rig.print("fw.bin\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n"));
        break;
    case Failure::RetriesExceeded:
        QVERIFY(rig.print("fw.bin\r\nLoading: T T T T\r\nRetry count exceeded; starting again\r\n"));
        break;
    case Failure::ShortDownload:
        QVERIFY(rig.print("fw.bin\r\nLoading: #\r\nBytes trans"));
        rig.clock.advance(100ms);
        QVERIFY(failed.isEmpty()); // half a line decides nothing
        QVERIFY(rig.print("ferred = 5 (5 hex)\r\n"));
        break;
    case Failure::SilentInStage7:
        QVERIFY(rig.print("fw.bin\r\nLoading: #\r\nBytes transferred = 6 (6 hex)\r\n"));
        break;
    case Failure::SilentAfterStage4:
        break;
    }
    const qsizetype typedAtFailure = rig.typed.size();
    QVERIFY(rig.runUntil([&] { return !failed.isEmpty(); }, false, within + 1s));
    QVERIFY2(rig.clock.now() - answeredAt <= within,
             qPrintable(QString::number((rig.clock.now() - answeredAt).count())));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QStringLiteral("10.0.0.2"));
    QCOMPARE(failed[0][1].toString(), reason);
    QCOMPARE(rig.statuses.last(), QStringLiteral("Update failed"));
    QCOMPARE(rig.boxes.openCount, 1);
    QCOMPARE(rig.boxes.shown.last().text, QStringLiteral("TCP/IP module 10.0.0.2 was not updated: ") + reason + u'.');
    // Nothing more is typed while the box is open ...
    rig.clock.advance(30s);
    QCOMPARE(rig.typed.size(), typedAtFailure);
    QCOMPARE(rig.updated.size(), 0);
    // ... and after its OK the next module gets a whole pass, at the same address.
    rig.boxes.closeNext();
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == 1; }));
    QCOMPARE(rig.echo->sent.size(), 3); // one search in all: .2 took three unanswered attempts
    QCOMPARE(rig.addresses.last(), QStringLiteral("10.0.0.2"));
    QVERIFY(rig.run.inProgress());
}

// The server's side of a failed download: the module asks for the file and stops answering.
void TestUpdateRun::failedDownloadFailsTheModule()
{
    Rig rig;
    // The PC serves from loopback, so a socket of the test can be the module at 127.0.0.2.
    rig.pc->interfaces = {{true, true, true, {QHostAddress(QStringLiteral("127.0.0.1"))}}};
    rig.identity.setOverride(QStringLiteral("127.0.0.1"));
    QSignalSpy failed(&rig.update, &UpdateRun::moduleFailed);
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY2(rig.runUntil([&] { return rig.typedBytes().endsWith("fw.bin\n"); }),
             qPrintable(QString::fromLatin1(rig.typedBytes().toPercentEncoding()) + rig.update.shownModuleAddress()));
    QCOMPARE(rig.update.shownModuleAddress(), QStringLiteral("127.0.0.2"));
    QUdpSocket module;
    QVERIFY(module.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QByteArray rrq = QByteArray("\0\x01"
                                      "fw.bin\0octet\0",
                                      15);
    QCOMPARE(module.writeDatagram(rrq, QHostAddress::LocalHost, rig.server.tftp_port()), qint64(rrq.size()));
    QVERIFY(QTest::qWaitFor([&] { return module.hasPendingDatagrams(); }, 5000)); // DATA 1, never acknowledged
    const QNetworkDatagram first = module.receiveDatagram();
    QVERIFY2(first.data().startsWith(QByteArray("\0\x03\0\x01", 4)), first.data().constData() + 4);
    QSignalSpy ended(&rig.server, &TftpServer::transferEnded);
    for (int tick = 0; tick < 12 && failed.isEmpty(); ++tick)
        rig.server.tick();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QStringLiteral("127.0.0.2"));
    QVERIFY2(failed[0][1].toString().startsWith(QStringLiteral("the download of fw.bin ended: ")),
             qPrintable(failed[0][1].toString()));
    QVERIFY(!rig.dialogue.isRunning());
}

void TestUpdateRun::noStageLimitWaitsOn()
{
    Rig rig;
    BootMenuDialogue::Limits limits;
    limits.stageTime = 0ms;
    rig.dialogue.setLimits(limits);
    QSignalSpy failed(&rig.update, &UpdateRun::moduleFailed);
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typedBytes().endsWith("fw.bin\n"); }));
    rig.clock.advance(24h);
    QVERIFY(failed.isEmpty());
    QVERIFY(rig.dialogue.isRunning());
    QCOMPARE(rig.dialogue.Stage(), 6);
}

// The operator picks a link to a file in another folder (a share, a release folder): the module
// is sent to the file itself, from the folder that holds it.
void TestUpdateRun::linkedFirmwareIsServedAsItsFile()
{
    Rig rig;
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("fw-1.2.bin"));
    QVERIFY(QFile::copy(rig.firmware, real));
    const QString link = rig.dir.filePath(QStringLiteral("latest.bin"));
    QVERIFY(QFile::link(real, link));
    QVERIFY(rig.update.start(link));
    QCOMPARE(QFileInfo(rig.server.serve_dir()).canonicalFilePath(), QFileInfo(elsewhere.path()).canonicalFilePath());
    QVERIFY(rig.runUntil([&] { return rig.typedBytes().endsWith(".bin\n"); }));
    QVERIFY2(rig.typedBytes().endsWith("fw-1.2.bin\n"), rig.typedBytes().constData());
}

// A module that failed may go on booting while the next one is connected: its "Starting kernel"
// must not count for the next module, whose own comes only after its own byte count.
void TestUpdateRun::staleKernelStartIsNotThisModules()
{
    Rig rig;
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typedBytes() == "k"; }, false));
    QVERIFY(rig.print("## Booting kernel from the last module\r\nStarting kernel ...\r\n"));
    QVERIFY(rig.runUntil([&] { return rig.typedBytes().endsWith("fw.bin\n"); }));
    QVERIFY(rig.print("fw.bin\r\nLoading: ####\r\nBytes transferred = 6 (6 hex)\r\n"));
    rig.clock.advance(10s);
    QCOMPARE(rig.dialogue.Stage(), 7);
    QCOMPARE(rig.updated.size(), 0);
    QVERIFY(rig.dialogue.isRunning());
    QVERIFY(rig.print("Starting kernel ...\r\n"));
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == 1; }, false));
}

// A listener that ends the run on a failure (the command line, after its last module) must not
// take the module's address out of the failure's message.
void TestUpdateRun::failureBoxNamesTheModuleWhenTheRunEndsOnIt()
{
    Rig rig;
    QObject::connect(&rig.update, &UpdateRun::moduleFailed, &rig.update, [&] { rig.update.stop(); });
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.typedBytes().endsWith("fw.bin\n"); }, true));
    QVERIFY(rig.print("fw.bin\r\nTFTP error: 'Access violation' (2)\r\n"));
    QVERIFY(rig.runUntil([&] { return !rig.boxes.shown.isEmpty(); }, false));
    QCOMPARE(rig.boxes.shown[0].text,
             QStringLiteral("TCP/IP module 10.0.0.2 was not updated: the loader reported \"TFTP ERROR: 'ACCESS "
                            "VIOLATION' (2)\"."));
    QVERIFY(!rig.run.inProgress());
}

// The chunk that ends a module (its kernel start) belongs in that module's transcript.
void TestUpdateRun::transcriptKeepsTheChunkThatEndedTheModule()
{
    Rig rig;
    QTemporaryDir records;
    RunRecorder recorder({rig.update, rig.dialogue, rig.server, rig.channel, rig.run, rig.clock},
                         RecordsFile(records.filePath(QStringLiteral("records.jsonl"))));
    recorder.setSerialPort(rig.module.portName());
    recorder.setFirmwarePath(rig.firmware);
    QSignalSpy recorded(&recorder, &RunRecorder::recorded);
    QVERIFY(rig.update.start(rig.firmware));
    QVERIFY(rig.runUntil([&] { return rig.updated.size() == 1; }));
    QCOMPARE(recorded.size(), 1);
    const ModuleRecord record = recorded[0][0].value<ModuleRecord>();
    QFile transcript(records.filePath(record.transcript));
    QVERIFY(transcript.open(QIODevice::ReadOnly));
    const QByteArray kept = transcript.readAll();
    QVERIFY2(kept.endsWith("Starting kernel ...\r\n"), kept.constData());
    QVERIFY(kept.contains("Please choose the operation: "));
}

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
