// SPDX-License-Identifier: MIT
// Several stations over one file server and one address search, in virtual time, each module a
// pseudo-terminal that answers its station's dialogue: distinct addresses however the searches
// interleave, every station's typing on its own console only, a stopped station's address free
// again while the others go on, and Start refused as a whole when the firmware is missing.
#include "base/ManualClock.h"
#include "net/FreeAddressSearch.h"
#include "support/FakeIcmpEcho.h"
#include "support/FakeLocalIdentity.h"
#include "support/FakeMessageBoxes.h"
#include "support/LoaderScript.h"
#include "support/VirtualTime.h"
#include "tools/pty/Pty.h"
#include "workflow/Stations.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using loaderscript::filled;
const QList<loaderscript::Exchange> &loader = loaderscript::wholeUpdate;

// One module on its pseudo-terminal, and what its station typed there.
struct Module
{
    Pty pty;
    Station *station = nullptr;
    QByteArray typed;
    int printed = 0;

    // Answers what its station has typed so far; false when the console did not take it.
    bool answer()
    {
        while (printed < loader.size() && station->dialogue().isRunning()) {
            const QByteArray moduleAddress = station->update().shownModuleAddress().toLatin1();
            const QByteArray pcAddress = station->update().shownLocalAddress().toLatin1();
            const QByteArray after = filled(loader[printed].after, moduleAddress, pcAddress);
            if (!after.isEmpty() && !typed.endsWith(after))
                return true;
            const QByteArray output = filled(loader[printed].output, moduleAddress, pcAddress);
            ++printed;
            const qsizetype before = station->channel().capture().text().size();
            pty.send(output);
            if (!QTest::qWaitFor([&] { return station->channel().capture().text().size() >= before + output.size(); },
                                 5000))
                return false;
        }
        return true;
    }
};

struct Rig
{
    QTemporaryDir dir;
    QString firmware = dir.filePath(QStringLiteral("fw.bin"));
    ManualClock clock;
    std::shared_ptr<FakeLocalIdentity::State> pc = std::make_shared<FakeLocalIdentity::State>();
    FakeMessageBoxes boxes; // those of the whole
    std::vector<std::unique_ptr<FakeMessageBoxes>> stationBoxes;
    // Each station's echo: nobody answers on the bench but the modules the stations type to.
    Stations stations{{std::make_unique<FakeLocalIdentity>(pc),
                       [this] {
                           auto echo = std::make_unique<FakeIcmpEcho>(clock);
                           echo->setDefault(FakeIcmpEcho::outcome(FakeIcmpEcho::Answer::Silent));
                           return echo;
                       }},
                      clock,
                      boxes};
    std::vector<std::unique_ptr<Module>> modules;

    explicit Rig(int count)
    {
        QFile file(firmware);
        if (!file.open(QIODevice::WriteOnly) || file.write("FIRMWA") != 6)
            qFatal("cannot write the firmware file");
        file.close();
        stations.server().setPort(0);
        pc->ofName = {QHostAddress(QStringLiteral("10.0.0.1"))};
        for (int i = 0; i < count; ++i) {
            auto module = std::make_unique<Module>();
            stationBoxes.push_back(std::make_unique<FakeMessageBoxes>());
            module->station = stations.add(module->pty.portName(), *stationBoxes.back(),
                                           RecordsFile(dir.filePath(QStringLiteral("records.jsonl"))));
            if (!module->station || module->station->open())
                qFatal("cannot open a station's pseudo-terminal");
            module->station->recorder().setFirmwarePath(firmware);
            Module *raw = module.get();
            QObject::connect(&raw->station->serial(), &SerialPort::sent, &raw->station->serial(),
                             [raw](const QByteArray &bytes) { raw->typed.append(bytes); });
            QObject::connect(&raw->station->dialogue(), &BootMenuDialogue::started, [raw] { raw->printed = 0; });
            modules.push_back(std::move(module));
        }
    }

    // Runs the clock, every module answering its station, until `done` holds; false when it
    // never did.
    bool runUntil(const std::function<bool()> &done, milliseconds limit = 600s)
    {
        const auto everyModuleAnswers = [this] {
            for (const auto &module : modules) {
                if (!module->answer())
                    return false;
            }
            return true;
        };
        return virtualtime::runClockUntil(clock, done, everyModuleAnswers, limit);
    }

    bool allUpdated(int count) const
    {
        return std::all_of(modules.begin(), modules.end(),
                           [count](const auto &module) { return module->station->view().updated >= count; });
    }
};

} // namespace

class TestStations : public QObject
{
    Q_OBJECT
private slots:
    void threeModulesAtOnce();
    void aStoppedStationLetsItsAddressGo();
    void missingFirmwareStartsNoStation();
    void atMostFiveStationsAndOnePerPort();
    void namesThatTellStationsApart_data();
    void namesThatTellStationsApart();
};

