// SPDX-License-Identifier: MIT
// The console channel fed what a module prints, in any chunks, while the boot-menu dialogue
// waits for its prompts, erases pre-filled values and reads the loader's lines, and the scaler
// commands look for their replies; the run stops and starts and time passes. Checked on the way:
// the capture gains exactly what arrived (upper-cased, zero bytes dropped, a line feed after
// each CR once the dialogue has begun) before anything reacts to it, the prompt search agrees
// with a plain line-by-line search, the reply search with a plain scan of the CR LF lines, and
// the dialogue stays within its stages.
#include "fuzz/ConsoleRig.h"
#include "fuzz/FuzzInput.h"
#include "workflow/ConsoleCapture.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace {

QByteArray expectedCapture(const QByteArray &chunk, bool appendLF)
{
    QByteArray out;
    for (char c : chunk) {
        if (c == '\0')
            continue;
        out.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        if (appendLF && c == '\r')
            out.append('\n');
    }
    return out;
}

// Whether some line (ended by CR LF, a lone CR or a lone LF) holds `prompt` at or after `from`.
bool plainShows(const QByteArray &text, const QByteArray &prompt, qsizetype from)
{
    const QByteArray wanted = ConsoleCapture::upperCased(prompt);
    qsizetype begin = 0;
    while (begin <= text.size()) {
        qsizetype end = begin;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArray line = text.mid(begin, end - begin);
        for (qsizetype at = line.indexOf(wanted); at >= 0; at = line.indexOf(wanted, at + 1))
            if (begin + at >= from)
                return true;
        if (end >= text.size())
            break;
        begin = end + 1;
    }
    return false;
}

ScalerCommands::Reply plainReply(const QByteArray &text, int n, const QByteArray &suffix)
{
    const QByteArray wanted = ConsoleCapture::upperCased("[" + QByteArray::number(n - 1) + suffix);
    const QList<QByteArray> lines = text.split('\n');
    // Lines end at CR LF only: rejoin the pieces whose break had no CR before it.
    QList<QByteArray> joined;
    QByteArray current;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        current += lines[i];
        if (i + 1 < lines.size() && current.endsWith('\r')) {
            current.chop(1);
            joined.append(current);
            current.clear();
        } else if (i + 1 < lines.size()) {
            current += '\n';
        }
    }
    if (!current.isEmpty())
        joined.append(current);
    for (const QByteArray &line : joined)
        if (line.contains(wanted))
            return {true, line};
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    auto rig = std::make_unique<ConsoleRig>();
    FuzzInput in(data, size);
    for (int steps = 0; !in.atEnd() && steps < 300; ++steps) {
        const quint8 op = in.byte();
        switch (op % 10) {
        case 0:
        case 1: { // the module prints
            const QByteArray chunk = op % 10 == 0 ? in.shortBytes() : ConsoleRig::lines[in.byte() % 24];
            const QByteArray before = rig->channel.capture().text();
            const bool appendLF = rig->channel.AppendLF();
            QByteArray seen;
            // Whoever reacts first to the chunk finds it whole in the capture.
            rig->firstLook = [&] { seen = rig->channel.capture().text(); };
            rig->channel.receive(chunk);
            rig->firstLook = nullptr;
            FUZZ_CHECK(seen == before + expectedCapture(chunk, appendLF));
            break;
        }
        case 2:
            rig->clock.advance(std::chrono::milliseconds(in.word()));
            break;
        case 3:
            rig->dialogue.RunBootMenuDialogue(rig->answers);
            break;
        case 4: {
            const quint8 which = in.byte();
            const int input = which / 4 % 6;
            switch (which % 4) {
            case 0:
                rig->scaler.readVersions();
                break;
            case 1:
                rig->scaler.resetSettings();
                break;
            case 2:
                rig->scaler.adjustAdc(input);
                break;
            default:
                rig->scaler.updateFirmware(input);
                break;
            }
            break;
        }
        case 5:
            rig->run.setInProgress(!rig->run.inProgress());
            break;
        case 6:
            rig->dialogue.abort();
            break;
        case 7:
            ++rig->ticks;
            rig->scaler.ticksAdvanced();
            break;
        case 8: { // the prompt search against a plain one
            const QByteArray prompt = in.byte() % 2 ? in.shortBytes()
                                                    : ConsoleRig::lines[in.byte() % 24].left(in.byte() % 16 + 1);
            const qsizetype from = in.word();
            const QByteArray &text = rig->channel.capture().text();
            if (!prompt.isEmpty() && !prompt.contains('\r') && !prompt.contains('\n'))
                FUZZ_CHECK(rig->channel.capture().showsOnOneLine(prompt, from) == plainShows(text, prompt, from));
            break;
        }
        default: { // the reply search against a plain one
            const int n = in.byte() % 5 + 1;
            const QByteArray suffix = in.shortBytes().left(8);
            const ScalerCommands::Reply reply = rig->scaler.FindScalerReply(n, suffix);
            const ScalerCommands::Reply plain = plainReply(rig->channel.capture().text(), n, suffix);
            FUZZ_CHECK(reply.found == plain.found && reply.line == plain.line);
            const QString value = ScalerCommands::versionValue(reply.line);
            FUZZ_CHECK(value.isEmpty() || (value.front() > u' ' && value.back() > u' '));
            break;
        }
        }
        FUZZ_CHECK(!rig->channel.capture().text().contains('\0'));
        FUZZ_CHECK(rig->dialogue.Stage() >= 1 && rig->dialogue.Stage() <= BootMenuDialogue::lastStage);
    }
    // Whatever is still pending runs out, then everything is torn down.
    rig->run.setClosing();
    for (int i = 0; i < 10000 && rig->clock.runNext(); ++i) {
    }
    return 0;
}
