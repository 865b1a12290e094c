// SPDX-License-Identifier: MIT
// `modflash update`: the update run without a window, for production lines. It prints the status
// line's changes, the dialogue's stages and the download's progress, carries on from module to
// module without waiting for an OK, and saves the console log as the window does at close.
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
#include "platform/SerialPort.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RecordsFile.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/UpdateLog.h"
#include "workflow/UpdateRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <memory>
#include <variant>

namespace {

const char *stageText(int stage)
{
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
    QString port;
    QString firmware;
    QString localAddress;
    QString records = RecordsFile::configuredPath();
    int modules = 0;                                          // modules to try; 0: until interrupted
    int stageTimeout = ToolSettings::stageTimeLimitSeconds(); // seconds; 0: no limit
    bool verbose = false;
};

// The command's options, or the exit status of a refusal.
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Updates module after module through the serial console DEV with the firmware FILE, without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The module's serial console."),
                                  QStringLiteral("DEV"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("The firmware file."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption local(QStringLiteral("local-address"),
                                   QStringLiteral("The PC's address to serve from (default: the setting "
                                                  "localAddress, else the first local address)."),
                                   QStringLiteral("A"));
    const QCommandLineOption modules(QStringLiteral("modules"),
                                     QStringLiteral("Stop after N modules tried, updated or failed (default: until "
                                                    "Ctrl-C)."),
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
    parser.process(arguments);

    QTextStream err(stderr);
    Options options;
    options.port = parser.value(port);
    options.firmware = parser.value(firmware);
    options.localAddress = parser.value(local);
    if (parser.isSet(records))
        options.records = parser.value(records);
    options.verbose = parser.isSet(verbose);
    if (options.port.isEmpty() || options.firmware.isEmpty()) {
        err << "modflash update: name the serial port (--port DEV) and the firmware file (--firmware FILE).\n";
        return 2;
    }
    if (parser.isSet(modules)) {
        bool ok = false;
        options.modules = parser.value(modules).toInt(&ok);
        if (!ok || options.modules < 1) {
            err << "modflash update: --modules takes a number of modules from 1 up, not \"" << parser.value(modules)
                << "\".\n";
            return 2;
        }
    }
    if (parser.isSet(stageTimeout)) {
        bool ok = false;
        options.stageTimeout = parser.value(stageTimeout).toInt(&ok);
        if (!ok || options.stageTimeout < 0) {
            err << "modflash update: --stage-timeout takes a number of seconds from 0 up, not \""
                << parser.value(stageTimeout) << "\".\n";
            return 2;
        }
    }
    return options;
}

// The parts of one headless run, made and joined as the window makes its own.
struct Parts
{
    ConsoleSession &session;
    BootMenuDialogue dialogue;
    ConsoleMessageBoxes boxes;
    TftpServer server;
    net::LocalIdentityRefresh identity;
    net::TArPing probe;
    net::FreeAddressSearch search;
    UpdateRun update;
    RunRecorder recorder;

    Parts(ConsoleSession &console, const Options &options)
        : session(console), dialogue(console.channel, console.run, console.clock), server(console.clock),
          identity(net::makeSystemLocalIdentity(), console.clock), probe(net::makeSystemIcmpEcho(), console.clock),
          search(probe, console.clock), update({console.run, dialogue, server, identity, search, boxes, console.clock}),
          recorder({update, dialogue, server, console.channel, console.run, console.clock},
                   RecordsFile(options.records))
    {
        recorder.setSerialPort(options.port);
        recorder.setFirmwarePath(options.firmware);
        identity.setOverride(net::LocalIdentityRefresh::configuredOverride(options.localAddress));
        update.setAccessWord(ToolSettings::accessWord());
        server.setOptions({ToolSettings::tftpOptions(), ToolSettings::tftpMaxBlockSize()});
        BootMenuDialogue::Limits limits;
        limits.stageTime = std::chrono::seconds(options.stageTimeout);
        limits.failureLines += ToolSettings::extraFailureLines();
        dialogue.setLimits(limits);
    }
};

// What the operator reads: the status line's changes, the stages, the module's address and the
// download's progress; with --verbose the PC's identity and every probe too.
void report(Parts &parts, const Options &options, QTextStream &out, TransferProgress &progress)
{
    auto lastStatus = std::make_shared<QString>();
    QObject::connect(&parts.update, &UpdateRun::statusChanged, [&out, lastStatus](const QString &caption) {
        if (caption != *lastStatus)
            out << "status: " << caption << Qt::endl;
        *lastStatus = caption;
    });
    QObject::connect(&parts.update, &UpdateRun::moduleAddressChanged, [&parts, &out](const QString &address) {
        if (parts.session.run.inProgress())
            out << "module address: " << address << Qt::endl;
    });
    QObject::connect(&parts.dialogue, &BootMenuDialogue::stageChanged, [&out, lastStatus](int stage) {
        lastStatus->clear();
        out << "stage " << stage << ": " << stageText(stage) << Qt::endl;
    });
    QObject::connect(&parts.server, &TftpServer::transferBegun, &progress, &TransferProgress::begun);
    QObject::connect(&parts.server, &TftpServer::transferProgress, &progress, &TransferProgress::moved);
    QObject::connect(&parts.server, &TftpServer::transferEnded, &progress, &TransferProgress::ended);
    if (!options.verbose)
        return;
    QObject::connect(&parts.update, &UpdateRun::identityChanged, [&out](const QString &name, const QString &address) {
        out << "PC " << name << ", address " << address << Qt::endl;
    });
    QObject::connect(&parts.probe, &net::TArPing::status,
                     [&out](const QString &text) { out << "probe: " << text << Qt::endl; });
    QObject::connect(&parts.search, &net::FreeAddressSearch::probing,
                     [&out](const QString &candidate) { out << "probing " << candidate << Qt::endl; });
}

// When the run ends and with which exit status: after N modules, at Ctrl-C, or on an error
// that ends the passes; then the console log is saved as the window saves it at close.
class Ending
{
public:
    Ending(Parts &parts, const Options &options, QTextStream &out, QTextStream &err, TransferProgress &progress)
        : m_parts(parts), m_options(options), m_out(out), m_err(err), m_progress(progress)
    {
        RunFlag &run = parts.session.run;
        QObject::connect(&parts.dialogue, &BootMenuDialogue::started, [this] { m_moduleTime.start(); });
        QObject::connect(&parts.update, &UpdateRun::moduleUpdated, [this] {
            ++m_updated;
            moduleEnded();
        });
        // The reason is printed as the window's box would show it.
        QObject::connect(&parts.update, &UpdateRun::moduleFailed, [this] {
            ++m_failed;
            moduleEnded();
        });
        QObject::connect(&parts.update, &UpdateRun::passesEnded, [this, &run] {
            // Still running: an error ended the passes. Stopped: Ctrl-C, or the modules are done.
            if (run.inProgress())
                return finish(1);
            finish(stoppedStatus());
        });
    }

    // The first Ctrl-C stops the run as the Stop button does; a second one leaves at once.
    void interrupt()
    {
        if (m_interrupted)
            return finish(1);
        m_interrupted = true;
        m_out << "stopping" << Qt::endl;
        m_parts.update.stop();
        if (!m_parts.update.passesRunning())
            finish(stoppedStatus());
    }

private:
    // Every module tried must have been updated, and as many as were asked for.
    int stoppedStatus() const
    {
        return m_failed > 0 || (m_options.modules > 0 && m_updated < m_options.modules) ? 1 : 0;
    }

    void moduleEnded()
    {
        if (m_moduleTime.isValid())
            m_moduleMs += m_moduleTime.elapsed();
        m_moduleTime.invalidate();
        if (m_options.modules > 0 && m_updated + m_failed >= m_options.modules)
            finish(stoppedStatus());
    }

    void summary()
    {
        const int tried = m_updated + m_failed;
        m_out << "summary: " << m_updated << " updated, " << m_failed << " failed";
        if (tried > 0)
            m_out << ", " << QString::number(double(m_moduleMs) / 1000.0 / tried, 'f', 1) << " s per module";
        m_out << Qt::endl;
    }

    void finish(int status)
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_parts.session.run.inProgress())
            m_parts.update.stop();
        m_progress.end();
        summary();
        m_out << "records: " << m_parts.recorder.records().path() << Qt::endl;
        const UpdateLog::Result log = UpdateLog::saveAtClose(
            m_parts.session.channel.capture(), UpdateLog::candidateDirectories(QCoreApplication::applicationDirPath()));
        if (log.ok)
            m_out << "console log saved as " << log.path << Qt::endl;
        else
            m_err << "modflash update: " << log.error << Qt::endl;
        QCoreApplication::exit(status);
    }

    Parts &m_parts;
    const Options &m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    TransferProgress &m_progress;
    int m_updated = 0;
    int m_failed = 0;
    qint64 m_moduleMs = 0;      // the modules' dialogues, from start to their end
    QElapsedTimer m_moduleTime; // the module under way
    bool m_interrupted = false;
    bool m_finished = false;
};

} // namespace

int cli::runUpdate(const QStringList &arguments)
{
    const auto parsed = parse(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const Options &options = std::get<Options>(parsed);
    QTextStream out(stdout);
    QTextStream err(stderr);

    ConsoleSession session;
    if (!session.open(QStringLiteral("update"), options.port))
        return 1;
    Parts parts(session, options);
    TransferProgress progress(out);
    report(parts, options, out, progress);
    Ending ending(parts, options, out, err, progress);
    StopSignals stopSignals([&ending] { ending.interrupt(); });
    QObject::connect(&parts.recorder, &RunRecorder::recordFailed,
                     [&err](const QString &error) { err << "modflash update: " << error << Qt::endl; });
    if (const std::optional<QString> error = parts.recorder.check()) {
        err << "modflash update: " << *error << Qt::endl;
        return 1;
    }

    if (!parts.update.start(options.firmware))
        return 1;
    out << "serving " << parts.server.serve_dir() << " on UDP port " << parts.server.tftp_port() << "; console "
        << options.port << "; Ctrl-C stops" << Qt::endl;
    return QCoreApplication::exec();
}
