// SPDX-License-Identifier: MIT
// WindowCommandLine: the options of the program without a command, which opens the window. The
// options and their help are defined here once; --help, --version and the want of a display are
// answered before any window application exists, so they work over ssh and in scripts.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <optional>

class QCoreApplication;

struct WindowOptions
{
    QStringList serialPorts; // extra device paths to list, from --serial-port
    QString localAddress;
    QString screenshot; // a file to save a picture of the window to, then quit
};

class WindowCommandLine
{
public:
    WindowCommandLine();

    // Answers what needs no window: --help and --version (stdout, 0), and the lack of a display
    // (one line on stderr, 1). std::nullopt when the window should open.
    std::optional<int> answerWithoutWindow(int argc, char **argv);

    // The options once the window's application exists (it has taken its own, such as -platform);
    // a bad option ends the program with a message, as QCommandLineParser::process() does.
    WindowOptions process(const QCoreApplication &app);

    // The whole help: the options, then the commands that run without a window.
    QString helpText() const;

    // True when a window can be shown: a display is named, or another platform plugin is chosen.
    static bool haveDisplay(const QStringList &arguments);

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_serialPort;
    QCommandLineOption m_localAddress;
    QCommandLineOption m_screenshot;
};
