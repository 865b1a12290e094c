// SPDX-License-Identifier: MIT
// modflash-module-sim: a simulated module for tests and the demo. Run it inside the module's
// network namespace; point modflash at the console link it makes.
#include "cli/StopSignals.h"
#include "tools/module-sim/ModuleSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated module: boot loader on a pseudo-terminal, "
                                                    "firmware download with a real TFTP client."));
    parser.addHelpOption();
    const auto option = [&](const char *name, const char *help, const char *value = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             value ? QString::fromLatin1(value) : QString());
        parser.addOption(o);
        return o;
    };
    const auto link = option("link", "Where the console device appears (a symbolic link).", "PATH");
    const auto firmware = option("firmware", "The file a download must match.", "FILE");
    const auto interface = option("interface", "Interface that gets the typed device address (/24).", "IF");
    const auto word = option("access-word", "The word that stops the autoboot (default kvrp).", "WORD");
    const auto modules = option("modules", "Updates to play, then exit (0: until stopped; default 1).", "N");
    const auto promptCase = option("case", "Prompts in mixed (default), lower or upper case.", "CASE");
    const auto deviceDefault = option("device-default", "Value shown after ==: for the device address.", "V");
    const auto serverDefault = option("server-default", "Value shown after ==: for the server address.", "V");
    const auto errChoose = option("err-choose", "The menu answers ERR CHOOSE instead of asking.");
    const auto oddChunks = option("odd-chunks", "Print in odd small chunks.");
    const auto slow = option("slow", "Pause before each printed byte.", "MS");
    const auto vt100 = option("vt100", "Escape sequences in the boot noise.");
    const auto zero = option("zero-byte", "A zero byte in the boot noise.");
    const auto silent = option("silent", "Print nothing at all.");
    const auto noMenu = option("no-menu", "Never show the menu.");
    const auto stall = option("stall-download", "Ask for the file, then never fetch it.");
    const auto client = option("client", "TFTP client: curl (default) or tftp-hpa.", "NAME");
    const auto delay = option("next-module-delay", "Pause before the next module powers on.", "MS");
    const auto typedLog = option("typed-log", "Append every typed byte to FILE.", "FILE");
    const auto scalerSilent = option("scaler-silent", "Scaler inputs that never answer, e.g. 2,4.", "LIST");
    parser.process(app);

    ModuleSim::Options o;
    o.link = parser.value(link);
    o.firmware = parser.value(firmware);
    o.interface = parser.value(interface);
    if (parser.isSet(word))
        o.accessWord = parser.value(word).toLatin1();
    if (parser.isSet(modules))
        o.modules = parser.value(modules).toInt();
    const QString caseName = parser.value(promptCase);
    o.promptCase = caseName == QLatin1String("lower")   ? ModuleSim::Case::Lower
                   : caseName == QLatin1String("upper") ? ModuleSim::Case::Upper
                                                        : ModuleSim::Case::Mixed;
    o.deviceDefault = parser.value(deviceDefault).toLatin1();
    o.serverDefault = parser.value(serverDefault).toLatin1();
    o.errChoose = parser.isSet(errChoose);
    o.oddChunks = parser.isSet(oddChunks);
    o.slowMs = parser.value(slow).toInt();
    o.vt100 = parser.isSet(vt100);
    o.zeroByte = parser.isSet(zero);
    o.silent = parser.isSet(silent);
    o.noMenu = parser.isSet(noMenu);
    o.stallDownload = parser.isSet(stall);
    o.client = parser.value(client) == QLatin1String("tftp-hpa") ? ModuleSim::Client::TftpHpa : ModuleSim::Client::Curl;
    if (parser.isSet(delay))
        o.nextModuleDelayMs = parser.value(delay).toInt();
    o.typedLog = parser.value(typedLog);
    const QStringList silentInputs = parser.value(scalerSilent).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &input : silentInputs) {
        bool ok = false;
        const int n = input.trimmed().toInt(&ok);
        if (!ok || n < 1 || n > 4) {
            fprintf(stderr, "modflash-module-sim: --scaler-silent takes inputs 1 to 4, not \"%s\"\n", qPrintable(input));
            return 2;
        }
        o.scalerSilent.append(n);
    }
    if (o.link.isEmpty() || o.firmware.isEmpty()) {
        fprintf(stderr, "modflash-module-sim: --link and --firmware are required\n");
        return 2;
    }

    ModuleSim sim(o);
    // Stopping by signal removes the console link on the way out.
    StopSignals stopSignals([&] { QCoreApplication::exit(sim.failures() ? 1 : 0); });
    QObject::connect(&sim, &ModuleSim::done, &app, [&] { QCoreApplication::exit(sim.failures() ? 1 : 0); });
    QString error;
    if (!sim.start(&error)) {
        fprintf(stderr, "modflash-module-sim: %s\n", qPrintable(error));
        return 2;
    }
    return QCoreApplication::exec();
}
