// SPDX-License-Identifier: MIT
// WindowCommandLine: the options of the program without a command, which opens the window (or,
// with --stations, the stations window). The options and their help are defined here once;
// --help, --version, a refused option and the want of a display are answered before any window
// application exists, so they work over ssh and in scripts.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <optional>

class QCoreApplication;

struct WindowOptions
{
    QStringList serialPorts; // extra device paths to list, from --serial-port
    QString localAddress;
    QString screenshot;    // a file to save a picture of the window to, then quit
    bool stations = false; // the stations window in place of the main window
    QStringList ports;     // with `stations`: a station per port
    QString firmware;      // with `stations`: the firmware file to start with
};

class WindowCommandLine
{
public:
    WindowCommandLine();

    // Answers what needs no window: --help and --version (stdout, 0), options that do not go
    // together (one line on stderr, 2) and the lack of a display (one line on stderr, 1).
    // std::nullopt when the window should open.
    std::optional<int> answerWithoutWindow(int argc, char **argv);

    // The options once the window's application exists (it has taken its own, such as -platform);
    // a bad option ends the program with a message, as QCommandLineParser::process() does.
    WindowOptions process(const QCoreApplication &app);

    // The whole help: the options, then the commands that run without a window.
    QString helpText() const;

    // Why the options cannot open a window (--port without --stations, too many ports, a port
    // named twice); std::nullopt when they can.
    static std::optional<QString> refusal(const WindowOptions &options);

    // True when a window can be shown: a display is named, or another platform plugin is chosen.
    static bool haveDisplay(const QStringList &arguments);

private:
    WindowOptions parsedOptions() const;

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_serialPort;
    QCommandLineOption m_localAddress;
    QCommandLineOption m_screenshot;
    QCommandLineOption m_stations;
    QCommandLineOption m_port;
    QCommandLineOption m_firmware;
};
