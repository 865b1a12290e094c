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
    const qsizetype start = m_text.size();
    m_text.reserve(start + chunk.size());
    for (char c : chunk) {
        if (c == '\0')
            continue;
        m_text.append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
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
