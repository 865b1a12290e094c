// SPDX-License-Identifier: MIT
#include "E2eBench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

namespace e2e {

QString lab()
{
    // The value is empty when MODFLASH_LAB is unset.
    return qEnvironmentVariable("MODFLASH_LAB");
}

qint64 benchMs()
{
    // The function-local static is built once, on the first call, so every later call measures
    // from that moment on one clock.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // If the file cannot be opened the result is empty, the same as for an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Run::Stream::add(const QByteArray &chunk)
{
    // Empty reads are skipped, so each entry in chunkEnds marks real growth of `bytes`.
    if (chunk.isEmpty())
        return;
    bytes += chunk;
    // The stored offset is cumulative: chunks of 10 and then 5 bytes record ends at 10 and 15.
    chunkEnds.append({bytes.size(), benchMs()});
}

qint64 Run::Stream::arrivalOf(const QByteArray &text, int nth) const
{
    qsizetype at = -1;
    // Each search starts one byte past the last match, so overlapping matches count: "aa" occurs
    // in "aaa" at 0 and at 1.
    for (int n = 0; n < nth; ++n) {
        at = bytes.indexOf(text, at + 1);
        if (at < 0)
            return -1;
    }
    const qsizetype end = at + text.size();
    // The first chunk whose end reaches the match's last byte is the one that completed it. A
    // match ending at 12, with ends at 10 and 15, arrived with the second chunk.
    for (const auto &[chunkEnd, ms] : chunkEnds)
        if (chunkEnd >= end)
            return ms;
    return -1;
}

Run::Run(const QString &program, const QStringList &arguments, Channels channels)
{
    benchMs(); // the clock starts no later than the first program
    if (channels == Channels::Merged)
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The lambdas capture this; Run cannot be copied, and m_process is destroyed along with the
    // Run.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_out.add(m_process.readAllStandardOutput()); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_err.add(m_process.readAllStandardError()); });
    QObject::connect(&m_process, &QProcess::finished, [this] { m_exitedAt = benchMs(); });
    m_process.start(program, arguments);
}

// Terminate is tried first with 5 s to finish, then the process is killed, and a further wait of
// up to 2 s lets it be reaped.
Run::~Run()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool Run::waitFor(const QByteArray &text, int timeoutMs)
{
    // qWaitFor processes events while it polls, and those events run the readyRead lambdas that
    // grow m_out. It returns false on timeout.
    return QTest::qWaitFor([&] { return m_out.bytes.contains(text); }, timeoutMs);
}

bool Run::waitForError(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_err.bytes.contains(text); }, timeoutMs);
}

bool Run::waitForExit(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void Run::interrupt()
{
    ::kill(pid_t(m_process.processId()), SIGINT);
}

void Run::kill()
{
    m_process.kill();
}

Bench::Bench(const QStringList &moduleSwitches, qsizetype firmwareSize, const Place &place)
    : firmware(place.firmware.isEmpty() ? dir.filePath(QStringLiteral("image.bin")) : place.firmware),
      console(dir.filePath(place.consoleName))
{
    QFile file(firmware);
    // Random bytes are written only when the place names no firmware of its own.
    if (place.firmware.isEmpty() && file.open(QIODevice::WriteOnly)) {
        QByteArray bytes(firmwareSize, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->generate());
        file.write(bytes);
    }
    // The namespace name is the lab name, a hyphen, and the place's namespace.
    const QString moduleNamespace = lab() + QLatin1Char('-') + place.moduleNamespace;
    // A module from an earlier test may have left its address behind.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("-n"), moduleNamespace, QStringLiteral("addr"),
                                             QStringLiteral("flush"), QStringLiteral("dev"), QStringLiteral("lan0")});
    // The simulator runs inside that namespace through ip netns exec, with the caller's switches
    // appended after the fixed ones.
    module = std::make_unique<Run>(QStringLiteral("ip"),
                                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), moduleNamespace,
                                               QStringLiteral(MODULE_SIM_PROGRAM), QStringLiteral("--link"), console,
                                               QStringLiteral("--firmware"), firmware, QStringLiteral("--interface"),
                                               QStringLiteral("lan0"), QStringLiteral("--typed-log"), typed,
                                               QStringLiteral("--printed-log"), printed}
                                       + moduleSwitches);
    // The constructor returns once "console at" has been printed, or after 10 s without it.
    module->waitFor("console at", 10000);
}

std::unique_ptr<Run> Bench::update(const QStringList &more, Run::Channels channels) const
{
    return updateStations({this}, more, channels);
}

std::unique_ptr<Run> updateStations(const QList<const Bench *> &benches, const QStringList &more,
                                    Run::Channels channels)
{
    QStringList arguments{QStringLiteral("update")};
    for (const Bench *bench : benches)
        arguments << QStringLiteral("--port") << bench->console;
    // The --firmware option comes from the first bench only, and it is left out when no bench is
    // given.
    if (!benches.isEmpty())
        arguments << QStringLiteral("--firmware") << benches.first()->firmware;
    arguments << QStringLiteral("--local-address") << pcAddress;
    // The caller's extra arguments go last, after the ports, the firmware and the local address.
    return std::make_unique<Run>(QStringLiteral(MODFLASH_PROGRAM), arguments + more, channels);
}

} // namespace e2e
