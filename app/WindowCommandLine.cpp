// SPDX-License-Identifier: MIT
#include "app/WindowCommandLine.h"

#include "base/Version.h"
#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("modflash"));
    QCoreApplication::setOrganizationName(QStringLiteral("modflash"));
    QCoreApplication::setApplicationVersion(modflash::version());
}

} // namespace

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
                   QStringLiteral("FILE"))
{
    m_parser.setApplicationDescription(
        QStringLiteral("Firmware update for TCP/IP modules. Without a command, modflash opens its window;\n"
                       "a command runs without one (modflash COMMAND --help tells its options)."));
    m_parser.addOptions({m_help, m_version, m_serialPort, m_localAddress, m_screenshot});
}

QString WindowCommandLine::helpText() const
{
    // Qt's first line names the program as it was started (a path); the help names it as it is
    // installed, and puts the commands beside it.
    QString text = m_parser.helpText();
    const QString program = QCoreApplication::applicationName();
    text.replace(0, text.indexOf(u'\n'),
                 QStringLiteral("Usage: %1 [options]\n       %1 COMMAND [options]").arg(program));
    return text + QStringLiteral("\nCommands:\n") + cli::commandList();
}

bool WindowCommandLine::haveDisplay(const QStringList &arguments)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (arguments.contains(QStringLiteral("-platform")) || arguments.contains(QStringLiteral("-display")))
        return true;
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
    if (!wantsHelp && !wantsVersion && display)
        return std::nullopt;

    int headlessArgc = 1;
    QCoreApplication headless(headlessArgc, argv);
    nameTheProgram();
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
    if (!parsed) {
        err << QCoreApplication::applicationName() << ": " << m_parser.errorText() << '\n';
        return 2;
    }
    err << "modflash: no display to open the window on; use a command instead (" << cli::commandNames().join(u", ")
        << "; modflash --help), or `make run`, which starts a virtual display.\n";
    return 1;
}

WindowOptions WindowCommandLine::process(const QCoreApplication &app)
{
    nameTheProgram();
    m_parser.process(app);
    WindowOptions options;
    options.serialPorts = m_parser.values(m_serialPort);
    options.localAddress = m_parser.value(m_localAddress);
    options.screenshot = m_parser.value(m_screenshot);
    return options;
}
