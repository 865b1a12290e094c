// SPDX-License-Identifier: MIT
// `modflash check [--port DEV] [--firmware FILE] [--local-address A]`: the bench check before the
// first module, one line per condition, each ✔ or ✖ with what to do. Exit 0 only when all hold.
// It changes nothing and sends nothing but one echo to the PC's own address.
#include "base/QtClock.h"
#include "cli/Commands.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "net/LocalIdentityRefresh.h"
#include "platform/BenchAccess.h"
#include "workflow/BenchCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <variant>

namespace {

// Exit status: 0 when every condition holds, 1 when at least one fails, 2 for a malformed command
// line.
enum Status { AllHold = 0, SomeFail = 1, Usage = 2 };

// Returns either the request to check or the exit status to end with. QCommandLineParser::process
// handles --help, --version and unknown options itself and leaves the program.
std::variant<BenchCheck::Request, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Checks this PC before the first module: the firmware file readable, the serial port\n"
                       "openable at 57600 8N1 and yours to open, an IPv4 interface up, one address to serve\n"
                       "from, UDP port 69 free for this user, ICMP allowed, and an ICMP echo to the PC's own\n"
                       "address answered. One line per condition, each with what to do; exit status 0 only\n"
                       "when all hold. Changes nothing, and sends nothing beyond this PC."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Also check the serial console DEV."),
                                  QStringLiteral("DEV"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("Also check the firmware FILE."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption local(QStringLiteral("local-address"),
                                   QStringLiteral("The PC's address to serve from (default: the setting "
                                                  "localAddress, else none chosen)."),
                                   QStringLiteral("A"));
    parser.addOptions({port, firmware, local});
    parser.process(arguments);
    // The command takes options only; any positional argument ends it with the usage status.
    if (!parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << "modflash check: unexpected argument " << parser.positionalArguments().first()
                            << " (modflash check --help)\n";
        return Usage;
    }
    BenchCheck::Request request;
    request.port = parser.value(port);
    request.firmware = parser.value(firmware);
    // The --local-address value, empty when the option is not given, goes through
    // configuredOverride and is trimmed, so stray spaces do not count as an address.
    request.localAddress = net::LocalIdentityRefresh::configuredOverride(parser.value(local)).trimmed();
    return request;
}

} // namespace

namespace cli {

int runCheck(const QStringList &arguments)
{
    const std::variant<BenchCheck::Request, int> parsed = parse(arguments);
    // A parse result holding a status ends the command there, before any system object is made or
    // anything is sent.
    if (const int *status = std::get_if<int>(&parsed))
        return *status;

    QtClock clock;
    // These objects are declared before the check, which holds references to them, so they are
    // destroyed only after it.
    const std::unique_ptr<net::LocalIdentity> identity = net::makeSystemLocalIdentity();
    const std::unique_ptr<net::IcmpEcho> echo = net::makeSystemIcmpEcho();
    const std::unique_ptr<BenchAccess> access = makeSystemBenchAccess();
    BenchCheck check({*identity, *echo, *access, clock});
    // The findings arrive through a callback. It prints one line for each finding, then hands the
    // exit status to QCoreApplication::exit, which ends the exec below and makes that status
    // runCheck's return value.
    check.run(std::get<BenchCheck::Request>(parsed), [](const QList<BenchFinding> &findings) {
        QTextStream out(stdout);
        for (const BenchFinding &finding : findings)
            out << finding.line() << '\n';
        out.flush();
        QCoreApplication::exit(BenchCheck::allHold(findings) ? AllHold : SomeFail);
    });
    return QCoreApplication::exec();
}

} // namespace cli
