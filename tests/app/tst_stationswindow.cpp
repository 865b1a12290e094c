// SPDX-License-Identifier: MIT
// The stations window: a row per port, Start and Stop for all, each row following its own
// station while scripted modules on real pseudo-terminals answer in virtual time and one of them
// downloads over a real UDP socket; a port that does not open, or goes away, and the ports beyond
// the file server's links.
#include "app/StationsWindow.h"
#include "app/WindowCommandLine.h"
#include "base/ManualClock.h"
#include "platform/SerialPort.h"
#include "support/FakeIcmpEcho.h"
#include "support/FakeLocalIdentity.h"
#include "support/FakeMessageBoxes.h"
#include "support/ProgramRun.h"
#include "tftp/TftpServer.h"
#include "tools/pty/Pty.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleTranscript.h"
#include "workflow/RunFlag.h"
#include "workflow/Station.h"
#include "workflow/Stations.h"
#include "workflow/UpdateRun.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <functional>
#include <list>

using namespace std::chrono_literals;

namespace {

const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);

// The module's side of a dialogue: each output is printed once the tool has typed what it
// answers. "@module" and "@pc" stand for the addresses the station was given.
struct Exchange
{
    QByteArray after;
    QByteArray output;
};
const QByteArray menu = "\r\n1: Boot\r\n2: Update kernel\r\nPlease choose the operation: ";
// Up to the download, which the test then serves and ends itself.
const QList<Exchange> downloading{
    {"kvrp", menu},
    {"2", "2\r\nAre you sure? (Y/N) "},
    {"Y", "Y\r\nInput device IP (==:192.168.0.50): "},
    {"@module\n", "@module\r\nInput server IP (==:10.0.0.9): "},
    {"@pc\n", "@pc\r\nInput Linux Kernel filename (): "},
    {"fw.bin\n", "fw.bin\r\nLoading: ####\r\n"},
};
// A loader whose download fails.
const QList<Exchange> failing = QList<Exchange>(downloading.begin(), downloading.end() - 1)
                                << Exchange{"fw.bin\n", "fw.bin\r\nLoading: #\r\nTFTP ERROR\r\n"};

// A module on a pseudo-terminal whose station the window made: it sees what its station types
// and answers from its script.
struct ScriptedModule
{
    Pty pty;
    QList<Exchange> script;
    Station *station = nullptr;
    QByteArray typed; // everything the station typed
    qint64 read = 0;  // bytes the station's port has read
    int printed = 0;  // exchanges printed in the current dialogue

    explicit ScriptedModule(const QString &link = {}) : pty(link) {}

    void attach(Station *to)
    {
        station = to;
        QObject::connect(&to->serial(), &SerialPort::sent, &pty, [this](const QByteArray &bytes) { typed += bytes; });
        QObject::connect(&to->serial(), &SerialPort::received, &pty,
                         [this](const QByteArray &chunk) { read += chunk.size(); });
        QObject::connect(&to->dialogue(), &BootMenuDialogue::started, &pty, [this] { printed = 0; });
    }

    // Prints on the console; true once the station's port has read all of it.
    bool print(const QByteArray &text)
    {
        const qint64 until = read + text.size();
        pty.send(text);
        return QTest::qWaitFor([&] { return read >= until; }, 5000);
    }

    bool answer()
    {
        while (station && printed < script.size() && station->dialogue().isRunning()) {
            const auto filled = [this](QByteArray text) {
                return text.replace("@module", station->view().moduleAddress.toLatin1())
                    .replace("@pc", station->update().shownLocalAddress().toLatin1());
            };
            const QByteArray after = filled(script[printed].after);
            if (!after.isEmpty() && !typed.endsWith(after))
                return true;
            if (!print(filled(script[printed++].output)))
                return false;
        }
        return true;
    }
};

// A stations window over the given ports (with `modules`, pseudo-terminals made here, first),
// serving from loopback in virtual time, with the window's boxes recorded.
struct Fixture
{
    QTemporaryDir dir;
    ManualClock clock;
    std::list<ScriptedModule> modules;
    FakeMessageBoxes *boxes = nullptr;
    std::shared_ptr<FakeLocalIdentity::State> pc = std::make_shared<FakeLocalIdentity::State>();
    std::vector<FakeIcmpEcho *> echoes; // each station's
    std::unique_ptr<StationsWindow> window;

