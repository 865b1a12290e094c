// SPDX-License-Identifier: MIT
// Program entry: the window by default, or a subcommand without one.
#include "app/StationsWindow.h"
#include "app/TForm1.h"
#include "app/WindowCommandLine.h"
#include "cli/CommandLine.h"
#include "controls/WidgetMessageBoxes.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "platform/BenchAccess.h"
#include "platform/SerialPortList.h"
#include "platform/ToolSettings.h"

#include <QApplication>
#include <QFont>
#include <QTextStream>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <cstdlib>
#include <sys/auxv.h>
#endif

namespace {

// Installed, the program holds two capabilities its user does not (UDP port 69 and ICMP). A
// plug-in path from the environment would run the user's own code with them, so a program
// started with more rights than its user loads Qt's plug-ins from the system's folders only.
void keepPluginsToTheSystem()
{
#ifdef Q_OS_LINUX
    if (getauxval(AT_SECURE) != 0) {
        unsetenv("QT_PLUGIN_PATH");
        unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    }
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    keepPluginsToTheSystem();
    if (const std::optional<int> status = cli::runSubcommand(argc, argv))
        return *status;

    // Help, version, refused options and the want of a display are answered before the window's
    // application exists: it cannot start without a display.
    WindowCommandLine commandLine;
    if (const std::optional<int> status = commandLine.answerWithoutWindow(argc, argv))
        return *status;

    QApplication app(argc, argv);
    // The window's fonts as operators know them, or their metric twins where they are missing.
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));

    const WindowOptions options = commandLine.process(app);
    // Refused before the window's application existed, unless an option of Qt's came first.
    if (const std::optional<QString> refused = WindowCommandLine::refusal(options)) {
        QTextStream(stderr) << QCoreApplication::applicationName() << ": " << *refused << '\n';
        return 2;
    }

    auto boxes = std::make_unique<WidgetMessageBoxes>();
    WidgetMessageBoxes *boxesView = boxes.get();
    std::unique_ptr<QWidget> window;
    if (options.stations) {
        StationsWindow::Seams seams;
        seams.boxes = std::move(boxes);
        seams.echoes = [] { return net::makeSystemIcmpEcho(); };
        seams.identity = net::makeSystemLocalIdentity();
        seams.localAddress = options.localAddress;
        auto stations = std::make_unique<StationsWindow>(options.ports, std::move(seams));
        stations->setFirmware(options.firmware);
        window = std::move(stations);
    } else {
        // Device paths the operator configured once, in the settings file, and for this start.
        const QStringList serialPaths = options.serialPorts + ToolSettings::serialPorts();
        TForm1::Seams seams;
        seams.ports = makeSystemSerialPortList(serialPaths);
        seams.boxes = std::move(boxes);
        seams.echo = net::makeSystemIcmpEcho();
        seams.identity = net::makeSystemLocalIdentity();
        seams.access = makeSystemBenchAccess();
        seams.localAddress = options.localAddress;
        window = std::make_unique<TForm1>(std::move(seams));
    }
    boxesView->setWindow(window.get());
    window->show();

    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        QWidget *shown = window.get();
        QTimer::singleShot(1000, shown, [shown, file] {
            const bool saved = shown->grab().save(file);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
