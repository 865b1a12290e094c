// SPDX-License-Identifier: MIT
// Benchmark: the CPU the process spends while ConsoleChannel::SendSlowly types a long text into
// a real pseudo-terminal at the loader's pace, against an idle period of the same length with
// the port open. Prints the shares of one core; it is a measurement, so it always exits 0.
#include "base/QtClock.h"
#include "platform/SerialPort.h"
#include "tools/pty/Pty.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace {

struct CpuSample
{
    qint64 wallNs = 0;
    qint64 userUs = 0;
    qint64 systemUs = 0;
};

qint64 microseconds(const timeval &t)
{
    return qint64(t.tv_sec) * 1000000 + t.tv_usec;
}

CpuSample sample(const QElapsedTimer &clock)
{
    rusage usage{};
    // The whole process, every thread: whatever Qt or the port does behind the channel counts.
    getrusage(RUSAGE_SELF, &usage);
    return {clock.nsecsElapsed(), microseconds(usage.ru_utime), microseconds(usage.ru_stime)};
}

struct Period
{
    double seconds = 0;
    double userMs = 0;
    double systemMs = 0;
    double percentOfCore() const { return seconds > 0 ? (userMs + systemMs) / 10.0 / seconds : 0; }
};

Period between(const CpuSample &from, const CpuSample &to)
{
    return {double(to.wallNs - from.wallNs) / 1e9, double(to.userUs - from.userUs) / 1e3,
            double(to.systemUs - from.systemUs) / 1e3};
}

// A line as an operator would type it at the loader, long enough that the typing lasts many
// seconds; the carriage return ends it as the Enter key would.
QByteArray textOfLength(int chars)
{
    static const QByteArray pattern = QByteArrayLiteral(
        "setenv bootargs console=ttyS1,57600 ip=192.168.1.23:192.168.1.1::255.255.255.0 rw ");
    QByteArray text;
    while (text.size() < chars - 1)
        text.append(pattern);
    text.truncate(chars - 1);
    text.append('\r');
    return text;
}

void printPeriod(const char *label, const Period &p, const QByteArray &what)
{
    std::printf("%s %.3f %% of one core over %.1f s (%s; user %.1f ms, system %.1f ms)\n", label, p.percentOfCore(),
                p.seconds, what.constData(), p.userMs, p.systemMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_console_typing_cpu"));
    // A pseudo-terminal has no modem lines, and the port says so at debug level: noise here.
    QLoggingCategory::setFilterRules(QStringLiteral("modflash.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("CPU use of typing a long text at the loader's pace, and of the same time idle."));
    parser.addHelpOption();
    const QCommandLineOption charsOption(QStringLiteral("chars"),
                                         QStringLiteral("Characters to type, carriage return included (default 80)."),
                                         QStringLiteral("N"), QStringLiteral("80"));
    parser.addOption(charsOption);
    parser.process(app);
    bool charsOk = false;
    const int chars = std::clamp(parser.value(charsOption).toInt(&charsOk), 1, 2000);
    const QByteArray text = textOfLength(charsOk ? chars : 80);

    Pty pty;
    if (!pty.isValid()) {
        std::printf("typing: not measured: no pseudo-terminal could be made\n");
        return 0;
    }
    SerialPort port;
    port.setPort(pty.portName());
    QString openError;
    if (!port.open(&openError)) {
        std::printf("typing: not measured: opening %s failed: %s\n", qPrintable(pty.portName()), qPrintable(openError));
        return 0;
    }
    RunFlag run;
    run.setInProgress(true);
    QtClock timers;
    ConsoleChannel channel(port, run, timers);

    const auto slice = channel.timing().slice;
    const auto perByte = slice * ConsoleChannel::slicesAfterByte;
    const auto expected = perByte * text.size() + slice * ConsoleChannel::slicesAfterText;
    std::printf("console typing: %lld characters into %s, %lld ms a byte, about %.1f s\n",
                static_cast<long long>(text.size()), qPrintable(pty.portName()),
                static_cast<long long>(perByte.count()), double(expected.count()) / 1000.0);
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    CpuSample typingStart;
    Period typing;
    std::optional<QString> typingError;
    qsizetype bytesAtEnd = 0;

    const auto idlePhase = [&] {
        // The same length of time with the port open and nothing to type: what the channel
        // costs on top of an event loop that merely waits.
        const CpuSample idleStart = sample(clock);
        const auto idleMs = std::chrono::milliseconds(qint64(typing.seconds * 1000.0 + 0.5));
        QTimer::singleShot(idleMs, Qt::PreciseTimer, &app, [&, idleStart] {
            const Period idle = between(idleStart, sample(clock));

            const auto &bytes = pty.receivedBytes();
            QByteArray pacing = QByteArrayLiteral("no pacing measured");
            if (bytes.size() > 1) {
                qint64 shortest = bytes.at(1).atMs - bytes.at(0).atMs;
                qint64 longest = shortest;
                for (qsizetype i = 2; i < bytes.size(); ++i) {
                    const qint64 gap = bytes.at(i).atMs - bytes.at(i - 1).atMs;
                    shortest = std::min(shortest, gap);
                    longest = std::max(longest, gap);
                }
                const double mean = double(bytes.last().atMs - bytes.first().atMs) / double(bytes.size() - 1);
                pacing = QByteArray("bytes arrived every ") + QByteArray::number(mean, 'f', 1) + " ms on average ("
                         + QByteArray::number(shortest) + " to " + QByteArray::number(longest) + " ms)";
            }
            std::printf("%s\n", pacing.constData());
            if (typingError)
                std::printf("note: the typing ended with a write error: %s\n", qPrintable(*typingError));
            if (bytesAtEnd != text.size() || pty.received() != text)
                std::printf("note: %lld of %lld bytes arrived, or not as typed\n", static_cast<long long>(bytesAtEnd),
                            static_cast<long long>(text.size()));
            printPeriod("typing:", typing,
                        QByteArray::number(bytesAtEnd) + " bytes; includes reading them at the other end");
            printPeriod("idle:  ", idle, QByteArrayLiteral("port open, nothing typed"));
            QCoreApplication::quit();
        });
    };

    // A moment for the opening to settle, so its work is not charged to the typing.
    QTimer::singleShot(std::chrono::seconds(1), Qt::PreciseTimer, &app, [&] {
        typingStart = sample(clock);
        channel.SendSlowly(text, &app, [&](const std::optional<QString> &writeError) {
            typing = between(typingStart, sample(clock));
            typingError = writeError;
            bytesAtEnd = pty.receivedBytes().size();
            idlePhase();
        });
    });

    QCoreApplication::exec();
    return 0;
}