    explicit Fixture(int moduleCount, const QStringList &otherPorts = {},
                     const QString &recordsPath = QStringLiteral("records.jsonl"))
    {
        QStringList ports;
        for (int i = 0; i < moduleCount; ++i)
            ports.append(modules.emplace_back().pty.portName());
        ports += otherPorts;
        make(ports, recordsPath);
    }

    // Modules whose ports are links of these names in the fixture's folder.
    explicit Fixture(const QStringList &links)
    {
        QStringList ports;
        for (const QString &link : links)
            ports.append(modules.emplace_back(dir.filePath(link)).pty.portName());
        make(ports, QStringLiteral("records.jsonl"));
    }

    void make(const QStringList &ports, const QString &recordsPath)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        pc->ofName = {QHostAddress(QStringLiteral("127.0.0.1"))};
        pc->interfaces = {{true, true, true, {QHostAddress(QStringLiteral("127.0.0.1"))}}};
        auto fakeBoxes = std::make_unique<FakeMessageBoxes>();
        boxes = fakeBoxes.get();
        StationsWindow::Seams seams;
        seams.boxes = std::move(fakeBoxes);
        seams.echoes = [this] {
            auto echo = std::make_unique<FakeIcmpEcho>(clock); // every address is free
            echoes.push_back(echo.get());
            return echo;
        };
        seams.identity = std::make_unique<FakeLocalIdentity>(pc);
        seams.clock = &clock;
        seams.localAddress = QStringLiteral("127.0.0.1");
        seams.recordsPath = QDir(dir.path()).filePath(recordsPath);
        seams.programDir = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(seams.programDir);
        window = std::make_unique<StationsWindow>(ports, std::move(seams));
        window->stations().server().setPort(0); // no test binds port 69
        int row = 0;
        for (ScriptedModule &module : modules)
            module.attach(window->station(row++));
    }

    ScriptedModule &module(int index) { return *std::next(modules.begin(), index); }

    QString firmware(qint64 size = 6)
    {
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'F')) != size)
            qFatal("cannot write the firmware file");
        return path;
    }
    void start(const QString &firmware)
    {
        window->setFirmware(firmware);
        button("btnStart")->click();
    }

    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    QTableWidget *table() const { return window->findChild<QTableWidget *>(QStringLiteral("tblStations")); }
    QString text(int row, int column) const { return table()->item(row, column)->text(); }
    QColor colour(int row, int column) const { return table()->item(row, column)->foreground().color(); }
    QProgressBar *progress(int row) const
    {
        return qobject_cast<QProgressBar *>(table()->cellWidget(row, StationsWindow::ProgressColumn));
    }
    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < table()->rowCount(); ++row)
            texts.append(text(row, column));
        return texts;
    }
    bool idleControls() const
    {
        return button("btnStart")->isEnabled() && !button("btnStop")->isEnabled()
               && window->findChild<QLineEdit *>(QStringLiteral("edtFW"))->isEnabled()
               && button("bbOpenFW")->isEnabled();
    }
    bool runningControls() const
    {
        return !button("btnStart")->isEnabled() && button("btnStop")->isEnabled()
               && !window->findChild<QLineEdit *>(QStringLiteral("edtFW"))->isEnabled()
               && !button("bbOpenFW")->isEnabled();
    }

    // Runs the clock, the modules answering, until `done` holds; false when it never does.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 600s)
    {
        const auto end = clock.now() + limit;
        QCoreApplication::processEvents();
        while (!done()) {
            for (ScriptedModule &module : modules) {
                if (!module.answer())
                    return false;
            }
            if (done())
                break;
            const auto next = clock.nextDue();
            if (!next) {
                // A box closing or a lookup answering comes from the event loop.
                if (!QTest::qWaitFor([&] { return clock.nextDue() || done(); }, 1000))
                    return false;
                continue;
            }
            if (*next > end)
                return false;
            clock.runNext();
            QCoreApplication::processEvents();
        }
        return true;
    }
};

QByteArray tftpAck(quint16 block)
{
    return QByteArray("\0\x04", 2) + char(block >> 8) + char(block & 0xff);
}

