// SPDX-License-Identifier: MIT
// Program entry: the window by default, or a subcommand without one.
#include "app/TForm1.h"
#include "base/Version.h"
#include "cli/CommandLine.h"
#include "controls/WidgetMessageBoxes.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "platform/SerialPortList.h"
#include "platform/ToolSettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QTimer>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = cli::runSubcommand(argc, argv))
        return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("modflash"));
    QApplication::setOrganizationName(QStringLiteral("modflash"));
    QApplication::setApplicationVersion(modflash::version());
    // The window's fonts as operators know them, or their metric twins where they are missing.
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Firmware update for TCP/IP modules."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serialPortOption(
        QStringLiteral("serial-port"),
        QStringLiteral("Also list the serial device at PATH (repeatable), e.g. a pseudo-terminal."),
        QStringLiteral("PATH"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("Save a picture of the window to FILE and quit."),
                                              QStringLiteral("FILE"));
    const QCommandLineOption localAddressOption(
        QStringLiteral("local-address"),
        QStringLiteral("The PC's address to serve the firmware from, for a PC with several network cards."),
        QStringLiteral("A"));
    parser.addOption(serialPortOption);
    parser.addOption(localAddressOption);
    parser.addOption(screenshotOption);
    parser.process(app);

    // Device paths the operator configured once, in the settings file, and for this start.
    const QStringList serialPaths = parser.values(serialPortOption) + ToolSettings::serialPorts();

    auto boxes = std::make_unique<WidgetMessageBoxes>();
    WidgetMessageBoxes *boxesView = boxes.get();
    TForm1::Seams seams;
    seams.ports = makeSystemSerialPortList(serialPaths);
    seams.boxes = std::move(boxes);
    seams.echo = net::makeSystemIcmpEcho();
    seams.identity = net::makeSystemLocalIdentity();
    seams.localAddress = parser.value(localAddressOption);
    TForm1 form(std::move(seams));
    boxesView->setWindow(&form);
    form.show();

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        QTimer::singleShot(1000, &form, [&form, file] {
            const bool saved = form.grab().save(file);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
