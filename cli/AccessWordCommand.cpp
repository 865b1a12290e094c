// SPDX-License-Identifier: MIT
// `modflash access-word`: sets the boot loader's access word. The word is read from standard
// input (without echo on a terminal), never from the command line, where every user could see it.
#include "cli/Commands.h"
#include "platform/ToolSettings.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
QByteArray readWord()
{
    // A console's input without echo; redirected input (a file, a pipe) as it is.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool console = GetConsoleMode(input, &saved) != 0;
    if (console) {
        QTextStream(stderr) << "New access word: " << Qt::flush;
        SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    if (console) {
        SetConsoleMode(input, saved);
        QTextStream err(stderr);
        err << Qt::endl;
    }
    return read ? QByteArray(line).trimmed() : QByteArray();
}
#else
QByteArray readWord()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        QTextStream(stderr) << "New access word: " << Qt::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        QTextStream err(stderr);
        err << Qt::endl;
    }
    return read ? QByteArray(line).trimmed() : QByteArray();
}
#endif

} // namespace

int cli::runAccessWord(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Sets the word typed to stop the module's boot loader, read from standard input. It is kept in %1, "
            "readable by you alone.")
            .arg(ToolSettings::filePath()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(arguments);
    const QByteArray word = readWord();
    if (const auto error = ToolSettings::setAccessWord(word)) {
        QTextStream(stderr) << "modflash access-word: " << *error << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "access word saved" << Qt::endl;
    return 0;
}