void TestStations::threeModulesAtOnce()
{
    Rig rig(3);
    // One module each, as `--modules 1` asks; the address it had, before Stop clears it.
    QStringList addresses(3);
    for (std::size_t i = 0; i < rig.modules.size(); ++i) {
        Station *station = rig.modules[i]->station;
        QObject::connect(&station->update(), &UpdateRun::moduleUpdated, station, [station, &addresses, i] {
            addresses[qsizetype(i)] = station->view().moduleAddress;
            station->update().stop();
        });
    }
    QSignalSpy allEnded(&rig.stations, &Stations::allEnded);
    QVERIFY(rig.stations.start(rig.firmware));
    QVERIFY(rig.stations.server().isRunning());
    QVERIFY(rig.runUntil([&] { return rig.allUpdated(1); }));
    QVERIFY(!rig.stations.running());
    QCOMPARE(allEnded.size(), 1);

    QCOMPARE(addresses, (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    for (std::size_t i = 0; i < rig.modules.size(); ++i) {
        const Module &module = *rig.modules[i];
        const Station::View &view = module.station->view();
        QCOMPARE(view.failed, 0);
        QCOMPARE(view.moduleAddress, QStringLiteral("0.0.0.0")); // let go at Stop
        // Exactly one dialogue's answers on each console, with its own module's address and
        // no other's.
        QCOMPARE(module.typed.count("kvrp"), 1);
        QCOMPARE(module.typed.count("fw.bin\n"), 1);
        QCOMPARE(module.typed.count(addresses[qsizetype(i)].toLatin1() + '\n'), 1);
        for (const QString &other : addresses) {
            if (other != addresses[qsizetype(i)])
                QVERIFY2(!module.typed.contains(other.toLatin1()), qPrintable(other));
        }
        // What the station's own boxes said last is its last result.
        QCOMPARE(view.lastResult, rig.stationBoxes[i]->shown.last().text);
    }
    QVERIFY(rig.stations.server().isRunning());
    rig.stations.stop();
    QVERIFY(!rig.stations.server().isRunning());
}

void TestStations::aStoppedStationLetsItsAddressGo()
{
    Rig rig(2);
    QVERIFY(rig.stations.start(rig.firmware));
    Station &first = *rig.modules[0]->station;
    Station &second = *rig.modules[1]->station;
    QVERIFY(rig.runUntil([&] { return first.dialogue().Stage() >= 2 && second.dialogue().Stage() >= 2; }));
    QCOMPARE(rig.stations.addresses().reservedFor(&first.update()), QStringLiteral("10.0.0.2"));

    first.update().stop();
    QVERIFY(!rig.stations.addresses().isReserved(QStringLiteral("10.0.0.2")));
    QVERIFY(rig.stations.server().isRunning());
    QVERIFY(rig.stations.running());
    // The other station carries on to the end of its module.
    rig.modules.erase(rig.modules.begin());
    QVERIFY(rig.runUntil([&] { return second.view().updated == 1; }));
    QCOMPARE(second.view().moduleAddress, QStringLiteral("10.0.0.3"));
}

void TestStations::missingFirmwareStartsNoStation()
{
    Rig rig(2);
    QVERIFY(!rig.stations.start(rig.dir.filePath(QStringLiteral("gone.bin"))));
    QCOMPARE(rig.boxes.shown.size(), 1);
    QVERIFY(!rig.stations.server().isRunning());
    QVERIFY(!rig.stations.running());
    for (const auto &module : rig.modules)
        QVERIFY(!module->station->run().inProgress());
}

void TestStations::atMostFiveStationsAndOnePerPort()
{
    Rig rig(Stations::maxStations);
    FakeMessageBoxes boxes;
    QVERIFY(!rig.stations.add(QStringLiteral("/dev/ttyUSB9"), boxes, RecordsFile(QString())));
    Rig two(1);
    QVERIFY(!two.stations.add(two.modules[0]->station->port(), boxes, RecordsFile(QString())));
    QVERIFY(two.stations.add(QStringLiteral("/dev/ttyUSB9"), boxes, RecordsFile(QString())));
}

void TestStations::namesThatTellStationsApart_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("names"); // how lines are led
    QTest::addColumn<QStringList>("logs");  // the console logs saved at the end
    QTest::newRow("USB adapters") << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"} << QStringList{"ttyUSB0", "ttyUSB1"}
                                  << QStringList{"UpdateLog-ttyUSB0.txt", "UpdateLog-ttyUSB1.txt"};
    QTest::newRow("the same name in two folders")
        << QStringList{"/tmp/a/ttyUSB0", "/tmp/b/ttyUSB0", "/dev/ttyS0"}
        << QStringList{"/tmp/a/ttyUSB0", "/tmp/b/ttyUSB0", "ttyS0"}
        << QStringList{"UpdateLog-ttyUSB0-1.txt", "UpdateLog-ttyUSB0-2.txt", "UpdateLog-ttyS0.txt"};
    QTest::newRow("COM ports") << QStringList{"COM3", "COM4"} << QStringList{"COM3", "COM4"}
                               << QStringList{"UpdateLog-COM3.txt", "UpdateLog-COM4.txt"};
}

void TestStations::namesThatTellStationsApart()
{
    QFETCH(QStringList, ports);
    QFETCH(QStringList, names);
    QFETCH(QStringList, logs);
    for (qsizetype i = 0; i < ports.size(); ++i) {
        QCOMPARE(Station::nameOf(ports[i], ports), names[i]);
        QCOMPARE(Station::logFileName(ports[i], ports), logs[i]);
    }
}

QTEST_GUILESS_MAIN(TestStations)
#include "tst_stations.moc"
