// SPDX-License-Identifier: MIT
// ConsoleCapture: everything the module printed since the last clearing, upper-cased, with the
// lines the program adds. A plain byte store: the prompt search, the reply search and the log
// at close all read it from here.
#pragma once

#include <QByteArray>
#include <QList>

class ConsoleCapture
{
public:
    const QByteArray &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

    void clear();
    // Appends a received chunk: a to z become A to Z, every other byte stays as it is, and
    // zero bytes are dropped (the bytes after one are kept).
    void append(const QByteArray &chunk);
    // Puts `line` on a line of its own at the end, not upper-cased.
    void addLine(const QByteArray &line);

    // The lines as a text control holds them: divided at CR LF only, so a lone CR or LF stays
    // inside its line; a final CR LF opens no empty last line.
    QList<QByteArray> lines() const;

    // True when some line holds `prompt`, upper-cased, where CR LF, a lone CR and a lone LF each
    // end a line. A prompt with a line break in it can never match. `from` skips text already
    // searched: a match may begin no earlier than there.
    bool showsOnOneLine(const QByteArray &prompt, qsizetype from = 0) const;

    static QByteArray upperCased(QByteArray bytes);

private:
    QByteArray m_text;
};
