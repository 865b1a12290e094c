// SPDX-License-Identifier: MIT
#include "workflow/ConsoleCapture.h"

namespace {
const QByteArray crlf("\r\n");
}

void ConsoleCapture::clear()
{
    m_text.clear();
}

QByteArray ConsoleCapture::upperCased(QByteArray bytes)
{
    // Only a to z: bytes above 127 are not letters of any locale here.
    for (char &c : bytes) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return bytes;
}

void ConsoleCapture::append(const QByteArray &chunk)
{
    // One append of the whole chunk, so the capture grows by QByteArray's own doubling steps: a
    // reservation of the exact new size for every chunk moved the whole capture each time, and
    // a module that printed for long made every chunk slower than the last.
    QByteArray text = upperCased(chunk);
    text.removeIf([](char c) { return c == '\0'; });
    m_text.append(text);
}

void ConsoleCapture::addLine(const QByteArray &line)
{
    if (m_text.isEmpty() || m_text.endsWith(crlf))
        m_text += line + crlf;
    else
        m_text += crlf + line;
}

QList<QByteArray> ConsoleCapture::lines() const
{
    QList<QByteArray> result;
    qsizetype from = 0;
    while (from < m_text.size()) {
        const qsizetype at = m_text.indexOf(crlf, from);
        if (at < 0) {
            result.append(m_text.mid(from));
            break;
        }
        result.append(m_text.mid(from, at - from));
        from = at + 2;
    }
    return result;
}

bool ConsoleCapture::showsOnOneLine(const QByteArray &prompt, qsizetype from) const
{
    if (prompt.contains('\r') || prompt.contains('\n'))
        return false;
    // A match of a prompt without line breaks lies inside one line by construction, so the
    // whole text can be searched at once instead of line by line.
    if (prompt.isEmpty())
        return !m_text.isEmpty();
    return m_text.indexOf(upperCased(prompt), from) >= 0;
}
