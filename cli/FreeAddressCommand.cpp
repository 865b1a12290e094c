// SPDX-License-Identifier: MIT
// modflash free-address: the local identity and the free address search without a window, so
// an operator can see which address a run would take. It sends ICMP echo to the whole /24 of
// the PC's address, the same requests that a run sends.
#include "base/QtClock.h"
#include "cli/Commands.h"
#include "net/FreeAddressSearch.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentityRefresh.h"
#include "net/NetTexts.h"
#include "net/TArPing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <variant>

namespace cli {
namespace {

// The values are the exit statuses given in description(). Help and version also end with Found
// (0).
enum Status { Found = 0, NoneFree = 1, Failed = 2 };

QString description()
{
    return QStringLiteral("Shows the PC's name and address, then searches the address that a module would get: the\n"
                          "first of .2 to .254 on the PC's /24 that gives no ICMP echo reply in three attempts.\n"
                          "The PC's address is the one named with --local-address, else the setting localAddress,\n"
                          "else the first address of the PC's name that is neither loopback nor link-local, else\n"
                          "the first such address of a network interface that is up.\n"
                          "Exit status: 0 when an address was found, 1 when none was, 2 on an error.");
}

// QCommandLineParser names the program by its path; the operator typed "modflash free-address".
QString helpText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Replaces the application's first argument, wherever it appears in the help text, with the
    // command's own first argument.
    return parser.helpText().replace(QCoreApplication::arguments().constFirst(), arguments.constFirst());
}

void fail(const QString &text)
{
    QTextStream(stderr) << "modflash free-address: " << text << Qt::endl;
    // exit() only ends exec() once control is back in the event loop. Each caller returns right
    // after fail(), so nothing more is printed.
    QCoreApplication::exit(Failed);
}

struct Options
{
    QString localAddress;
    bool verbose = false;
};

// The options, or the exit status when there is nothing to run (help, or a usage error).
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption localAddress(QStringLiteral("local-address"),
                                          QStringLiteral("Take A as the PC's address (dotted IPv4, held by this PC)."),
                                          QStringLiteral("A"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every report of the probe."));
    parser.addOptions({localAddress, verbose});
    // parse(), unlike process(), neither prints nor exits, so errors are reported here. An empty
    // errorText() means parsing succeeded and a positional argument is the problem, so first() is
    // taken from a list that is not empty.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << "modflash free-address: "
                            << (parser.errorText().isEmpty()
                                    ? QStringLiteral("unexpected argument ") + parser.positionalArguments().first()
                                    : parser.errorText())
                            << "\n\n"
                            << helpText(parser, arguments);
        return Failed;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << helpText(parser, arguments);
        return Found;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
                            << '\n';
        return Found;
    }
    // The address is an empty string when --local-address was not given.
    return Options{parser.value(localAddress), parser.isSet(verbose)};
}

} // namespace

int runFreeAddress(const QStringList &arguments)
{
    const std::variant<Options, int> parsed = parse(arguments);
    // An int means there is nothing to run (help, version or a usage error). Its status is
    // returned without starting an event loop.
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const Options &options = std::get<Options>(parsed);

    // Every object lives in this frame until exec() returns, which is what lets the callbacks
    // below capture them by reference.
    QtClock clock;
    net::LocalIdentityRefresh identity(net::makeSystemLocalIdentity(), clock);
    identity.setOverride(net::LocalIdentityRefresh::configuredOverride(options.localAddress));
    net::TArPing probe(net::makeSystemIcmpEcho(), clock);
    net::FreeAddressSearch search(probe, clock);
    // The probe's reports go to standard error, so standard output keeps only the Name, Local IP
    // and Module IP lines.
    if (options.verbose) {
        QObject::connect(&probe, &net::TArPing::status, &probe,
                         [](const QString &report) { QTextStream(stderr) << report << Qt::endl; });
    }

    QTextStream out(stdout);
    // The two searches are chained: the identity lookup first, then the free address search on the
    // address it found. Each branch ends by calling QCoreApplication::exit with one of the Status
    // values.
    identity.RefreshLocalIdentity([&](const net::LocalIdentityResult &local) {
        out << "Name: " << local.hostName << Qt::endl;
        // The host name is printed even when no usable address was found.
        if (local.error)
            return fail(local.error->text());
        out << "Local IP: " << local.address << Qt::endl;
        search.FindFreeModuleAddress(local.address, [&](const net::FreeAddressSearch::Result &result) {
            if (result.error)
                return fail(result.error->text());
            if (!result.found) {
                QTextStream(stderr) << net::NetTexts::addressNotSet() << Qt::endl;
                return QCoreApplication::exit(NoneFree);
            }
            out << "Module IP: " << result.address << Qt::endl;
            QCoreApplication::exit(Found);
        });
    });
    return QCoreApplication::exec();
}

} // namespace cli