// The program itself, without a display, as a script or ssh runs it.
ProgramOutcome runWithoutDisplay(const QStringList &arguments)
{
    return ::runWithoutDisplay(QStringLiteral(MODFLASH_PROGRAM), arguments);
}

} // namespace

class TestStationsWindow : public QObject
{
    Q_OBJECT
private slots:
    void aRowPerPort();
    void rowsFollowTheirStations();
    void startAndStopServeAll();
    void runEndsWhenEveryStationsPassesEnded();
    void startRefusedWithOneBox_data();
    void startRefusedWithOneBox();
    void portThatDoesNotOpenSaysWhyAndTheRestRun();
    void portThatGoesAwayStopsOnlyItsStation();
    void closeSavesTheConsoleOfEachStation();
    void portsBeyondTheFileServersLinks();
    void commandLineOfTheStationsWindow_data();
    void commandLineOfTheStationsWindow();
    void programRefusesWithoutOpeningAWindow_data();
    void programRefusesWithoutOpeningAWindow();
    void helpNamesTheStationsWindow();
};

void TestStationsWindow::aRowPerPort()
{
    Fixture f(3);
    QCOMPARE(f.table()->rowCount(), 3);
    QCOMPARE(f.table()->columnCount(), int(StationsWindow::ColumnCount));
    QStringList headers;
    for (int column = 0; column < f.table()->columnCount(); ++column)
        headers.append(f.table()->horizontalHeaderItem(column)->text());
    QCOMPARE(headers, QStringList({"Port", "Module address", "Stage", "Progress", "Updated", "Failed", "Last result"}));
    QStringList ports;
    for (ScriptedModule &module : f.modules)
        ports.append(module.pty.portName());
    QCOMPARE(f.column(StationsWindow::PortColumn), ports);
    QCOMPARE(f.column(StationsWindow::AddressColumn), QStringList(3, "0.0.0.0"));
    QCOMPARE(f.column(StationsWindow::StageColumn), QStringList(3, "-"));
    QCOMPARE(f.column(StationsWindow::UpdatedColumn), QStringList(3, "0"));
    QCOMPARE(f.column(StationsWindow::FailedColumn), QStringList(3, "0"));
    QCOMPARE(f.column(StationsWindow::ResultColumn), QStringList(3, ""));
    for (int row = 0; row < 3; ++row) {
        QVERIFY(f.window->station(row)->serial().Connected()); // opened with the window
        QCOMPARE(f.progress(row)->value(), 0);
        QVERIFY(!f.progress(row)->isTextVisible());
    }
    QCOMPARE(int(f.window->stations().all().size()), 3);
    QVERIFY(f.idleControls());
    QVERIFY(f.window->windowTitle().startsWith("TCP/IP module firmware update v"));
    QVERIFY(f.boxes->shown.isEmpty());
}

