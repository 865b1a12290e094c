// SPDX-License-Identifier: MIT
// BootMenuDialogue: walks the module's boot loader through one firmware update over the console:
// the access word until the menu shows, the update entry, the confirmation, the two addresses
// (erasing a pre-filled 192.x value first), the file name, then the download and the kernel
// start. Driven by console text and clock callbacks; it never blocks.
#pragma once

#include "base/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ConsoleChannel;
class RunFlag;

class BootMenuDialogue : public QObject
{
    Q_OBJECT
public:
    struct Answers
    {
        QByteArray accessWord;    // typed without a line end until the menu shows
        QByteArray moduleAddress; // the module's temporary address
        QByteArray serverAddress; // the PC's own address
        QByteArray firmwarePath;  // only its file name part is typed
        qint64 firmwareSize = -1; // what the loader must report having received; -1: unchecked
    };

    // When a module counts as failed while the dialogue waits on it.
    struct Limits
    {
        // How long a stage from 2 to 7 may last; zero waits without limit. Stage 1 waits for the
        // next module to be connected and has none.
        std::chrono::milliseconds stageTime{std::chrono::minutes(5)};
        // Lines the loader prints when its download failed, looked for from stage 6 on.
        QList<QByteArray> failureLines{"TFTP ERROR", "RETRY COUNT EXCEEDED", "NOT RETRYING"};
    };

    static constexpr int lastStage = 7;
    static constexpr int downloadStage = 6;
    static constexpr int erasingBackspaces = 13;

    BootMenuDialogue(ConsoleChannel &channel, RunFlag &run, Clock &clock, QObject *parent = nullptr);

    // Starts a dialogue; `finished` follows when the kernel starts, the run stops or the tool
    // closes. Only one dialogue runs at a time.
    void RunBootMenuDialogue(const Answers &answers);
    // Drops the dialogue under way, whatever it was doing: nothing more is typed, no pause or
    // wait of it ends later, and no signal follows. The next RunBootMenuDialogue starts afresh.
    void abort();
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    // The byte count the loader reported ("Bytes transferred = N"), once it has.
    std::optional<qint64> loaderBytes() const { return m_loaderBytes; }
    bool isRunning() const { return m_step != Step::Idle; }
    // The current stage, 1 to 7; it keeps its last value after the dialogue.
    int Stage() const { return m_stage; }

    // How the platform spells paths: on Windows `\`, `/` and a drive's colon divide a path;
    // elsewhere only `/` does, and `\` or `:` are letters of a name.
    enum class PathStyle { Windows, Posix };
#ifdef Q_OS_WIN
    static constexpr PathStyle nativePathStyle = PathStyle::Windows;
#else
    static constexpr PathStyle nativePathStyle = PathStyle::Posix;
#endif
    // What follows the last separator of the path (on Windows, or a drive's colon).
    static QByteArray fileNamePart(const QByteArray &path, PathStyle style = nativePathStyle);

signals:
    // The dialogue begins: the capture has been cleared and AppendLF switched on; the window
    // clears its terminal and starts the progress caption.
    void started();
    void stageChanged(int stage);
    // `updated`: the loader reached the kernel start. False: the run stopped or the tool closes.
    void finished(bool updated);
    // Writing to the console failed; the dialogue has ended.
    void failed(const QString &error);
    // The module failed its update (a stage ran out of time, the loader reported a failure or
    // a byte count other than the file's); the dialogue has ended.
    void moduleFailed(const QString &reason);

private:
    enum class Step { Idle, Typing, Waiting, Erasing };

    void beginStage(int stage);
    void typeAnswer();
    QByteArray answerText() const;
    void answerTyped(const std::optional<QString> &writeError);
    bool promptShown() const;
    void awaitPrompt();
    void checkPrompt();
    void eraseIfPrefilled();
    void typeBackspaces(int left);
    void stageDone();
    void end(bool updated);
    void armStageLimit();
    bool failureShown(qsizetype from);
    bool byteCountChecked();
    void failModule(const QString &reason);

    ConsoleChannel &m_channel;
    RunFlag &m_run;
    Clock &m_clock;
    Answers m_answers;
    // The context of every wait and typing of the dialogue under way: dropping it drops them all.
    std::unique_ptr<QObject> m_session;
    Step m_step = Step::Idle;
    int m_stage = 1;
    qsizetype m_scannedTo = 0;    // the capture up to here holds none of the awaited prompts
    qsizetype m_downloadFrom = 0; // where the download stage's text begins in the capture
    qsizetype m_countLineEnd = 0; // where the line of the loader's byte count ends
    Limits m_limits;
    Clock::Id m_stageLimit = 0;
    std::optional<qint64> m_loaderBytes;
};
