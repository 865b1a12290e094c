// SPDX-License-Identifier: MIT
// The loader's lines during the download: the dialogue is walked to its download stage, then
// the input arrives in chunks of the sizes it gives. The byte count the dialogue reads must be
// the one a plain reading of the first "Bytes transferred = N" line gives; the module is
// updated only when that count is the file's, the kernel start came after it and no failure
// line came before; it fails exactly once or is updated exactly once, never both. The file name
// part of a path and a scaler version value are checked alongside.
#include "fuzz/ConsoleRig.h"
#include "fuzz/FuzzInput.h"
#include "workflow/ConsoleCapture.h"

#include <QCoreApplication>

#include <limits>
#include <memory>
#include <optional>

namespace {

// The first whole line holding `prompt`, read plainly: after its first '=', blanks, then digits.
std::optional<qint64> plainCount(const QByteArray &text, bool *whole)
{
    const qsizetype at = text.indexOf("BYTES TRANSFERRED");
    *whole = false;
    if (at < 0)
        return {};
    qsizetype begin = at;
    while (begin > 0 && text[begin - 1] != '\r' && text[begin - 1] != '\n')
        --begin;
    qsizetype end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    *whole = end < text.size();
    const QByteArray line = text.mid(begin, end - begin);
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return {};
    qsizetype i = equals + 1;
    while (i < line.size() && line[i] == ' ')
        ++i;
    qsizetype digitsEnd = i;
    while (digitsEnd < line.size() && line[digitsEnd] >= '0' && line[digitsEnd] <= '9')
        ++digitsEnd;
    if (digitsEnd == i)
        return {};
    qint64 count = 0;
    for (qsizetype d = i; d < digitsEnd; ++d) {
        const int digit = line[d] - '0';
        if (count > (std::numeric_limits<qint64>::max() - digit) / 10)
            return {}; // more than a count can be
        count = count * 10 + digit;
    }
    return count;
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
    FuzzInput in(data, size);

    // Alongside: the name typed is the last part of the path, whatever the path.
    const QByteArray path = in.shortBytes();
    for (const auto style : {BootMenuDialogue::PathStyle::Posix, BootMenuDialogue::PathStyle::Windows}) {
        const QByteArray name = BootMenuDialogue::fileNamePart(path, style);
        FUZZ_CHECK(path.endsWith(name) && !name.contains('/'));
        if (style == BootMenuDialogue::PathStyle::Windows)
            FUZZ_CHECK(!name.contains('\\') && !name.contains(':'));
    }

    auto rig = std::make_unique<ConsoleRig>();
    int updated = 0;
    int failed = 0;
    int ended = 0;
    QObject::connect(&rig->dialogue, &BootMenuDialogue::finished, &rig->dialogue, [&](bool ok) {
        ++ended;
        updated += ok ? 1 : 0;
    });
    QObject::connect(&rig->dialogue, &BootMenuDialogue::moduleFailed, &rig->dialogue, [&] { ++failed; });
    rig->dialogue.RunBootMenuDialogue(rig->answers);
    // Stages 1 to 5, each prompt after its answer was typed.
    for (const char *prompt : {"Please choose the operation\r\n", "Are you sure?\r\n", "Input device IP ==:\r\n",
                               "Input server IP ==:\r\n", "Input Linux Kernel filename ==:\r\n"}) {
        rig->clock.advance(std::chrono::seconds(5));
        rig->channel.receive(prompt);
    }
    rig->clock.advance(std::chrono::seconds(5));
    FUZZ_CHECK(rig->dialogue.Stage() == BootMenuDialogue::downloadStage && rig->dialogue.isRunning());

    const qsizetype downloadFrom = rig->channel.capture().text().size();
    while (!in.atEnd()) {
        const QByteArray chunk = in.bytes(in.byte() % 64 + 1);
        rig->channel.receive(chunk);
        FUZZ_CHECK(ended + failed <= 1);
    }
    const QByteArray text = rig->channel.capture().text().mid(downloadFrom);
    bool whole = false;
    const std::optional<qint64> plain = plainCount(text, &whole);
    if (rig->dialogue.loaderBytes()) {
        FUZZ_CHECK(whole && plain && *plain == *rig->dialogue.loaderBytes());
    } else if (whole && plain && failed == 0) {
        // A whole count line that no failure line went before is always read.
        FUZZ_CHECK(text.indexOf("TFTP ERROR") >= 0 || text.indexOf("RETRY COUNT EXCEEDED") >= 0
                   || text.indexOf("NOT RETRYING") >= 0);
    }
    if (updated) {
        FUZZ_CHECK(failed == 0 && ended == 1);
        FUZZ_CHECK(!rig->dialogue.loaderBytes() || *rig->dialogue.loaderBytes() == rig->answers.firmwareSize);
        FUZZ_CHECK(text.indexOf("STARTING KERNEL", text.indexOf("BYTES TRANSFERRED")) >= 0);
    }
    if (rig->dialogue.loaderBytes() && *rig->dialogue.loaderBytes() != rig->answers.firmwareSize)
        FUZZ_CHECK(failed == 1 && updated == 0);

    // Alongside: a version value has no blank or control byte at either end.
    const QString value = ScalerCommands::versionValue(text.left(256));
    FUZZ_CHECK(value.isEmpty() || (value.front() > u' ' && value.back() > u' '));
    return 0;
}
