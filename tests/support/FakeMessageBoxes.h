// SPDX-License-Identifier: MIT
// FakeMessageBoxes: records every box the program shows and lets the test close it, so no
// test ever blocks on a modal box.
#pragma once

#include "base/MessageBoxes.h"

#include <QList>
#include <QString>

class FakeMessageBoxes : public MessageBoxes
{
public:
    enum class Kind { Information, Error, Confirm };
    struct Box
    {
        Kind kind;
        QString text;
        std::function<void(bool)> answer; // closes the box; true for OK or Yes
    };

    void information(const QString &text, std::function<void()> closed) override;
    void error(const QString &text, std::function<void()> closed) override;
    void confirm(const QString &text, std::function<void(bool yes)> answered) override;

    QList<Box> shown;      // every box ever shown, in order
    int openCount = 0;     // boxes shown and not yet closed
    bool autoClose = true; // close each box at once (OK / Yes unless confirmAnswer says No)
    bool confirmAnswer = true;

    // Closes the oldest box still open.
    void closeNext(bool yes = true);

private:
    void add(Kind kind, const QString &text, std::function<void(bool)> answer, bool autoAnswer);
    QList<std::function<void(bool)>> m_pending;
};
