// SPDX-License-Identifier: MIT
// `modflash update`: the update run without a window, for production lines. It prints the status
// line's changes, the dialogue's stages and the download's progress, carries on from module to
// module without waiting for an OK, and saves the console log as the window does at close.
// Several --port options update several modules at once, one station per port; every line then
// begins with the station's name.
#include "base/QtClock.h"
#include "cli/Commands.h"
#include "cli/ConsoleMessageBoxes.h"
#include "cli/ConsoleSession.h"
#include "cli/StopSignals.h"
#include "cli/TransferProgress.h"
#include "net/FreeAddressSearch.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentityRefresh.h"
#include "net/TArPing.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"
#include "workflow/RecordsFile.h"
#include "workflow/Stations.h"
#include "workflow/UpdateLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <memory>
#include <variant>

namespace {

// Maps the dialogue's stage number to its text. Stages run from 1 to 7, and any other number gives
// an empty string, so such a stage prints as "stage N: " with nothing after the colon.
const char *stageText(int stage)
{
    // Indexed by stage minus one. A new stage needs an entry here and a higher bound in the test
    // below.
    static const char *const texts[] = {"typing the access word until the boot menu shows",
                                        "choosing the update entry",
                                        "confirming",
                                        "typing the module's address",
                                        "typing the server's address",
                                        "typing the file name; the module downloads it",
                                        "waiting for the kernel to start"};
    return stage >= 1 && stage <= 7 ? texts[stage - 1] : "";
}

struct Options
{
    QStringList ports;
    QString firmware;
    QString localAddress;
    // The default comes from the settings when Options is built; --records replaces it only when
    // given.
    QString records = RecordsFile::configuredPath();
    // A run that omits --modules keeps 0 here; parse refuses an explicit 0, so "until interrupted"
    // is reachable only by leaving the option out.
    int modules = 0;                                          // modules to try; 0: until interrupted
    int stageTimeout = ToolSettings::stageTimeLimitSeconds(); // seconds; 0: no limit
    bool verbose = false;
};

// The command's options, or the exit status of a refusal.
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Updates module after module through the serial console DEV with the firmware FILE, without a window. "
            "Several --port options update as many modules at once (at most %1), one station per port.")
            .arg(Stations::maxStations));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The module's serial console; repeat it for a station per port."),
                                  QStringLiteral("DEV"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("The firmware file."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption local(QStringLiteral("local-address"),
                                   QStringLiteral("The PC's address to serve from (default: the setting "
                                                  "localAddress, else the first local address)."),
                                   QStringLiteral("A"));
    const QCommandLineOption modules(QStringLiteral("modules"),
                                     QStringLiteral("Stop after N modules tried, updated or failed, per station "
                                                    "(default: until Ctrl-C)."),
                                     QStringLiteral("N"));
    const QCommandLineOption stageTimeout(
        QStringLiteral("stage-timeout"),
        QStringLiteral("A module fails when a stage after the first waits longer than S seconds (default: the "
                       "setting stageTimeLimit, else 300; 0: no limit)."),
        QStringLiteral("S"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Also show the address probes."));
    const QCommandLineOption records(
        QStringLiteral("records"),
        QStringLiteral("Append a record of every module tried to FILE (JSON Lines; default: the setting "
                       "recordsFile, else %1). Each module's console transcript goes beside it.")
            .arg(RecordsFile::defaultPath()),
        QStringLiteral("FILE"));
    parser.addOptions({port, firmware, local, modules, stageTimeout, records, verbose});
    // QCommandLineParser::process ends the process itself on --help, --version or an unknown
    // option. The checks below only see arguments that parsed.
    parser.process(arguments);

    QTextStream err(stderr);
    Options options;
    options.ports = parser.values(port);
    options.firmware = parser.value(firmware);
    options.localAddress = parser.value(local);
    if (parser.isSet(records))
        options.records = parser.value(records);
    options.verbose = parser.isSet(verbose);
    // An option given as "--port=" yields an empty string. Such a port is refused along with a
    // missing port or firmware.
    if (options.ports.isEmpty() || options.ports.contains(QString()) || options.firmware.isEmpty()) {
        err << "modflash update: name the serial port (--port DEV) and the firmware file (--firmware FILE).\n";
        return 2;
    }
    // The count is taken before duplicates are removed. Naming one port more times than
    // maxStations allows therefore reports the station limit, not the duplicate.
    if (options.ports.size() > Stations::maxStations) {
        err << "modflash update: at most " << Stations::maxStations << " ports at once, not " << options.ports.size()
            << ": the file server serves " << Stations::maxStations << " downloads at a time.\n";
        return 2;
    }
    // removeDuplicates returns how many entries it dropped. Any repeat refuses the run rather than
    // being quietly merged.
    if (options.ports.removeDuplicates() > 0) {
        err << "modflash update: each port may be named once: a port has one module.\n";
        return 2;
    }
    if (parser.isSet(modules)) {
        bool ok = false;
        // toInt clears ok on text that is not a whole number. Both that and anything below 1 give
        // exit status 2.
        options.modules = parser.value(modules).toInt(&ok);
        if (!ok || options.modules < 1) {
            err << "modflash update: --modules takes a number of modules from 1 up, not \"" << parser.value(modules)
                << "\".\n";
            return 2;
        }
    }
    if (parser.isSet(stageTimeout)) {
        bool ok = false;
        // Unlike --modules, 0 is accepted here and means no time limit.
        options.stageTimeout = parser.value(stageTimeout).toInt(&ok);
        if (!ok || options.stageTimeout < 0) {
            err << "modflash update: --stage-timeout takes a number of seconds from 0 up, not \""
                << parser.value(stageTimeout) << "\".\n";
            return 2;
        }
    }
    return options;
}

// One station's share of the output: its boxes and its download's progress, each line led by
// the station's name when several run.
struct StationOutput
{
    QString prefix; // "NAME: ", or empty for a single station
    ConsoleMessageBoxes boxes;
    TransferProgress progress;
    Station *station = nullptr;

    // A station with no name gets no prefix, so TransferProgress may rewrite its line in place on
    // a terminal; a named one always gets full lines.
    StationOutput(const QString &name, QTextStream &out) : progress(out)
    {
        if (name.isEmpty())
            return;
        prefix = name + QStringLiteral(": ");
        boxes.setLinePrefix(prefix);
        progress.setLinePrefix(prefix);
    }
};

// The parts of one headless run, made and joined as the window makes its own.
struct Parts
{
    // The stations member is built from clock and boxes. Members are built in declaration order,
    // so these two must stay above it.
    QtClock clock;
    ConsoleMessageBoxes boxes;
    Stations stations{{net::makeSystemLocalIdentity(), [] { return net::makeSystemIcmpEcho(); }}, clock, boxes};
    std::vector<std::unique_ptr<StationOutput>> outputs;

    Parts(const Options &options, QTextStream &out)
    {
        // The address override goes to the shared identity before any station is added.
        stations.identity().setOverride(net::LocalIdentityRefresh::configuredOverride(options.localAddress));
        stations.server().setOptions({ToolSettings::tftpOptions(), ToolSettings::tftpMaxBlockSize()});
        // One set of limits serves every station. For example, --stage-timeout 0 gives a zero
        // stageTime, which Options documents as no limit.
        BootMenuDialogue::Limits limits;
        limits.stageTime = std::chrono::seconds(options.stageTimeout);
        limits.failureLines += ToolSettings::extraFailureLines();
        const bool several = options.ports.size() > 1;
        for (const QString &port : options.ports) {
            // Station names exist only when there are several ports. nameOf is given the whole
            // port list, not just the one port.
            auto output = std::make_unique<StationOutput>(several ? Station::nameOf(port, options.ports) : QString(),
                                                          out);
            // Each station reports through its own output's boxes and gets its own RecordsFile on
            // the same path.
            output->station = stations.add(port, output->boxes, RecordsFile(options.records));
            output->station->recorder().setFirmwarePath(options.firmware);
            output->station->update().setAccessWord(ToolSettings::accessWord());
            output->station->dialogue().setLimits(limits);
            // Each StationOutput sits behind a unique_ptr, so growing the vector moves pointers,
            // not the objects. The station and the connections made later keep the addresses of
            // its boxes and progress.
            outputs.push_back(std::move(output));
        }
    }

    bool several() const { return outputs.size() > 1; }
};

// What the operator reads: each station's status line's changes, stages, module address and
// download progress; with --verbose the PC's identity and every probe too.
void report(Parts &parts, const Options &options, QTextStream &out)
{
    for (const auto &output : parts.outputs) {
        Station &station = *output->station;
        const QString &prefix = output->prefix;
        // The status lambda and the stage lambda share this caption. A new stage clears it, so a
        // caption that repeats after a stage change prints again. For example, "waiting" followed
        // by stage 3 and then "waiting" gives two lines.
        auto lastStatus = std::make_shared<QString>();
        QObject::connect(&station.update(), &UpdateRun::statusChanged,
                         [&out, prefix, lastStatus](const QString &caption) {
                             if (caption != *lastStatus)
                                 out << prefix << "status: " << caption << Qt::endl;
                             *lastStatus = caption;
                         });
        QObject::connect(&station.update(), &UpdateRun::moduleAddressChanged,
                         [&station, &out, prefix](const QString &address) {
                             // Address changes outside a module's run are not printed.
                             if (station.run().inProgress())
                                 out << prefix << "module address: " << address << Qt::endl;
                         });
        QObject::connect(&station.dialogue(), &BootMenuDialogue::stageChanged, [&out, prefix, lastStatus](int stage) {
            lastStatus->clear();
            out << prefix << "stage " << stage << ": " << stageText(stage) << Qt::endl;
        });
        TransferProgress &progress = output->progress;
        // A single station shows every transfer, as the window does; one of several only its module's.
        const auto mine = [&station, several = parts.several()](const tftp::Transfer &transfer) {
            return !several
                   || transfer.peer.isEqual(QHostAddress(station.update().shownModuleAddress()),
                                            QHostAddress::TolerantConversion);
        };
        // With progress as the context object, Qt drops these connections when that StationOutput
        // is destroyed.
        QObject::connect(&parts.stations.server(), &TftpServer::transferBegun, &progress,
                         [&progress, mine](const tftp::Transfer &transfer) {
                             if (mine(transfer))
                                 progress.begun(transfer);
                         });
        QObject::connect(&parts.stations.server(), &TftpServer::transferProgress, &progress,
                         [&progress, mine](const tftp::Transfer &transfer) {
                             if (mine(transfer))
                                 progress.moved(transfer);
                         });
        QObject::connect(&parts.stations.server(), &TftpServer::transferEnded, &progress,
                         [&progress, mine](const tftp::Transfer &transfer) {
                             if (mine(transfer))
                                 progress.ended(transfer);
                         });
        // Without --verbose, the identity and probe signals are left unconnected.
        if (!options.verbose)
            continue;
        QObject::connect(&station.update(), &UpdateRun::identityChanged,
                         [&out, prefix](const QString &name, const QString &address) {
                             out << prefix << "PC " << name << ", address " << address << Qt::endl;
                         });
        QObject::connect(&station.probe(), &net::TArPing::status,
                         [&out, prefix](const QString &text) { out << prefix << "probe: " << text << Qt::endl; });
        QObject::connect(&station.search(), &net::FreeAddressSearch::probing, [&out, prefix](const QString &candidate) {
            out << prefix << "probing " << candidate << Qt::endl;
        });
    }
}

// When the run ends and with which exit status: a station stops after N modules, all stop at
// Ctrl-C, an error ends a station's passes; once no station runs, the console logs are saved as
// the window saves its log at close.
class Ending
{
public:
    // m_counts[i] belongs to parts.outputs[i]. The vector is never resized after this, so the
    // references to its elements captured below stay valid.
    Ending(Parts &parts, const Options &options, QTextStream &out, QTextStream &err)
        : m_parts(parts), m_options(options), m_out(out), m_err(err), m_counts(parts.outputs.size())
    {
        for (std::size_t i = 0; i < parts.outputs.size(); ++i) {
            Station &station = *parts.outputs[i]->station;
            Count &count = m_counts[i];
            // Timing starts when the dialogue starts. moduleEnded adds the time and invalidates
            // the timer.
            QObject::connect(&station.dialogue(), &BootMenuDialogue::started, [&count] { count.moduleTime.start(); });
            QObject::connect(&station.update(), &UpdateRun::moduleUpdated, [this, &station, &count] {
                ++count.updated;
                moduleEnded(station, count);
            });
            // The reason is printed as the window's box would show it.
            QObject::connect(&station.update(), &UpdateRun::moduleFailed, [this, &station, &count] {
                ++count.failed;
                moduleEnded(station, count);
            });
            QObject::connect(&station.update(), &UpdateRun::passesEnded, [this, &station, &count] {
                // Still running: an error ended the passes. Stopped: Ctrl-C, or the modules are done.
                if (station.run().inProgress()) {
                    // A broken station makes the exit status 1 even if every module it tried was
                    // updated.
                    count.broken = true;
                    station.update().stop();
                }
                // The run ends only once every station has stopped. Until then the other stations
                // go on.
                if (!m_parts.stations.running())
                    finish(stoppedStatus());
            });
        }
    }

    // The first Ctrl-C stops the run as the Stop button does; a second one leaves at once.
    void interrupt()
    {
        // finish ignores every call after the first, so a second Ctrl-C after the run has already
        // finished does nothing more.
        if (m_interrupted)
            return finish(1);
        m_interrupted = true;
        m_out << "stopping" << Qt::endl;
        m_parts.stations.stop();
        // If stop leaves a station still running, the exit waits for the passesEnded handler to
        // find none running.
        if (!m_parts.stations.running())
            finish(stoppedStatus());
    }

private:
    // One station's tally. moduleMs adds up whole dialogues only, so idle time between modules is
    // not counted.
    struct Count
    {
        int updated = 0;
        int failed = 0;
        bool broken = false;      // an error ended the station's passes
        qint64 moduleMs = 0;      // the modules' dialogues, from start to their end
        QElapsedTimer moduleTime; // the module under way
    };

    // Every module tried must have been updated, and as many as were asked for, on every station.
    int stoppedStatus() const
    {
        // For example, with --modules 3, a station at 2 updated and 0 failed still gives 1, as
        // does any failure or break on any station.
        for (const Count &count : m_counts) {
            if (count.broken || count.failed > 0 || (m_options.modules > 0 && count.updated < m_options.modules))
                return 1;
        }
        return 0;
    }

    void moduleEnded(Station &station, Count &count)
    {
        // Invalidating after use means a second end without a new start adds nothing.
        if (count.moduleTime.isValid())
            count.moduleMs += count.moduleTime.elapsed();
        count.moduleTime.invalidate();
        // Failed modules count toward the limit. For example, with --modules 2, one update and one
        // failure end the station.
        if (m_options.modules > 0 && count.updated + count.failed >= m_options.modules) {
            // A single station ends the whole run here. One of several only stops and lets its
            // serial port go.
            if (!m_parts.several())
                return finish(stoppedStatus());
            // Done: its console is let go, so the module may be unplugged while the others go on.
            station.update().stop();
            station.serial().close();
        }
    }

    void summary(const QString &prefix, const Count &count)
    {
        // The average divides dialogue time by modules tried. For example, 90000 ms over 3 modules
        // prints "30.0 s per module". With none tried, no average is printed and nothing is
        // divided by zero.
        const int tried = count.updated + count.failed;
        m_out << prefix << "summary: " << count.updated << " updated, " << count.failed << " failed";
        if (tried > 0)
            m_out << ", " << QString::number(double(count.moduleMs) / 1000.0 / tried, 'f', 1) << " s per module";
        m_out << Qt::endl;
    }

    void finish(int status)
    {
        if (m_finished)
            return;
        // The flag is set before stations.stop. A station stopping here may emit passesEnded or
        // moduleEnded again, and those calls then return at once.
        m_finished = true;
        m_parts.stations.stop();
        // Open progress lines are closed first, so the summaries start on lines of their own.
        for (const auto &output : m_parts.outputs)
            output->progress.end();
        int updated = 0;
        int failed = 0;
        for (std::size_t i = 0; i < m_counts.size(); ++i) {
            summary(m_parts.outputs[i]->prefix, m_counts[i]);
            updated += m_counts[i].updated;
            failed += m_counts[i].failed;
        }
        if (m_parts.several())
            m_out << "summary: " << updated << " updated, " << failed << " failed, over " << m_counts.size()
                  << " stations" << Qt::endl;
        // The path is read from the first station; every station was given the same
        // options.records path.
        m_out << "records: " << m_parts.outputs.front()->station->recorder().records().path() << Qt::endl;
        for (const auto &output : m_parts.outputs) {
            Station &station = *output->station;
            const UpdateLog::Result log = UpdateLog::saveAtClose(
                station.channel().capture(), UpdateLog::candidateDirectories(QCoreApplication::applicationDirPath()),
                QDateTime::currentDateTime(),
                m_parts.several() ? Station::logFileName(station.port(), m_options.ports) : UpdateLog::fileName);
            if (log.ok)
                m_out << output->prefix << "console log saved as " << log.path << Qt::endl;
            else
                m_err << output->prefix << "modflash update: " << log.error << Qt::endl;
        }
        // This status becomes the return value of QCoreApplication::exec in runUpdate.
        QCoreApplication::exit(status);
    }

    Parts &m_parts;
    const Options &m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    std::vector<Count> m_counts;
    bool m_interrupted = false;
    bool m_finished = false;
};

} // namespace

int cli::runUpdate(const QStringList &arguments)
{
    const auto parsed = parse(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    // This reference points into parsed, which lives until runUpdate returns, as long as parts and
    // ending do.
    const Options &options = std::get<Options>(parsed);
    QTextStream out(stdout);
    QTextStream err(stderr);

    Parts parts(options, out);
    bool opened = true;
    // Every port is tried and each failure reported before giving up, not just the first.
    for (const auto &output : parts.outputs) {
        if (const std::optional<QString> error = output->station->open()) {
            ConsoleSession::reportOpenFailure(QStringLiteral("update"), output->station->port(), *error);
            opened = false;
        }
    }
    if (!opened)
        return 1;
    // Output and ending are connected before the stations start, so the first signals of the first
    // module are not lost.
    report(parts, options, out);
    Ending ending(parts, options, out, err);
    // Locals are destroyed in reverse order, so stopSignals goes before ending and no late Ctrl-C
    // can reach a destroyed ending.
    StopSignals stopSignals([&ending] { ending.interrupt(); });
    for (const auto &output : parts.outputs) {
        QObject::connect(&output->station->recorder(), &RunRecorder::recordFailed,
                         [&err, prefix = output->prefix](const QString &error) {
                             err << prefix << "modflash update: " << error << Qt::endl;
                         });
    }
    // The records file is checked once, through the first station, since all stations share one
    // path.
    if (const std::optional<QString> error = parts.outputs.front()->station->recorder().check()) {
        err << "modflash update: " << *error << Qt::endl;
        return 1;
    }

    // A failed start returns 1 without a message printed here.
    if (!parts.stations.start(options.firmware))
        return 1;
    out << "serving " << parts.stations.server().serve_dir() << " on UDP port " << parts.stations.server().tftp_port()
        << (parts.several() ? "; consoles " : "; console ") << options.ports.join(QStringLiteral(", "))
        << "; Ctrl-C stops" << Qt::endl;
    // Returns the status that Ending::finish passed to QCoreApplication::exit.
    return QCoreApplication::exec();
}
