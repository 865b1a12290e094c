// SPDX-License-Identifier: MIT
// The end-to-end tests' bench: the simulated module in the module's namespace of the lab that
// lab.sh makes, and the programs a test runs, their output gathered as it comes with the time
// each piece arrived, so a test can tell how long the tool took to react to the module.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace e2e {

inline const QString pcAddress = QStringLiteral("10.213.20.1");
inline const QString firstCandidate = QStringLiteral("10.213.20.2");

// The lab's name; empty when the test does not run inside lab.sh.
QString lab();

// Milliseconds on one clock shared by every Run, so the output of two programs can be compared.
qint64 benchMs();

QByteArray fileBytes(const QString &path);

// A program run for the test, its output gathered as it comes.
class Run
{
public:
    enum class Channels { Merged, Separate };

    Run(const QString &program, const QStringList &arguments, Channels channels = Channels::Merged);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Standard output (with standard error when merged).
    bool waitFor(const QByteArray &text, int timeoutMs);
    bool waitForError(const QByteArray &text, int timeoutMs);
    bool waitForExit(int timeoutMs);
    void interrupt();
    void kill();
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    const QByteArray &output() const { return m_out.bytes; }
    const QByteArray &errors() const { return m_err.bytes; }

    // When the nth (from 1) occurrence of `text` had arrived in full, on benchMs(); -1 if it
    // has not (yet).
    qint64 outputAt(const QByteArray &text, int nth = 1) const { return m_out.arrivalOf(text, nth); }
    qint64 errorsAt(const QByteArray &text, int nth = 1) const { return m_err.arrivalOf(text, nth); }
    // When the process ended, on benchMs(); -1 while it runs.
    qint64 exitedAt() const { return m_exitedAt; }

private:
    struct Stream
    {
        QByteArray bytes;
        QList<std::pair<qsizetype, qint64>> chunkEnds; // where each chunk ended, and when it came
        void add(const QByteArray &chunk);
        qint64 arrivalOf(const QByteArray &text, int nth) const;
    };

    QProcess m_process;
    Stream m_out;
    Stream m_err;
    qint64 m_exitedAt = -1;
};

// Where a bench's module sits: the lab's namespace it runs in (LAB-mod, or LAB-mod2 .. of
// `lab.sh --modules N`), the file name of its console link, and the firmware it must receive.
// Several benches, one per station, share one firmware file, as the stations share one server.
struct Place
{
    QString moduleNamespace = QStringLiteral("mod");
    QString consoleName = QStringLiteral("ttyModule");
    QString firmware; // an existing file; empty: a fresh one of random bytes in the bench's folder
};

// One module's bench: a firmware file, the simulated module in its namespace, its console link,
// and the simulator's logs of what was typed at its console and what it printed there.
struct Bench
{
    QTemporaryDir dir;
    QString firmware;
    QString console;
    QString typed = dir.filePath(QStringLiteral("typed"));
    QString printed = dir.filePath(QStringLiteral("printed"));
    std::unique_ptr<Run> module;

    explicit Bench(const QStringList &moduleSwitches = {}, qsizetype firmwareSize = 300 * 1024 + 77,
                   const Place &place = {});

    std::unique_ptr<Run> update(const QStringList &more = {}, Run::Channels channels = Run::Channels::Merged) const;

    QByteArray typedBytes() const { return fileBytes(typed); }
    QByteArray printedBytes() const { return fileBytes(printed); }
};

// `modflash update` with one --port per bench, in the order given, and the first bench's firmware.
std::unique_ptr<Run> updateStations(const QList<const Bench *> &benches, const QStringList &more = {},
                                    Run::Channels channels = Run::Channels::Merged);

} // namespace e2e