// Two stations at once: the first module downloads its firmware and is updated, the second's
// loader reports a failed download. Each row shows its own station only, and neither station
// waits for an OK.
void TestStationsWindow::rowsFollowTheirStations()
{
    Fixture f(2);
    ScriptedModule &good = f.module(0);
    ScriptedModule &bad = f.module(1);
    good.script = downloading;
    bad.script = failing;
    // Three progress steps of the server and a bit.
    const qint64 size = 3 * 64 * 1024 + 1000;
    f.start(f.firmware(size));
    QVERIFY(f.runningControls());

    // Both stations type their module's file name; each row shows its own address.
    QVERIFY(f.runUntil([&] { return good.typed.endsWith("fw.bin\n") && bad.station->view().failed == 1; }));
    const QString goodAddress = good.station->view().moduleAddress;
    const QString badAddress = bad.station->view().moduleAddress;
    QCOMPARE(goodAddress, "127.0.0.2");
    QCOMPARE(badAddress, "127.0.0.3"); // the first one is taken
    QCOMPARE(f.text(0, StationsWindow::AddressColumn), goodAddress);
    QCOMPARE(f.text(1, StationsWindow::AddressColumn), badAddress);
    QCOMPARE(f.text(0, StationsWindow::StageColumn), "6/7 download");
    QCOMPARE(f.text(0, StationsWindow::ResultColumn), "");
    // The failed module: counted, its reason in red, and its station already on with the next.
    QCOMPARE(f.text(1, StationsWindow::FailedColumn), "1");
    QCOMPARE(f.text(1, StationsWindow::UpdatedColumn), "0");
    const QString reason = f.text(1, StationsWindow::ResultColumn);
    QVERIFY2(reason.startsWith("TCP/IP module 127.0.0.3 was not updated: ") && reason.contains("TFTP ERROR"),
             qPrintable(reason));
    QCOMPARE(f.colour(1, StationsWindow::ResultColumn), clRed);
    QVERIFY(f.runUntil([&] { return bad.station->dialogue().isRunning(); }));
    QCOMPARE(f.text(1, StationsWindow::StageColumn), "1/7 waiting for the boot menu");
    QCOMPARE(f.text(1, StationsWindow::AddressColumn), badAddress); // the same address again

    // The good module downloads over real UDP: its row fills, the other's does not.
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress(goodAddress), 0));
    const QByteArray rrq("\0\x01"
                         "fw.bin\0octet\0",
                         15);
    client.writeDatagram(rrq, QHostAddress::LocalHost, f.window->stations().server().tftp_port());
    qint64 received = 0;
    quint16 block = 0;
    bool sawProgress = false;
    for (;;) {
        QVERIFY(QTest::qWaitFor([&] { return client.hasPendingDatagrams(); }, 5000));
        const QNetworkDatagram data = client.receiveDatagram();
        QCOMPARE(data.data().left(2), QByteArray("\0\x03", 2));
        block = quint16((quint8(data.data()[2]) << 8) | quint8(data.data()[3]));
        received += data.data().size() - 4;
        if (block == 1)
            QVERIFY(f.progress(0)->isTextVisible()); // the download has begun
        client.writeDatagram(tftpAck(block), data.senderAddress(), quint16(data.senderPort()));
        if (received == 64 * 1024) {
            QVERIFY(QTest::qWaitFor([&] { return f.progress(0)->value() > 0; }, 5000));
            QCOMPARE(f.progress(0)->value(), int(64 * 1024 * 1000 / size));
            QCOMPARE(f.progress(0)->text(), QStringLiteral("%1%").arg(64 * 1024 * 100 / size));
            QCOMPARE(f.progress(1)->value(), 0);
            QVERIFY(!f.progress(1)->isTextVisible());
            sawProgress = true;
        }
        if (data.data().size() < 4 + 512)
            break;
    }
    QVERIFY(sawProgress);
    QCOMPARE(received, size);
    QVERIFY(QTest::qWaitFor([&] { return !f.progress(0)->isTextVisible(); }, 5000)); // the download ended
    QCOMPARE(f.progress(0)->value(), 0);

    // The loader's count and the kernel: updated, with no box for the operator to close.
    QVERIFY(good.print("Bytes transferred = " + QByteArray::number(size) + "\r\nStarting kernel ...\r\n"));
    QVERIFY(f.runUntil([&] { return good.station->view().updated == 1; }));
    QCOMPARE(f.text(0, StationsWindow::UpdatedColumn), "1");
    QCOMPARE(f.text(0, StationsWindow::FailedColumn), "0");
    QCOMPARE(f.text(0, StationsWindow::ResultColumn), "TCP/IP Module Firmware Updated!");
    QCOMPARE(f.colour(0, StationsWindow::ResultColumn), clGreen);
    QCOMPARE(f.window->findChild<QLabel *>("lblTotals")->text(), "Updated: 1    Failed: 1");
    QCOMPARE(f.window->findChild<QLabel *>("lblIP")->text(), "PC address: 127.0.0.1");
    QVERIFY(f.runUntil([&] { return good.station->dialogue().isRunning(); })); // the next module
    QCOMPARE(f.text(0, StationsWindow::StageColumn), "1/7 waiting for the boot menu");
    // Neither station's boxes reached the window.
    QVERIFY(f.boxes->shown.isEmpty());
    QVERIFY(f.runningControls());
}

