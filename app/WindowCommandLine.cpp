// SPDX-License-Identifier: MIT
#include "app/WindowCommandLine.h"

#include "base/Version.h"
#include "cli/CommandLine.h"
#include "workflow/Stations.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

// Each argument is decoded from the local 8-bit encoding and kept in order, argv[0] included,
// because QCommandLineParser::parse() treats the first entry as the program's name.
QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Called both by answerWithoutWindow() and by process(), so the name and version are set on
// whichever path runs, before helpText() or the version line reads them.
void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("modflash"));
    QCoreApplication::setOrganizationName(QStringLiteral("modflash"));
    QCoreApplication::setApplicationVersion(modflash::version());
}

} // namespace

// Each option can carry two names, as -h and --help do. The %1 in --port's help becomes
// Stations::maxStations. --port and --firmware are accepted by the parser on their own, and only
// refusal() ties them to --stations.
WindowCommandLine::WindowCommandLine()
    : m_help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and quit.")),
      m_version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                QStringLiteral("Show the version and quit.")),
      m_serialPort(QStringLiteral("serial-port"),
                   QStringLiteral("Also list the serial device at PATH (repeatable), e.g. a pseudo-terminal."),
                   QStringLiteral("PATH")),
      m_localAddress(QStringLiteral("local-address"),
                     QStringLiteral("The PC's address to serve the firmware from, for a PC with several network "
                                    "cards."),
                     QStringLiteral("A")),
      m_screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window to FILE and quit."),
                   QStringLiteral("FILE")),
      m_stations(QStringLiteral("stations"),
                 QStringLiteral("Open the stations window instead: several modules updated at once, one station "
                                "per --port.")),
      m_port(QStringLiteral("port"),
             QStringLiteral("With --stations: a station on the serial console DEV; repeat it for each station (at "
                            "most %1).")
                 .arg(Stations::maxStations),
             QStringLiteral("DEV")),
      m_firmware(QStringLiteral("firmware"), QStringLiteral("With --stations: the firmware file to start with."),
                 QStringLiteral("FILE"))
{
    m_parser.setApplicationDescription(
        QStringLiteral("Firmware update for TCP/IP modules. Without a command, modflash opens its window;\n"
                       "a command runs without one (modflash COMMAND --help tells its options)."));
    m_parser.addOptions(
        {m_help, m_version, m_serialPort, m_localAddress, m_screenshot, m_stations, m_port, m_firmware});
}

QString WindowCommandLine::helpText() const
{
    // Qt's first line names the program as it was started (a path); the help names it as it is
    // installed, and puts the commands beside it.
    QString text = m_parser.helpText();
    const QString program = QCoreApplication::applicationName();
    // Everything before the first newline is swapped for three usage lines, so a start as
    // /usr/bin/modflash shows "Usage: modflash [options]".
    text.replace(0, text.indexOf(u'\n'),
                 QStringLiteral("Usage: %1 [options]\n"
                                "       %1 --stations --port DEV [--port DEV ...] [--firmware FILE] [options]\n"
                                "       %1 COMMAND [options]")
                     .arg(program));
    return text + QStringLiteral("\nCommands:\n") + cli::commandList();
}

bool WindowCommandLine::haveDisplay(const QStringList &arguments)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // On Unix other than macOS, a -platform or -display argument counts as a display even with no
    // environment variable set. On other systems a display is always assumed.
    if (arguments.contains(QStringLiteral("-platform")) || arguments.contains(QStringLiteral("-display")))
        return true;
    // Any one of these set and non-empty is enough; for example QT_QPA_PLATFORM=offscreen lets the
    // window run with no display server.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
#else
    Q_UNUSED(arguments);
    return true;
#endif
}

std::optional<int> WindowCommandLine::answerWithoutWindow(int argc, char **argv)
{
    const QStringList arguments = argumentList(argc, argv);
    // Parsed without the window's own options (-platform and the like), which it takes later:
    // an option unknown here is only an error once the window's application has had its say.
    const bool parsed = m_parser.parse(arguments);
    const bool wantsHelp = m_parser.isSet(m_help);
    const bool wantsVersion = m_parser.isSet(m_version);
    const bool display = haveDisplay(arguments);
    // Options that cannot open a window are refused here, display or not; an option unknown here
    // may be the window's own, so only a parse without one is looked at.
    const bool refused = parsed && refusal(parsedOptions()).has_value();
    // The usual case: no help, no version, nothing refused and a display at hand. The caller then
    // builds the window's application itself.
    if (!wantsHelp && !wantsVersion && !refused && display)
        return std::nullopt;

    // The headless application is given only argv[0] (argc 1), so Qt neither takes nor rejects the
    // user's options. It exists so that the application name and version can be set and read.
    int headlessArgc = 1;
    QCoreApplication headless(headlessArgc, argv);
    nameTheProgram();
    // The order decides what wins: help, then version, then a parse error, then a refusal, then
    // the missing display. For example, "--help --port X" prints the help and returns 0.
    if (wantsHelp) {
        QTextStream(stdout) << helpText();
        return 0;
    }
    if (wantsVersion) {
        QTextStream(stdout) << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
                            << '\n';
        return 0;
    }
    QTextStream err(stderr);
    // Usage errors return 2 and a missing display returns 1, so scripts can tell them apart.
    if (!parsed) {
        err << QCoreApplication::applicationName() << ": " << m_parser.errorText() << '\n';
        return 2;
    }
    if (const std::optional<QString> why = refusal(parsedOptions())) {
        err << QCoreApplication::applicationName() << ": " << *why << '\n';
        return 2;
    }
    err << "modflash: no display to open the window on; use a command instead (" << cli::commandNames().join(u", ")
        << "; modflash --help), or `make run`, which starts a virtual display.\n";
    return 1;
}

WindowOptions WindowCommandLine::process(const QCoreApplication &app)
{
    nameTheProgram();
    // The arguments are parsed again, this time from the application, which has already removed
    // the options Qt takes for itself.
    m_parser.process(app);
    return parsedOptions();
}

WindowOptions WindowCommandLine::parsedOptions() const
{
    WindowOptions options;
    // values() keeps every repetition of a repeatable option, while value() gives the last one
    // given.
    options.serialPorts = m_parser.values(m_serialPort);
    options.localAddress = m_parser.value(m_localAddress);
    options.screenshot = m_parser.value(m_screenshot);
    options.stations = m_parser.isSet(m_stations);
    options.ports = m_parser.values(m_port);
    options.firmware = m_parser.value(m_firmware);
    return options;
}

std::optional<QString> WindowCommandLine::refusal(const WindowOptions &options)
{
    // Without --stations, giving either --port or --firmware is refused.
    if (!options.stations) {
        if (!options.ports.isEmpty() || !options.firmware.isEmpty())
            return QStringLiteral("--port and --firmware belong to the stations window: add --stations.");
        return std::nullopt;
    }
    // contains(QString()) catches an empty value, as in "--port=".
    if (options.ports.isEmpty() || options.ports.contains(QString()))
        return QStringLiteral("--stations needs a serial port for each station: --port DEV, once per station.");
    if (options.ports.size() > Stations::maxStations)
        return QStringLiteral("at most %1 ports at once, not %2: the file server serves %1 downloads at a time.")
            .arg(Stations::maxStations)
            .arg(options.ports.size());
    // The duplicates are removed from a copy, because options is const. The count removed is what
    // matters: naming /dev/ttyUSB0 twice removes 1, so the options are refused.
    if (QStringList(options.ports).removeDuplicates() > 0)
        return QStringLiteral("each port may be named once: a port has one module.");
    return std::nullopt;
}
