// SPDX-License-Identifier: MIT
// Invariants: m_step is Idle exactly when no dialogue runs. A stage types its answer (Typing),
// waits for its prompt (Waiting), may erase a pre-filled value (Erasing), then passes the guard
// into the next stage. Every wait ends on its prompt, on Stop or on closing; the guard then ends
// the dialogue without another line or message. From stage 2 on, a stage that outlasts its limit
// fails the module; from stage 6 on, so does a failure line of the loader, and a byte count
// other than the file's ends stage 6 as a failure instead of a success.
#include "workflow/BootMenuDialogue.h"

#include "base/Clock.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <algorithm>
#include <array>

namespace {

enum class Answer { AccessWord, MenuEntry, Confirmation, ModuleAddress, ServerAddress, FileName, Nothing };
enum class Erase { Never, AnyPrefilled192, SecondPrefilled192 };

struct StageRow
{
    Answer answer;
    std::array<QByteArray, 2> prompts; // the second, when not empty, counts as the first
    Erase erase;                       // checked once the prompt has shown
};

const std::array<StageRow, BootMenuDialogue::lastStage> stages{{
    {Answer::AccessWord, {"Please choose the operation", "ERR CHOOSE"}, Erase::Never},
    {Answer::MenuEntry, {"Are you sure?", {}}, Erase::Never},
    {Answer::Confirmation, {"Input device IP", {}}, Erase::AnyPrefilled192},
    {Answer::ModuleAddress, {"Input server IP", {}}, Erase::SecondPrefilled192},
    {Answer::ServerAddress, {"Input Linux Kernel filename", {}}, Erase::Never},
    {Answer::FileName, {"Bytes transferred", {}}, Erase::Never},
    {Answer::Nothing, {"Starting kernel", {}}, Erase::Never},
}};

const QByteArray prefilled("==:");
const QByteArray prefilled192("==:192");
const QByteArray backspace("\x08");

const StageRow &rowOf(int stage)
{
    return stages[std::size_t(stage - 1)];
}

} // namespace

BootMenuDialogue::BootMenuDialogue(ConsoleChannel &channel, RunFlag &run, Clock &clock, QObject *parent)
    : QObject(parent), m_channel(channel), m_run(run), m_clock(clock)
{
    connect(&m_channel, &ConsoleChannel::received, this, [this] {
        if (m_step == Step::Waiting)
            checkPrompt();
    });
    // Stop and closing end a wait; the check runs after the handler that pressed Stop.
    const auto recheck = [this] {
        if (m_step == Step::Waiting)
            m_clock.callAfter(std::chrono::milliseconds(0), this, [this] {
                if (m_step == Step::Waiting)
                    checkPrompt();
            });
    };
    connect(&m_run, &RunFlag::inProgressChanged, this, recheck);
    connect(&m_run, &RunFlag::closingSet, this, recheck);
}

QByteArray BootMenuDialogue::fileNamePart(const QByteArray &path, PathStyle style)
{
    if (style == PathStyle::Posix)
        return path.mid(path.lastIndexOf('/') + 1);
    // A colon is only ever a drive's ("C:fw.bin"); a name cannot hold one.
    const qsizetype cut = std::max({path.lastIndexOf('\\'), path.lastIndexOf('/'), path.lastIndexOf(':')});
    return path.mid(cut + 1);
}

void BootMenuDialogue::RunBootMenuDialogue(const Answers &answers)
{
    if (m_step != Step::Idle)
        return;
    m_answers = answers;
    m_loaderBytes.reset();
    m_countLineEnd = 0;
    m_session = std::make_unique<QObject>();
    m_channel.capture().clear();
    m_channel.setAppendLF(true);
    emit started();
    beginStage(1);
}

void BootMenuDialogue::abort()
{
    m_step = Step::Idle;
    m_session.reset(); // the stage limit goes with it
    m_stageLimit = 0;
}