void TestStationsWindow::startAndStopServeAll()
{
    Fixture f(2);
    QVERIFY(f.idleControls());
    f.start(f.firmware());
    QVERIFY(f.runningControls());
    QVERIFY(f.window->stations().server().isRunning());
    QVERIFY(f.runUntil([&] { return f.module(0).typed.contains('k') && f.module(1).typed.contains('k'); }));
    for (int row = 0; row < 2; ++row)
        QCOMPARE(f.text(row, StationsWindow::StageColumn), "1/7 waiting for the boot menu");
    QVERIFY(f.runningControls());

    f.button("btnStop")->click();
    QVERIFY(f.idleControls());
    QVERIFY(!f.window->stations().server().isRunning());
    QCOMPARE(f.column(StationsWindow::AddressColumn), QStringList(2, "0.0.0.0"));
    QCOMPARE(f.column(StationsWindow::StageColumn), QStringList(2, "-"));
    // Nothing more is typed after Stop.
    const QByteArray before = f.module(0).typed + '|' + f.module(1).typed;
    f.clock.advance(60s);
    QCoreApplication::processEvents();
    QCOMPARE(f.module(0).typed + '|' + f.module(1).typed, before);

    // And Start again starts both afresh.
    f.button("btnStart")->click();
    QVERIFY(f.runningControls());
    QVERIFY(f.runUntil(
        [&] { return f.window->station(0)->dialogue().isRunning() && f.window->station(1)->dialogue().isRunning(); }));
    QVERIFY(f.boxes->shown.isEmpty());
}

// An error that ends every station's passes (here: the PC has no address to serve from) ends
// the run: the controls go back to idle and the file server stops, and each row tells why.
void TestStationsWindow::runEndsWhenEveryStationsPassesEnded()
{
    Fixture f(2);
    f.pc->ofName.clear();
    f.pc->interfaces.clear();
    f.start(f.firmware());
    QVERIFY(f.runUntil([&] { return f.idleControls(); }));
    QVERIFY(!f.window->running());
    QVERIFY(!f.window->stations().server().isRunning());
    for (int row = 0; row < 2; ++row) {
        QVERIFY2(f.text(row, StationsWindow::ResultColumn).contains("127.0.0.1"),
                 qPrintable(f.text(row, StationsWindow::ResultColumn)));
        QCOMPARE(f.colour(row, StationsWindow::ResultColumn), clRed);
    }
    QVERIFY(f.boxes->shown.isEmpty());
}

void TestStationsWindow::startRefusedWithOneBox_data()
{
    QTest::addColumn<QString>("firmware"); // "@": a firmware file that exists
    QTest::addColumn<bool>("portsOpen");
    QTest::addColumn<bool>("recordsWritable");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // how the box begins
    const int information = int(FakeMessageBoxes::Kind::Information);
    const int error = int(FakeMessageBoxes::Kind::Error);
    QTest::newRow("no firmware") << "" << true << true << information << "Please open firmware file first.";
    QTest::newRow("firmware missing") << "/srv/none.bin" << true << true << information
                                      << "Firmware file: [/srv/none.bin] does not exist.";
    QTest::newRow("no port opens") << "@" << false << true << error << "No station's serial port is open";
    QTest::newRow("records cannot be written") << "@" << true << false << error << "";
}

