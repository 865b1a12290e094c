// SPDX-License-Identifier: MIT
#include "support/FakeMessageBoxes.h"

void FakeMessageBoxes::information(const QString &text, std::function<void()> closed)
{
    add(
        Kind::Information, text,
        [closed](bool) {
            // A missing callback is allowed; closing the box then calls nothing.
            if (closed)
                closed();
        },
        true);
}

void FakeMessageBoxes::error(const QString &text, std::function<void()> closed)
{
    add(
        Kind::Error, text,
        [closed](bool) {
            if (closed)
                closed();
        },
        true);
}

void FakeMessageBoxes::confirm(const QString &text, std::function<void(bool yes)> answered)
{
    add(
        Kind::Confirm, text,
        [answered](bool yes) {
            if (answered)
                answered(yes);
        },
        confirmAnswer);
}

void FakeMessageBoxes::add(Kind kind, const QString &text, std::function<void(bool)> answer, bool autoAnswer)
{
    shown.append({kind, text, answer});
    ++openCount;
    // The box is recorded and queued before any auto-close, so shown and openCount include it even
    // when it closes at once.
    m_pending.append(answer);
    // closeNext closes the oldest pending box, which is an earlier one if any were left open while
    // autoClose was off.
    if (autoClose)
        closeNext(autoAnswer);
}

void FakeMessageBoxes::closeNext(bool yes)
{
    if (m_pending.isEmpty())
        return;
    const auto answer = m_pending.takeFirst();
    // The count drops before the callback runs, so a box opened from inside the callback is
    // counted correctly.
    --openCount;
    answer(yes);
}
