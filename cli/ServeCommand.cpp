// SPDX-License-Identifier: MIT
// `modflash serve DIR [--port N] [--no-options]`: the TFTP file server on its own, one line per
// transfer begun and ended, until Ctrl-C (SIGINT) or SIGTERM.
#include "base/QtClock.h"
#include "cli/Commands.h"
#include "cli/StopSignals.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <variant>

namespace {

// For example: the peer's text, then read "boot.bin".
QString describe(const tftp::Transfer &transfer)
{
    const QString direction = transfer.direction == tftp::Direction::Read ? QStringLiteral("read")
                                                                          : QStringLiteral("write");
    return transfer.peerText() + u' ' + direction + QStringLiteral(" \"") + transfer.name + u'"';
}

struct Options
{
    QString folder;
    // Also the default of --port, so it is used when the option is not given.
    quint16 port = TftpServer::defaultPort;
    bool negotiate = true;
};

// The folder and port, or the exit status of a usage error (already explained).
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the files of DIR over TFTP (RFC 1350, with the options blksize, timeout, "
                       "tsize and windowsize) and stores files sent to it there, until Ctrl-C."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The folder to serve."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("The UDP port to serve on (default 69; 0 takes a free one)."),
                                        QStringLiteral("N"), QString::number(TftpServer::defaultPort));
    parser.addOption(portOption);
    const QCommandLineOption noOptions(
        QStringLiteral("no-options"),
        QStringLiteral("Grant no TFTP options: plain 512-byte blocks for every client, for a loader that cannot "
                       "take an OACK (the setting tftpOptions=false does the same)."));
    parser.addOption(noOptions);
    // process() itself prints and exits for --help, --version and unknown options.
    parser.process(arguments);

    QTextStream err(stderr);
    const QStringList positional = parser.positionalArguments();
    // Exactly one folder is required: none, or two, gets the message and the help text.
    if (positional.size() != 1) {
        err << "modflash serve: name one folder to serve.\n" << parser.helpText();
        return 2;
    }
    bool portOk = false;
    // "70000" converts but fails the range check below. "0" passes, which the option's text
    // describes as taking a free port. The later cast to quint16 is lossless because of that
    // check.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "modflash serve: --port takes a number from 0 to 65535, not \"" << parser.value(portOption) << "\".\n";
        return 2;
    }
    // Options are negotiated only when neither --no-options nor the setting tftpOptions turns them
    // off.
    return Options{positional.first(), quint16(port), !parser.isSet(noOptions) && ToolSettings::tftpOptions()};
}

// One line per transfer begun and ended; refused resends on the error stream.
void tell(TftpServer &server, QTextStream &out, QTextStream &err)
{
    QObject::connect(&server, &TftpServer::transferBegun, [&out](const tftp::Transfer &transfer) {
        out << "begun " << describe(transfer);
        // A negative size is left out of the line.
        if (transfer.size >= 0)
            out << ", " << transfer.size << " bytes";
        out << Qt::endl;
    });
    QObject::connect(&server, &TftpServer::transferEnded, [&out](const tftp::Transfer &transfer) {
        out << "ended " << describe(transfer) << ", " << transfer.bytes << " bytes: " << transfer.resultText()
            << Qt::endl;
    });
    // Refused resends go to standard error, keeping standard output to one line per transfer.
    QObject::connect(&server, &TftpServer::sendFailed,
                     [&err](const QString &text) { err << "modflash serve: " << text << Qt::endl; });
}

} // namespace

int cli::runServe(const QStringList &arguments)
{
    const std::variant<Options, int> parsed = parse(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const Options &options = std::get<Options>(parsed);

    QTextStream out(stdout);
    QTextStream err(stderr);
    QtClock clock;
    // The port, the options and the connections are all set before start(), so even the first
    // transfer is reported.
    TftpServer server(clock);
    server.setPort(options.port);
    server.setOptions({options.negotiate, ToolSettings::tftpMaxBlockSize()});
    tell(server, out, err);
    // A server that fails to start ends the command with 1 before any loop runs.
    if (const std::optional<tftp::ServerError> error = server.start(options.folder)) {
        err << "modflash serve: " << error->text() << Qt::endl;
        return 1;
    }
    // Created only after the server is running. A signal quits the loop, then the server is
    // stopped and "stopped" printed. The previous handlers come back when this object is destroyed
    // at the return.
    const StopSignals stopSignals([] { QCoreApplication::quit(); });
    // The folder and port are read back from the server after start() rather than taken from the
    // options.
    out << "serving " << QDir::toNativeSeparators(server.serve_dir()) << " on UDP port " << server.tftp_port()
        << "; Ctrl-C stops" << Qt::endl;
    QCoreApplication::exec();
    server.stop();
    out << "stopped" << Qt::endl;
    return 0;
}
