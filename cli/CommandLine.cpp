// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include "base/Version.h"
#include "cli/Commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cli {
namespace {

// One row of the command table: the name that argv[1] must match, the summary that commandList()
// prints, and the function that runSubcommand() calls.
struct Entry
{
    const char *name;
    const char *summary;
    Command run;
};

// One line per command.
const Entry commands[] = {
    {"check", "check this PC before the first module: port, network, rights, firmware", runCheck},
    {"update", "update modules through a serial console, without the window", runUpdate},
    {"serve", "serve a directory over TFTP", runServe},
    {"free-address", "show the address a module would get", runFreeAddress},
    {"access-word", "set the boot loader's access word (read from standard input)", runAccessWord},
    {"scaler", "the scaler service commands: versions, reset, adc N, update N", runScaler},
};

// Exact, case-sensitive linear search. It returns a pointer into the static table, which stays
// valid for the whole run, or nullptr when no name matches.
const Entry *find(const char *name)
{
    for (const Entry &entry : commands) {
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

} // namespace

QString commandList()
{
    // The longest name sets the column, so every summary starts at the same place. With
    // "free-address" (12 characters) the longest, each name is padded to 14, so "check" is
    // followed by nine spaces.
    qsizetype width = 0;
    for (const Entry &entry : commands)
        width = std::max(width, qsizetype(std::strlen(entry.name)));
    QString list;
    for (const Entry &entry : commands) {
        list += QStringLiteral("  ") + QString::fromLatin1(entry.name).leftJustified(width + 2)
                + QString::fromUtf8(entry.summary) + u'\n';
    }
    return list;
}

QStringList commandNames()
{
    QStringList names;
    for (const Entry &entry : commands)
        names.append(QString::fromLatin1(entry.name));
    return names;
}

// A first argument that starts with '-' (for example --help) is not a command, so it is left to
// the window's own parser.
std::optional<int> runSubcommand(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return std::nullopt;
    const Entry *entry = find(argv[1]);
    // The command's own arguments, led by "modflash <command>", which its help shows as usage.
    QByteArray program = "modflash " + QByteArray(argv[1]);
    // `program` must outlive commandArgv and the application, because both point into its buffer.
    // The trailing nullptr keeps argv's null-terminated form. For "modflash serve /srv" (argc 3)
    // this gives {"modflash serve", "/srv", nullptr} with commandArgc 2.
    std::vector<char *> commandArgv{program.data()};
    commandArgv.insert(commandArgv.end(), argv + 2, argv + argc);
    commandArgv.push_back(nullptr);
    int commandArgc = argc - 1;
    // Qt's own event loop rather than GLib's, unless the user chose: it does less per wake-up,
    // and a lock-step TFTP transfer wakes once per block (a fifth faster at 512-byte blocks).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // QCoreApplication keeps references to commandArgc and commandArgv, so both must stay alive as
    // long as `app`. Here they are locals of this same frame.
    QCoreApplication app(commandArgc, commandArgv.data());
    QCoreApplication::setApplicationName(QStringLiteral("modflash"));
    QCoreApplication::setOrganizationName(QStringLiteral("modflash"));
    QCoreApplication::setApplicationVersion(modflash::version());
    if (!entry) {
        QTextStream err(stderr);
        err << "modflash: unknown command '" << argv[1] << "'. Commands:\n";
        err << commandList();
        err << "Without a command, modflash opens its window.\n";
        return 2;
    }
    // These are commandArgv's strings: first "modflash <command>", then the command's own
    // arguments, which is the form Command expects.
    const QStringList arguments = QCoreApplication::arguments();
    return entry->run(arguments);
}

} // namespace cli
