// SPDX-License-Identifier: MIT
// `modflash update`: the update run without a window, for production lines. It prints the status
// line's changes, the dialogue's stages and the download's progress, carries on from module to
// module without waiting for an OK, and saves the console log as the window does at close.
#include "cli/Commands.h"
#include "cli/ConsoleSession.h"
#include "cli/ConsoleMessageBoxes.h"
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
#include "base/QtClock.h"
#include "workflow/RunFlag.h"
#include "workflow/UpdateLog.h"
#include "workflow/UpdateRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <variant>

namespace {

const char *stageText(int stage)
{
    static const char *const texts[] = {
        "typing the access word until the boot menu shows", "choosing the update entry", "confirming",
        "typing the module's address", "typing the server's address",
        "typing the file name; the module downloads it", "waiting for the kernel to start"};
    return stage >= 1 && stage <= 7 ? texts[stage - 1] : "";
}

struct Options
{
    QString port;
    QString firmware;
    QString localAddress;
    int modules = 0; // 0: until interrupted
    bool verbose = false;
};

// The command's options, or the exit status of a refusal.
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Updates module after module through the serial console DEV with the firmware FILE, without a window."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The module's serial console."),
                                  QStringLiteral("DEV"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("The firmware file."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption local(QStringLiteral("local-address"),
                                   QStringLiteral("The PC's address to serve from (default: the setting "
                                                  "localAddress, else the first local address)."),
                                   QStringLiteral("A"));
    const QCommandLineOption modules(QStringLiteral("modules"),
                                     QStringLiteral("Stop after N modules (default: until Ctrl-C)."),
                                     QStringLiteral("N"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Also show the address probes."));
    parser.addOptions({port, firmware, local, modules, verbose});
    parser.process(arguments);

    QTextStream err(stderr);
    Options options;
    options.port = parser.value(port);
    options.firmware = parser.value(firmware);
    options.localAddress = parser.value(local);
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
    return options;
}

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
    QtClock &clock = session.clock;
    RunFlag &run = session.run;
    ConsoleChannel &channel = session.channel;
    BootMenuDialogue dialogue(channel, run, clock);
    ConsoleMessageBoxes boxes;
    TftpServer server(clock);
    net::LocalIdentityRefresh identity(net::makeSystemLocalIdentity(), clock);
    identity.setOverride(net::LocalIdentityRefresh::configuredOverride(options.localAddress));
    net::TArPing probe(net::makeSystemIcmpEcho(), clock);
    net::FreeAddressSearch search(probe, clock);
    UpdateRun update({run, dialogue, server, identity, search, boxes, clock});
    update.setAccessWord(ToolSettings::accessWord());
    TransferProgress progress(out);

    int updated = 0;
    bool interrupted = false;
    bool finished = false;
    QString lastStatus;
    const auto finish = [&](int status) {
        if (finished)
            return;
        finished = true;
        if (run.inProgress())
            update.stop();
        progress.end();
        const UpdateLog::Result log = UpdateLog::saveAtClose(
            channel.capture(), UpdateLog::candidateDirectories(QCoreApplication::applicationDirPath()));
        if (log.ok)
            out << "console log saved as " << log.path << Qt::endl;
        else
            err << "modflash update: " << log.error << Qt::endl;
        QCoreApplication::exit(status);
    };

    QObject::connect(&update, &UpdateRun::statusChanged, [&](const QString &caption) {
        if (caption != lastStatus)
            out << "status: " << caption << Qt::endl;
        lastStatus = caption;
    });
    QObject::connect(&update, &UpdateRun::identityChanged, [&](const QString &name, const QString &address) {
        if (options.verbose)
            out << "PC " << name << ", address " << address << Qt::endl;
    });
    QObject::connect(&update, &UpdateRun::moduleAddressChanged, [&](const QString &address) {
        if (run.inProgress())
            out << "module address: " << address << Qt::endl;
    });
    QObject::connect(&dialogue, &BootMenuDialogue::stageChanged, [&](int stage) {
        lastStatus.clear();
        out << "stage " << stage << ": " << stageText(stage) << Qt::endl;
    });
    QObject::connect(&update, &UpdateRun::moduleUpdated, [&] {
        ++updated;
        if (options.modules > 0 && updated >= options.modules)
            finish(0);
    });
    QObject::connect(&update, &UpdateRun::passesEnded, [&] {
        // Still running: an error ended the passes. Stopped: Ctrl-C, or the modules are done.
        if (run.inProgress())
            return finish(1);
        finish(options.modules > 0 && updated < options.modules ? 1 : 0);
    });
    QObject::connect(&server, &TftpServer::transferBegun, &progress, &TransferProgress::begun);
    QObject::connect(&server, &TftpServer::transferProgress, &progress, &TransferProgress::moved);
    QObject::connect(&server, &TftpServer::transferEnded, &progress, &TransferProgress::ended);
    if (options.verbose) {
        QObject::connect(&probe, &net::TArPing::status, [&](const QString &text) { out << "probe: " << text << Qt::endl; });
        QObject::connect(&search, &net::FreeAddressSearch::probing,
                         [&](const QString &candidate) { out << "probing " << candidate << Qt::endl; });
    }
    StopSignals stopSignals([&] {
        // The first Ctrl-C stops the run as the Stop button does; a second one leaves at once.
        if (interrupted)
            return finish(1);
        interrupted = true;
        out << "stopping" << Qt::endl;
        update.stop();
        if (!update.passesRunning())
            finish(options.modules > 0 && updated < options.modules ? 1 : 0);
    });

    if (!update.start(options.firmware))
        return 1;
    out << "serving " << server.serve_dir() << " on UDP port " << server.tftp_port() << "; console " << options.port
        << "; Ctrl-C stops" << Qt::endl;
    return QCoreApplication::exec();
}