void BootMenuDialogue::beginStage(int stage)
{
    m_stage = stage;
    // A prompt printed at any time since the dialogue began counts, but for the kernel start: a
    // module that failed before this one may still be booting, and only a kernel start after
    // this module's own byte count is this module's.
    m_scannedTo = stage == lastStage ? m_countLineEnd : 0;
    m_channel.capture().addLine("Updating [" + QByteArray::number(stage) + "]");
    if (stage == downloadStage)
        m_downloadFrom = m_channel.capture().text().size();
    armStageLimit();
    emit stageChanged(stage);
    if (rowOf(stage).answer == Answer::Nothing)
        awaitPrompt();
    else
        typeAnswer();
}

void BootMenuDialogue::typeAnswer()
{
    m_step = Step::Typing;
    m_channel.SendSlowly(answerText(), m_session.get(),
                         [this](const std::optional<QString> &error) { answerTyped(error); });
}

QByteArray BootMenuDialogue::answerText() const
{
    switch (rowOf(m_stage).answer) {
    case Answer::AccessWord:
        return m_answers.accessWord;
    case Answer::MenuEntry:
        return "2";
    case Answer::Confirmation:
        return "Y";
    case Answer::ModuleAddress:
        return m_answers.moduleAddress + '\n';
    case Answer::ServerAddress:
        return m_answers.serverAddress + '\n';
    case Answer::FileName:
        return fileNamePart(m_answers.firmwarePath) + '\n';
    case Answer::Nothing:
        break;
    }
    return {};
}

void BootMenuDialogue::answerTyped(const std::optional<QString> &writeError)
{
    if (writeError) {
        m_step = Step::Idle;
        emit failed(*writeError);
        return;
    }
    if (m_stage != 1)
        return awaitPrompt();
    // The menu is searched after each typing of the access word, never while it is typed.
    if (promptShown())
        return eraseIfPrefilled();
    if (!m_run.mayContinue())
        return end(false);
    typeAnswer();
}

bool BootMenuDialogue::promptShown() const
{
    const auto &prompts = rowOf(m_stage).prompts;
    return std::any_of(prompts.begin(), prompts.end(), [this](const QByteArray &prompt) {
        return !prompt.isEmpty() && m_channel.ConsoleShows(prompt);
    });
}

void BootMenuDialogue::awaitPrompt()
{
    m_step = Step::Waiting;
    checkPrompt();
}

void BootMenuDialogue::checkPrompt()
{
    if (!m_run.mayContinue())
        return end(false);
    const ConsoleCapture &capture = m_channel.capture();
    const auto &prompts = rowOf(m_stage).prompts;
    qsizetype longest = 0;
    for (const QByteArray &prompt : prompts)
        longest = std::max(longest, prompt.size());
    // Only text that arrived since the last look can hold a new match; a capture cleared
    // meanwhile (a service command) is searched from its start.
    if (m_scannedTo > capture.text().size())
        m_scannedTo = 0;
    const qsizetype from = std::max<qsizetype>(0, m_scannedTo - longest + 1);
    m_scannedTo = capture.text().size();
    if (m_stage >= downloadStage && failureShown(from))
        return;
    const bool shown = std::any_of(prompts.begin(), prompts.end(), [&](const QByteArray &prompt) {
        return !prompt.isEmpty() && capture.showsOnOneLine(prompt, from);
    });
    if (shown && (m_stage != downloadStage || byteCountChecked()))
        eraseIfPrefilled();
}

void BootMenuDialogue::armStageLimit()
{
    if (m_stageLimit)
        m_clock.cancel(m_stageLimit);
    m_stageLimit = 0;
    if (m_stage < 2 || m_limits.stageTime <= std::chrono::milliseconds(0))
        return;
    const int stage = m_stage;
    m_stageLimit = m_clock.callAfter(m_limits.stageTime, m_session.get(), [this, stage] {
        m_stageLimit = 0;
        if (m_step != Step::Idle && m_stage == stage)
            failModule(
                tr("stage %1 waited longer than %2 s").arg(stage).arg(double(m_limits.stageTime.count()) / 1000.0));
    });
}