void TestStationsWindow::startRefusedWithOneBox()
{
    QFETCH(QString, firmware);
    QFETCH(bool, portsOpen);
    QFETCH(bool, recordsWritable);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QTemporaryDir elsewhere;
    QFile blocker(elsewhere.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString records = recordsWritable ? QStringLiteral("records.jsonl")
                                            : elsewhere.filePath("file/records.jsonl");
    Fixture f(portsOpen ? 2 : 0,
              portsOpen ? QStringList() : QStringList{"/dev/modflash-missing-1", "/dev/modflash-missing-2"}, records);
    f.start(firmware == "@" ? f.firmware() : firmware);
    QCOMPARE(f.boxes->shown.size(), 1);
    QCOMPARE(int(f.boxes->shown[0].kind), kind);
    QVERIFY2(f.boxes->shown[0].text.startsWith(text), qPrintable(f.boxes->shown[0].text));
    if (!recordsWritable)
        QVERIFY2(f.boxes->shown[0].text.contains(QDir::toNativeSeparators(elsewhere.filePath("file"))),
                 qPrintable(f.boxes->shown[0].text));
    // Nothing runs, nothing is served, nothing is typed.
    QVERIFY(f.idleControls());
    QVERIFY(!f.window->running());
    QVERIFY(!f.window->stations().server().isRunning());
    f.clock.advance(10s);
    for (ScriptedModule &module : f.modules)
        QVERIFY(module.typed.isEmpty());
}

void TestStationsWindow::portThatDoesNotOpenSaysWhyAndTheRestRun()
{
    Fixture f(2, {"/dev/modflash-missing"});
    QCOMPARE(f.table()->rowCount(), 3);
    QVERIFY(!f.window->station(2)->serial().Connected());
    const QString why = f.text(2, StationsWindow::ResultColumn);
    QVERIFY2(why.startsWith("Open /dev/modflash-missing error: "), qPrintable(why));
    QVERIFY2(why.size() > QString("Open /dev/modflash-missing error: ").size(), qPrintable(why)); // the system's reason
    QCOMPARE(f.colour(2, StationsWindow::ResultColumn), clRed);
    QCOMPARE(f.text(0, StationsWindow::ResultColumn), "");

    f.start(f.firmware());
    QVERIFY(f.runUntil([&] { return f.module(0).typed.contains('k') && f.module(1).typed.contains('k'); }));
    QVERIFY(f.window->station(0)->run().inProgress());
    QVERIFY(f.window->station(1)->run().inProgress());
    // The station without a port neither runs nor holds an address.
    QVERIFY(!f.window->station(2)->run().inProgress());
    QCOMPARE(f.text(2, StationsWindow::AddressColumn), "0.0.0.0");
    QCOMPARE(f.text(2, StationsWindow::StageColumn), "-");
    QCOMPARE(f.text(2, StationsWindow::ResultColumn), why);
    // Two searches, one address each: nothing probed for the third.
    QSet<QString> probed;
    for (const FakeIcmpEcho *echo : f.echoes)
        probed.unite(QSet<QString>(echo->sent.begin(), echo->sent.end()));
    QCOMPARE(probed, QSet<QString>({"127.0.0.2", "127.0.0.3"}));
    QVERIFY(f.runningControls());
    QVERIFY(f.boxes->shown.isEmpty());
}

void TestStationsWindow::portThatGoesAwayStopsOnlyItsStation()
{
    Fixture f(QStringList{"ttyA", "ttyB"});
    f.start(f.firmware());
    QVERIFY(f.runUntil([&] { return f.module(0).typed.contains('k') && f.module(1).typed.contains('k'); }));

    f.module(0).pty.vanish(); // the adapter is pulled
    QTRY_VERIFY(!f.window->station(0)->run().inProgress());
    const QString why = f.text(0, StationsWindow::ResultColumn);
    QVERIFY2(why.startsWith(f.dir.filePath("ttyA") + " lost: "), qPrintable(why));
    QCOMPARE(f.colour(0, StationsWindow::ResultColumn), clRed);
    QCOMPARE(f.text(0, StationsWindow::AddressColumn), "0.0.0.0"); // its address let go
    QVERIFY(f.window->station(1)->run().inProgress());
    QVERIFY(f.runningControls());

    // Plugged in again: the next Start opens it.
    f.button("btnStop")->click();
    Pty again(f.dir.filePath("ttyA"));
    f.button("btnStart")->click();
    QVERIFY(f.window->station(0)->serial().Connected());
    QCOMPARE(f.text(0, StationsWindow::ResultColumn), "");
    QVERIFY(f.window->station(0)->run().inProgress());
}

void TestStationsWindow::closeSavesTheConsoleOfEachStation()
{
    Fixture f(2, {"/dev/modflash-missing"});
    f.window->show();
    QVERIFY(f.module(0).print("U-Boot 1.1.4\r\n"));
    QVERIFY(f.window->close());
    const QDir bin(f.dir.filePath("bin"));
    const auto log = [&](int index) {
        return bin.filePath("UpdateLog-" + ConsoleTranscript::portPart(f.module(index).pty.portName()) + ".txt");
    };
    QFile first(log(0));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll().startsWith("U-BOOT 1.1.4\r\n"));
    QVERIFY(QFile::exists(log(1)));
    // A port that never opened said nothing: no log of it.
    QCOMPARE(bin.entryList(QDir::Files).size(), 2);
    QVERIFY(f.boxes->shown.isEmpty());
}

