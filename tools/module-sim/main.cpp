// SPDX-License-Identifier: MIT
// modflash-module-sim: a simulated module for tests and the demo. Run it inside the module's
// network namespace; point modflash at the console link it makes.
#include "base/Version.h"
#include "cli/StopSignals.h"
#include "tools/module-sim/ModuleSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// A comma-separated list of whole numbers from `low` to `high`, or nothing when one is not.
std::optional<QList<int>> numbers(const QStringList &values, int low, int high)
{
    // The list collects items from every value, so a repeated option adds to it: values {"2,3",
    // "5"} give [2, 3, 5]. No values at all give an empty list rather than nothing, which the
    // caller reads as "all modules". Duplicates are kept.
    QList<int> out;
    for (const QString &value : values) {
        // Empty items are skipped and each item is trimmed, so "2,,3," and " 2, 3" both pass as
        // [2, 3].
        for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int n = item.trimmed().toInt(&ok);
            // One bad item rejects the whole list, so a caller never gets part of it.
            if (!ok || n < low || n > high)
                return std::nullopt;
            out.append(n);
        }
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modflash-module-sim"));
    QCoreApplication::setApplicationVersion(modflash::version());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated module: boot loader on a pseudo-terminal, "
                                                    "firmware download with a real TFTP client."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Without a value name the option is a plain flag. The option is registered and a copy is
    // returned for the later isSet and value calls.
    const auto option = [&](const char *name, const char *help, const char *value = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             value ? QString::fromLatin1(value) : QString());
        parser.addOption(o);
        return o;
    };
    const auto link = option("link", "Where the console device appears (a symbolic link).", "PATH");
    const auto name = option("name", "Name this module in the lines it reports, to tell several apart.", "NAME");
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
    const auto printedLog = option("printed-log", "Append every byte printed on the console to FILE.", "FILE");
    const auto scalerSilent = option("scaler-silent", "Scaler inputs that never answer, e.g. 2,4.", "LIST");
    const auto failModule = option(
        "fail-module",
        "The modules (numbered from 1, e.g. 2 or 2,3; repeatable) that play the failures "
        "below; default all. A failure played as asked does not make the exit code non-zero.",
        "K");
    const auto mangleName = option("mangle-name",
                                   "Ask the server for the typed file name with its last character changed: the "
                                   "download fails with file not found, and the loader prints TFTP error: 'File not "
                                   "found' (1) and Not retrying...");
    const auto shortDownload = option("short-download",
                                      "After a whole download, print Bytes transferred = N (hex) with this N, as a "
                                      "loader whose image was cut; the boot goes on as usual.",
                                      "N");
    const auto tftpError = option("tftp-error",
                                  "After the file name, print TFTP error: 'Access violation' (2) and Not retrying... "
                                  "without downloading.");
    const auto hangAfter = option(
        "hang-after-stage",
        "Stop answering once the answer of this stage (1 access word, 2 menu entry, "
        "3 confirmation, 4 device address, 5 server address, 6 file name) is typed: print "
        "nothing more, ignore whatever is typed. The hung module never ends, so neither does the "
        "simulator until it is stopped.",
        "S");
    // Handles --help and --version. An unknown option ends the program here, before any value is
    // read.
    parser.process(app);

    ModuleSim::Options o;
    o.link = parser.value(link);
    o.name = parser.value(name);
    o.firmware = parser.value(firmware);
    o.interface = parser.value(interface);
    // The access word is replaced only when the option is given, so "kvrp" from Options stays
    // otherwise.
    if (parser.isSet(word))
        o.accessWord = parser.value(word).toLatin1();
    // A value that is not a number reads as 0, which means "play until stopped".
    if (parser.isSet(modules))
        o.modules = parser.value(modules).toInt();
    // A missing or unknown case name falls back to mixed case without an error.
    const QString caseName = parser.value(promptCase);
    o.promptCase = caseName == QLatin1String("lower")   ? ModuleSim::Case::Lower
                   : caseName == QLatin1String("upper") ? ModuleSim::Case::Upper
                                                        : ModuleSim::Case::Mixed;
    o.deviceDefault = parser.value(deviceDefault).toLatin1();
    o.serverDefault = parser.value(serverDefault).toLatin1();
    o.errChoose = parser.isSet(errChoose);
    o.oddChunks = parser.isSet(oddChunks);
    // An unset or non-numeric value gives 0, which means no pause.
    o.slowMs = parser.value(slow).toInt();
    o.vt100 = parser.isSet(vt100);
    o.zeroByte = parser.isSet(zero);
    o.silent = parser.isSet(silent);
    o.noMenu = parser.isSet(noMenu);
    o.stallDownload = parser.isSet(stall);
    // Any name but "tftp-hpa", a misspelling included, selects curl.
    o.client = parser.value(client) == QLatin1String("tftp-hpa") ? ModuleSim::Client::TftpHpa : ModuleSim::Client::Curl;
    if (parser.isSet(delay))
        o.nextModuleDelayMs = parser.value(delay).toInt();
    o.typedLog = parser.value(typedLog);
    o.printedLog = parser.value(printedLog);
    // An empty or absent value gives no silent inputs. Each item must be 1 to 4, else the program
    // exits with 2: "2,4" gives [2, 4], and "5" is refused.
    const QStringList silentInputs = parser.value(scalerSilent).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &input : silentInputs) {
        bool ok = false;
        const int n = input.trimmed().toInt(&ok);
        if (!ok || n < 1 || n > 4) {
            fprintf(stderr, "modflash-module-sim: --scaler-silent takes inputs 1 to 4, not \"%s\"\n",
                    qPrintable(input));
            return 2;
        }
        o.scalerSilent.append(n);
    }
    // The upper bound is left open here because the real limit is --modules, which was read above.
    const auto failing = numbers(parser.values(failModule), 1, std::numeric_limits<int>::max());
    // With --modules 0 the simulator plays until stopped, so any module number is allowed.
    // Otherwise each one must exist: --modules 2 --fail-module 3 is refused.
    if (!failing
        || (o.modules > 0 && std::any_of(failing->begin(), failing->end(), [&](int k) { return k > o.modules; }))) {
        fprintf(stderr, "modflash-module-sim: --fail-module takes modules 1 to --modules, not \"%s\"\n",
                qPrintable(parser.values(failModule).join(QLatin1Char(','))));
        return 2;
    }
    o.failModules = *failing;
    o.mangleName = parser.isSet(mangleName);
    o.tftpError = parser.isSet(tftpError);
    if (parser.isSet(shortDownload)) {
        bool ok = false;
        // Zero is accepted and reports an empty transfer. A negative or non-numeric count is
        // refused.
        o.shortDownload = parser.value(shortDownload).toLongLong(&ok);
        if (!ok || o.shortDownload < 0) {
            fprintf(stderr, "modflash-module-sim: --short-download takes a byte count, not \"%s\"\n",
                    qPrintable(parser.value(shortDownload)));
            return 2;
        }
    }
    if (parser.isSet(hangAfter)) {
        // The single value is wrapped in a list so that numbers() does the range check. "2,3"
        // yields two numbers and is refused by the size test, and so is an empty value, which
        // yields none.
        const auto stage = numbers({parser.value(hangAfter)}, 1, ModuleSim::lastAnsweredStage);
        if (!stage || stage->size() != 1) {
            fprintf(stderr, "modflash-module-sim: --hang-after-stage takes a stage from 1 to %d, not \"%s\"\n",
                    ModuleSim::lastAnsweredStage, qPrintable(parser.value(hangAfter)));
            return 2;
        }
        o.hangAfterStage = stage->first();
    }
    // This check comes after the others, so a malformed option is reported before missing required
    // ones.
    if (o.link.isEmpty() || o.firmware.isEmpty()) {
        fprintf(stderr, "modflash-module-sim: --link and --firmware are required\n");
        return 2;
    }

    ModuleSim sim(o);
    // Stopping by signal removes the console link on the way out.
    StopSignals stopSignals([&] { QCoreApplication::exit(sim.failures() ? 1 : 0); });
    QObject::connect(&sim, &ModuleSim::done, &app, [&] { QCoreApplication::exit(sim.failures() ? 1 : 0); });
    QString error;
    // A failed start exits with 2, the same code as bad arguments, before the event loop runs.
    if (!sim.start(&error)) {
        fprintf(stderr, "modflash-module-sim: %s\n", qPrintable(error));
        return 2;
    }
    // Returns the code that one of the two exit calls above passed.
    return QCoreApplication::exec();
}