namespace {

// The whole line of `text` around `at`, and whether its end has arrived yet.
std::pair<QByteArray, bool> lineAround(const QByteArray &text, qsizetype at)
{
    qsizetype begin = at;
    while (begin > 0 && text[begin - 1] != '\r' && text[begin - 1] != '\n')
        --begin;
    qsizetype end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return {text.mid(begin, end - begin), end < text.size()};
}

} // namespace

bool BootMenuDialogue::failureShown(qsizetype from)
{
    const QByteArray &text = m_channel.capture().text();
    from = std::max(from, m_downloadFrom);
    for (const QByteArray &line : m_limits.failureLines) {
        const qsizetype at = line.isEmpty() ? -1 : text.indexOf(ConsoleCapture::upperCased(line), from);
        if (at >= 0) {
            failModule(tr("the loader reported \"%1\"").arg(QString::fromLatin1(lineAround(text, at).first.trimmed())));
            return true;
        }
    }
    return false;
}

// The download stage ends on "Bytes transferred = N": once the line is whole, N must be the
// file's size. False while the line is still arriving, or when the module failed.
bool BootMenuDialogue::byteCountChecked()
{
    const QByteArray &text = m_channel.capture().text();
    const QByteArray prompt = ConsoleCapture::upperCased(rowOf(downloadStage).prompts[0]);
    const qsizetype at = text.indexOf(prompt);
    if (at < 0)
        return false;
    const auto [line, whole] = lineAround(text, at);
    if (!whole) {
        m_scannedTo = at; // look at this line again when more of it has come
        return false;
    }
    m_countLineEnd = at - line.indexOf(prompt) + line.size();
    const qsizetype equals = line.indexOf('=');
    QByteArray digits;
    for (qsizetype i = equals + 1; equals >= 0 && i < line.size(); ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9')
            digits.append(c);
        else if (!digits.isEmpty() || c != ' ')
            break;
    }
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    if (!ok)
        return true; // a loader that prints no count is taken at its word, as before
    m_loaderBytes = count;
    if (m_answers.firmwareSize >= 0 && count != m_answers.firmwareSize) {
        failModule(tr("the module received %1 bytes, the file has %2").arg(count).arg(m_answers.firmwareSize));
        return false;
    }
    return true;
}

void BootMenuDialogue::failModule(const QString &reason)
{
    abort();
    emit moduleFailed(reason);
}

void BootMenuDialogue::eraseIfPrefilled()
{
    const QByteArray &text = m_channel.capture().text();
    bool erase = false;
    switch (rowOf(m_stage).erase) {
    case Erase::Never:
        break;
    case Erase::AnyPrefilled192:
        erase = promptShown() && text.contains(prefilled192);
        break;
    case Erase::SecondPrefilled192: {
        // Only a value after the capture's first "==:" counts: that first one is the device
        // question's when it showed a value, and then this is the server question's.
        const qsizetype first = text.indexOf(prefilled);
        erase = promptShown() && first >= 0 && text.indexOf(prefilled192, first + prefilled.size()) >= 0;
        break;
    }
    }
    if (erase)
        typeBackspaces(erasingBackspaces);
    else
        stageDone();
}

void BootMenuDialogue::typeBackspaces(int left)
{
    if (left == 0)
        return stageDone();
    // Nothing would be typed once the run has stopped; end without the remaining pauses.
    if (!m_run.mayContinue())
        return end(false);
    m_step = Step::Erasing;
    m_channel.SendSlowly(backspace, m_session.get(), [this, left](const std::optional<QString> &error) {
        if (error) {
            m_step = Step::Idle;
            emit failed(*error);
            return;
        }
        typeBackspaces(left - 1);
    });
}

void BootMenuDialogue::stageDone()
{
    if (!m_run.mayContinue())
        return end(false);
    if (m_stage == lastStage)
        return end(true);
    beginStage(m_stage + 1);
}

void BootMenuDialogue::end(bool updated)
{
    if (m_stageLimit)
        m_clock.cancel(m_stageLimit);
    m_stageLimit = 0;
    m_step = Step::Idle;
    emit finished(updated);
}
