// SPDX-License-Identifier: MIT
// Benchmark: a module that prints without pause, for minutes, into the console channel while the
// boot-menu dialogue waits in its first stage (typing the access word over and over, looking
// for the menu) and the window's terminal view shows every chunk. Every period it prints the
// bytes received, the capture's size, the process's resident memory and the longest stall of
// the event loop (how late a 10 ms timer fired). A measurement: it always exits 0.
//
//   bench_console_flood [--seconds N] [--rate BYTES_PER_SECOND | --flat-out]
//
// By default the module prints at the serial line's own rate (57600 baud, 8N1: 5760 bytes a
// second), as a real module can; --flat-out prints as fast as the program reads it.
#include "base/QtClock.h"
#include "controls/TerminalView.h"
#include "platform/SerialPort.h"
#include "tools/pty/Pty.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// What a chatty module prints: text, colour escapes, a cursor dance, a NUL now and then.
QByteArray chatter(int n)
{
    QByteArray line = "[" + QByteArray::number(n)
                      + "] eth0: link up, 100 Mbps full duplex; "
                        "\x1b[1;32mOK\x1b[0m checking flash sector "
                      + QByteArray::number(n % 4096) + " ... ";
    if (n % 7 == 0)
        line += "\x1b[2K\x1b[1G";
    if (n % 13 == 0)
        line += QByteArray(1, '\0');
    return line + "\r\n";
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("modflash.*.debug=false"));
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("How long."), QStringLiteral("N"),
                                           QStringLiteral("180"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Bytes a second."), QStringLiteral("B"),
                                        QStringLiteral("5760"));
    const QCommandLineOption flatOutOption(QStringLiteral("flat-out"), QStringLiteral("As fast as it goes."));
    parser.addOptions({secondsOption, rateOption, flatOutOption});
    parser.addHelpOption();
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const bool flatOut = parser.isSet(flatOutOption);
    const qint64 rate = parser.value(rateOption).toLongLong();

    QtClock clock;
    Pty module;
    SerialPort port;
    port.setPort(module.portName());
    QString error;
    if (!port.open(&error)) {
        std::fprintf(stderr, "bench: cannot open the pseudo-terminal: %s\n", qPrintable(error));
        return 0;
    }
    RunFlag run;
    run.setInProgress(true);
    ConsoleChannel channel(port, run, clock);
    BootMenuDialogue dialogue(channel, run, clock);
    TerminalView view;
    view.resize(800, 400);
    view.show();
    QObject::connect(&channel, &ConsoleChannel::received, &view, &TerminalView::write);
    qint64 received = 0;
    QObject::connect(&port, &SerialPort::received, &port, [&](const QByteArray &chunk) { received += chunk.size(); });
    dialogue.RunBootMenuDialogue({"ACCESS", "192.168.1.50", "192.168.1.1", "fw.bin", -1});

    // The module: a chunk every 10 ms at the rate, or as much as the device takes.
    qint64 printed = 0;
    int lineNumber = 0;
    QByteArray backlog;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer printer;
    printer.setInterval(flatOut ? 0 : 10);
    QObject::connect(&printer, &QTimer::timeout, [&] {
        // Flat out, at most 2 KiB are on their way: the module and the program share this thread,
        // and a write into a full pseudo-terminal would wait for a read that cannot come.
        const qint64 due = flatOut ? received + 2048 : rate * elapsed.elapsed() / 1000;
        while (printed + backlog.size() < due)
            backlog += chatter(++lineNumber);
        const qint64 count = std::min<qint64>(due - printed, backlog.size());
        module.send(backlog.left(count));
        backlog.remove(0, count);
        printed += count;
    });
    printer.start();

    // The event loop's stall: how late a 10 ms timer comes.
    qint64 worstLateMs = 0;
    qint64 periodWorstMs = 0;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 late = sinceBeat.restart() - 10;
        periodWorstMs = std::max(periodWorstMs, late);
        worstLateMs = std::max(worstLateMs, late);
    });
    beat.start();

    const long startKiB = residentKiB();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("console flood, %s, %d s; dialogue in stage %d\n",
                flatOut ? "flat out" : qPrintable(QStringLiteral("%1 bytes/s").arg(rate)), seconds, dialogue.Stage());
    std::printf("%8s %14s %14s %10s %12s\n", "seconds", "bytes in", "capture bytes", "RSS KiB", "stall ms");
    std::printf("%8d %14lld %14lld %10ld %12s\n", 0, 0LL, 0LL, startKiB, "-");
    QTimer report;
    const int every = std::max(1, seconds / 12);
    report.setInterval(every * 1000);
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("%8lld %14lld %14lld %10ld %12lld\n", elapsed.elapsed() / 1000, static_cast<long long>(received),
                    static_cast<long long>(channel.capture().text().size()), residentKiB(),
                    static_cast<long long>(periodWorstMs));
        std::fflush(stdout);
        periodWorstMs = 0;
        if (elapsed.elapsed() >= seconds * 1000LL)
            app.quit();
    });
    report.start();
    app.exec();
    std::printf("worst stall %lld ms; %.1f MiB in, capture %.1f MiB, RSS %ld -> %ld KiB; still in stage %d\n",
                static_cast<long long>(worstLateMs), double(received) / 1048576.0,
                double(channel.capture().text().size()) / 1048576.0, startKiB, residentKiB(), dialogue.Stage());
    return 0;
}
