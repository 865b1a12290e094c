// SPDX-License-Identifier: MIT
// ConsoleMessageBoxes: the operator's boxes on a terminal. Information goes to standard output
// and is closed at once, so a headless run carries on; errors go to standard error.
#pragma once

#include "base/MessageBoxes.h"

class ConsoleMessageBoxes : public MessageBoxes
{
public:
    void information(const QString &text, std::function<void()> closed) override;
    void error(const QString &text, std::function<void()> closed) override;
    // Asks on the terminal; without one, or with `assumeYes`, the answer is given without asking.
    void confirm(const QString &text, std::function<void(bool yes)> answered) override;

    void setAssumeYes(bool yes) { m_assumeYes = yes; }
    // Put in front of every line printed (a station's name when several run).
    void setLinePrefix(const QString &prefix) { m_prefix = prefix; }
    int errorCount() const { return m_errors; }

private:
    QString prefixed(const QString &text) const;

    QString m_prefix;
    bool m_assumeYes = false;
    int m_errors = 0;
};
