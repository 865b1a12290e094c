// SPDX-License-Identifier: MIT
#include "cli/ConsoleMessageBoxes.h"

#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// The box "closes" from the event loop, as a real one would, never inside the caller.
void closeLater(std::function<void()> closed)
{
    // An empty callback is skipped. Otherwise the callback runs on a later pass of the event loop,
    // so nothing happens until the loop runs.
    if (closed)
        QTimer::singleShot(0, [closed = std::move(closed)] { closed(); });
}

} // namespace

QString ConsoleMessageBoxes::prefixed(const QString &text) const
{
    if (m_prefix.isEmpty())
        return text;
    // Every line gets the prefix: with prefix "A: ", the text "one\ntwo" becomes "A: one\nA: two".
    return m_prefix + QString(text).replace(u'\n', u'\n' + m_prefix);
}

void ConsoleMessageBoxes::information(const QString &text, std::function<void()> closed)
{
    QTextStream(stdout) << prefixed(text) << Qt::endl;
    closeLater(std::move(closed));
}

void ConsoleMessageBoxes::error(const QString &text, std::function<void()> closed)
{
    // Counted so that a caller can tell afterwards, through errorCount(), whether any error was
    // reported.
    ++m_errors;
    QTextStream(stderr) << prefixed(QStringLiteral("modflash: ") + text) << Qt::endl;
    closeLater(std::move(closed));
}

void ConsoleMessageBoxes::confirm(const QString &text, std::function<void(bool yes)> answered)
{
    bool yes = m_assumeYes;
    // When standard input is not a terminal, nothing is asked and the answer stays No unless
    // assumeYes is set. Only the first character counts, so "yes" means Yes, while an empty line
    // or end of input means No.
    if (!yes && ::isatty(STDIN_FILENO)) {
        QTextStream(stdout) << prefixed(text) << " [y/N] " << Qt::flush;
        char line[16] = {};
        yes = std::fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y');
    }
    if (answered)
        QTimer::singleShot(0, [answered = std::move(answered), yes] { answered(yes); });
}
