// SPDX-License-Identifier: MIT
// bench_search_gap: how long the event loop goes without turning, and how much CPU the process
// takes, while the free address search walks its candidates at the real timings. It runs inside
// the PC namespace of a lab that run.sh makes, and refuses the machine's own namespace.
//   bench_search_gap LOCAL_ADDRESS
#include "base/QtClock.h"
#include "net/FreeAddressSearch.h"
#include "net/IcmpEcho.h"
#include "net/TArPing.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr int tickMs = 5;

struct Measured
{
    QString address;
    int candidates = 0;
    double seconds = 0;
    double longestBusyMs = 0;    // one stretch from waking up to waiting again
    double longestTickGapMs = 0; // between two ticks of a 5 ms timer
    double cpuPercent = 0;       // user + system time over wall time, of one core
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One search from start to end; with `watch`, the loop's stretches and a ticker are timed.
Measured search(const QString &local, bool watch)
{
    Measured measured;
    QtClock timers;
    net::TArPing probe(net::makeSystemIcmpEcho(), timers);
    net::FreeAddressSearch finder(probe, timers);
    QObject::connect(&finder, &net::FreeAddressSearch::probing, [&] { ++measured.candidates; });

    QElapsedTimer clock;
    qint64 awakeAt = -1, lastTick = -1;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    if (watch) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &ticker,
                         [&] { awakeAt = clock.nsecsElapsed(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &ticker, [&] {
            if (awakeAt >= 0)
                measured.longestBusyMs = std::max(measured.longestBusyMs, double(clock.nsecsElapsed() - awakeAt) / 1e6);
        });
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTick >= 0)
                measured.longestTickGapMs = std::max(measured.longestTickGapMs, double(now - lastTick) / 1e6);
            lastTick = now;
        });
        ticker.start(tickMs);
    }
    const double cpuBefore = cpuSeconds();
    clock.start();
    finder.FindFreeModuleAddress(local, [&](const net::FreeAddressSearch::Result &result) {
        measured.address = result.error ? result.error->text() : result.address;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    measured.seconds = double(clock.nsecsElapsed()) / 1e9;
    measured.cpuPercent = 100 * (cpuSeconds() - cpuBefore) / measured.seconds;
    return measured;
}

// True only inside one of the namespaces that the lab script names mfnet-*.
bool inLab()
{
    struct stat self = {};
    if (stat("/proc/self/ns/net", &self) != 0)
        return false;
    const QStringList labs = QDir(QStringLiteral("/run/netns")).entryList({QStringLiteral("mfnet-*")}, QDir::Files);
    for (const QString &name : labs) {
        struct stat lab = {};
        const QByteArray path = QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit();
        if (stat(path.constData(), &lab) == 0 && lab.st_ino == self.st_ino && lab.st_dev == self.st_dev)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 2) {
        out << "usage: bench_search_gap LOCAL_ADDRESS (inside a lab namespace; see run.sh)\n";
        return 2;
    }
    if (!inLab()) {
        out << "bench_search_gap: refusing to search outside a lab namespace (mfnet-*); see run.sh\n";
        return 2;
    }
    const QString local = QString::fromLocal8Bit(argv[1]);
    const Measured gap = search(local, true);
    const Measured cpu = search(local, false);
    out << "search: " << gap.candidates << " candidates, chose " << gap.address << " in "
        << QString::number(gap.seconds, 'f', 2) << " s\n"
        << "longest event-loop stretch: " << QString::number(gap.longestBusyMs, 'f', 3) << " ms (goal < 20)\n"
        << "longest gap between " << tickMs << " ms ticks: " << QString::number(gap.longestTickGapMs, 'f', 3)
        << " ms (goal < 20)\n"
        << "CPU during a search without the ticker: " << QString::number(cpu.cpuPercent, 'f', 3)
        << " % of one core over " << QString::number(cpu.seconds, 'f', 2) << " s (goal < 2)\n";
    return 0;
}