void TestStationsWindow::portsBeyondTheFileServersLinks()
{
    // Handed more ports than the server has links, the window keeps a row for each and says
    // which have no station; the command line refuses them before (below).
    QStringList extra;
    for (int i = 0; i < 2; ++i)
        extra.append(QStringLiteral("/dev/modflash-extra-%1").arg(i));
    Fixture f(Stations::maxStations, extra);
    QCOMPARE(f.table()->rowCount(), Stations::maxStations + 2);
    QCOMPARE(int(f.window->stations().all().size()), Stations::maxStations);
    for (int row = Stations::maxStations; row < f.table()->rowCount(); ++row) {
        QVERIFY(!f.window->station(row));
        QCOMPARE(f.text(row, StationsWindow::ResultColumn), "not a station: at most 5 ports at once");
        QCOMPARE(f.text(row, StationsWindow::AddressColumn), "-");
    }
    f.start(f.firmware());
    QVERIFY(f.runningControls());
    QVERIFY(f.runUntil([&] {
        return std::all_of(f.modules.begin(), f.modules.end(), [](auto &m) { return m.typed.contains('k'); });
    }));
}

void TestStationsWindow::commandLineOfTheStationsWindow_data()
{
    QTest::addColumn<bool>("stations");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("refusal"); // empty: the window opens
    const QStringList five{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4"};
    QTest::newRow("the main window") << false << QStringList() << ""
                                     << "";
    QTest::newRow("one station") << true << QStringList{"/dev/ttyUSB0"} << ""
                                 << "";
    QTest::newRow("five, and a firmware") << true << five << "/srv/fw.bin"
                                          << "";
    QTest::newRow("six") << true << (five + QStringList{"/dev/ttyUSB5"}) << ""
                         << "at most 5 ports at once, not 6: the file server serves 5 downloads at a time.";
    QTest::newRow("none") << true << QStringList() << ""
                          << "--stations needs a serial port for each station: --port DEV, once per station.";
    QTest::newRow("an empty name") << true << QStringList{"/dev/ttyUSB0", ""} << ""
                                   << "--stations needs a serial port for each station: --port DEV, once per station.";
    QTest::newRow("one named twice") << true << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB0"} << ""
                                     << "each port may be named once: a port has one module.";
    QTest::newRow("--port alone") << false << QStringList{"/dev/ttyUSB0"} << ""
                                  << "--port and --firmware belong to the stations window: add --stations.";
    QTest::newRow("--firmware alone") << false << QStringList() << "/srv/fw.bin"
                                      << "--port and --firmware belong to the stations window: add --stations.";
}

void TestStationsWindow::commandLineOfTheStationsWindow()
{
    QFETCH(bool, stations);
    QFETCH(QStringList, ports);
    QFETCH(QString, firmware);
    QFETCH(QString, refusal);
    WindowOptions options;
    options.stations = stations;
    options.ports = ports;
    options.firmware = firmware;
    QCOMPARE(WindowCommandLine::refusal(options).value_or(QString()), refusal);
}

void TestStationsWindow::programRefusesWithoutOpeningAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // what standard error holds
    QStringList six{"--stations"};
    for (int i = 0; i < 6; ++i)
        six << "--port" << QStringLiteral("/dev/ttyUSB%1").arg(i);
    QTest::newRow("six ports") << six << 2
                               << "modflash: at most 5 ports at once, not 6: the file server serves 5 downloads at a "
                                  "time.\n";
    QTest::newRow("--port without --stations")
        << QStringList{"--port", "/dev/ttyUSB0"} << 2
        << "modflash: --port and --firmware belong to the stations window: add --stations.\n";
    QTest::newRow("no display") << QStringList{"--stations", "--port", "/dev/ttyUSB0"} << 1 << "no display";
}

void TestStationsWindow::programRefusesWithoutOpeningAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, err);
    const ProgramOutcome outcome = runWithoutDisplay(arguments);
    QCOMPARE(outcome.status, status);
    QVERIFY(outcome.out.isEmpty());
    QVERIFY2(outcome.err == err || (status == 1 && outcome.err.contains(err)), qPrintable(outcome.err));
}

void TestStationsWindow::helpNamesTheStationsWindow()
{
    const ProgramOutcome help = runWithoutDisplay({"--help"});
    QCOMPARE(help.status, 0);
    for (const char *text : {"--stations", "--port <DEV>", "--firmware <FILE>",
                             "modflash --stations --port DEV [--port DEV ...]", "\nCommands:\n  check "})
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
}

QTEST_MAIN(TestStationsWindow)
#include "tst_stationswindow.moc"
