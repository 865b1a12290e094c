// SPDX-License-Identifier: MIT
// `modflash scaler`: the scaler service commands without a window. It owns the seconds counter
// the window's timer would advance, prints each input's outcome as it becomes final and asks the
// confirmations on the terminal (ConsoleMessageBoxes) unless --yes answers them.
#include "base/QtClock.h"
#include "cli/Commands.h"
#include "cli/ConsoleMessageBoxes.h"
#include "cli/ConsoleSession.h"
#include "cli/StopSignals.h"
#include "platform/SerialPort.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"
#include "workflow/ScalerCommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <variant>

namespace {

struct Options
{
    ScalerCommands::Command command = ScalerCommands::Command::Versions;
    // Checked in parse() against ScalerCommands::inputs; it stays 0 for versions and reset.
    int input = 0; // 1 to 4 for adc and update
    QString port;
    bool assumeYes = false;
};

// The command's options, or the exit status of a refusal.
std::variant<Options, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The scaler service commands of the unit's four inputs, through the serial console DEV:\n"
                       "  versions   read the four scalers' firmware versions\n"
                       "  reset      reset all four scalers' settings\n"
                       "  adc N      automatic VGA ADC adjustment of input N (1 to 4)\n"
                       "  update N   update input N's scaler firmware from the USB disc"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("versions, reset, adc or update."),
                                 QStringLiteral("versions|reset|adc N|update N"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The unit's serial console."),
                                  QStringLiteral("DEV"));
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Answer the confirmation with Yes."));
    parser.addOptions({port, yes});
    // process() itself prints and exits for --help, --version and unknown options. The checks
    // below cover what it lets through.
    parser.process(arguments);

    QTextStream err(stderr);
    Options options;
    options.port = parser.value(port);
    options.assumeYes = parser.isSet(yes);
    const QStringList words = parser.positionalArguments();
    const QString name = words.value(0);
    // Sets how many positional words are allowed: one for versions and reset, two for adc and
    // update.
    const bool perInput = name == QLatin1String("adc") || name == QLatin1String("update");
    if (name == QLatin1String("versions"))
        options.command = ScalerCommands::Command::Versions;
    else if (name == QLatin1String("reset"))
        options.command = ScalerCommands::Command::Reset;
    else if (name == QLatin1String("adc"))
        options.command = ScalerCommands::Command::AdcAdjust;
    else if (name == QLatin1String("update"))
        options.command = ScalerCommands::Command::FirmwareUpdate;
    else {
        err << "modflash scaler: name a command: versions, reset, adc N or update N"
            << (name.isEmpty() ? QString() : QStringLiteral(" (not \"%1\")").arg(name)) << ".\n";
        return 2;
    }
    if (perInput) {
        bool ok = false;
        // A missing word gives an empty string, so toInt fails. For example, "adc x" fails the
        // conversion, and "adc 5" converts but is above the last input, so both are refused.
        options.input = words.value(1).toInt(&ok);
        if (!ok || options.input < 1 || options.input > ScalerCommands::inputs) {
            err << "modflash scaler " << name << ": the input N must be 1 to 4, not \"" << words.value(1) << "\".\n";
            return 2;
        }
    }
    // For example, "reset 2" has two words where one is allowed, so it is refused with: unexpected
    // argument "2".
    if (words.size() > (perInput ? 2 : 1)) {
        err << "modflash scaler: unexpected argument \"" << words.value(perInput ? 2 : 1) << "\".\n";
        return 2;
    }
    // Every refusal in parse() returns 2. Failures after parsing return 1 from runScaler.
    if (options.port.isEmpty()) {
        err << "modflash scaler: name the serial port (--port DEV).\n";
        return 2;
    }
    return options;
}

// Maps the chosen command to its ScalerCommands call; false means the command did not start. The
// return after the switch covers a value outside the enumeration.
bool start(ScalerCommands &commands, const Options &options)
{
    switch (options.command) {
    case ScalerCommands::Command::Versions:
        return commands.readVersions();
    case ScalerCommands::Command::Reset:
        return commands.resetSettings();
    case ScalerCommands::Command::AdcAdjust:
        return commands.adjustAdc(options.input);
    case ScalerCommands::Command::FirmwareUpdate:
        return commands.updateFirmware(options.input);
    }
    return false;
}

} // namespace

int cli::runScaler(const QStringList &arguments)
{
    const auto parsed = parse(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const Options &options = std::get<Options>(parsed);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // On failure, open() has already explained why on standard error.
    ConsoleSession session;
    if (!session.open(QStringLiteral("scaler"), options.port))
        return 1;
    QtClock &clock = session.clock;
    RunFlag &run = session.run;
    SerialPort &port = session.port;
    ConsoleChannel &channel = session.channel;
    ConsoleMessageBoxes boxes;
    boxes.setAssumeYes(options.assumeYes);

    qint32 ticks = 0;
    // ScalerCommands reads the seconds counter through the first function and resets it through
    // the second.
    ScalerCommands commands({channel, port, run, boxes, clock, {[&ticks] { return ticks; }, [&ticks] { ticks = 0; }}});
    QTimer secondTimer;
    secondTimer.setInterval(1000);
    // The counter is raised before ticksAdvanced() is called, so the command already sees the new
    // second.
    QObject::connect(&secondTimer, &QTimer::timeout, [&] {
        ++ticks;
        commands.ticksAdvanced();
    });
    secondTimer.start();

    // Records whether any input reached a known state. finished uses this to tell a run that was
    // never confirmed from one that failed.
    bool anyLabel = false;
    QObject::connect(&commands, &ScalerCommands::labelChanged,
                     [&](ScalerCommands::Command, int input, ScalerCommands::LabelState state, const QString &caption) {
                         // Unknown states are not printed, so only outcomes that are final show
                         // up.
                         if (state == ScalerCommands::LabelState::Unknown)
                             return;
                         anyLabel = true;
                         out << "input " << input << ": " << caption << Qt::endl;
                     });
    QObject::connect(&commands, &ScalerCommands::finished, [&](ScalerCommands::Command, bool allOk) {
        // A No leaves no label and no error behind; a refused write leaves its error box.
        if (!allOk && !anyLabel && boxes.errorCount() == 0)
            err << "modflash scaler: not confirmed; nothing was sent." << Qt::endl;
        // The exit status is 0 only when every input succeeded.
        QCoreApplication::exit(allOk ? 0 : 1);
    });
    // A first signal sets the closing flag, so the command winds down and reports finished. A
    // second signal while closing ends the loop at once with status 1.
    StopSignals stopSignals([&] {
        // As closing the window: the waits end early and the command finishes with what it has.
        if (run.closing())
            return QCoreApplication::exit(1);
        run.setClosing();
    });

    // When the command does not start, this returns before the event loop. The timer and
    // connections go with this frame.
    if (!start(commands, options)) {
        err << "modflash scaler: the command did not start." << Qt::endl;
        return 1;
    }
    return QCoreApplication::exec();
}
