// SPDX-License-Identifier: MIT
// FuzzInput: reads a fuzzer's bytes as a script of small numbers and byte strings. Past the end
// every read gives zero or nothing, so any input is a whole script.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    quint8 byte() { return atEnd() ? 0 : m_data[m_at++]; }
    quint16 word()
    {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    // Up to `count` bytes, fewer at the end.
    QByteArray bytes(size_t count)
    {
        const size_t n = qMin(count, m_size - qMin(m_at, m_size));
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    // A length byte, then that many bytes.
    QByteArray shortBytes() { return bytes(byte()); }
    // Everything left.
    QByteArray rest() { return bytes(m_size); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Stops the process with a message a fuzzer reports as a crash, in every build type.
[[noreturn]] void fuzzFailure(const char *what, const char *file, int line);
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            fuzzFailure(#condition, __FILE__, __LINE__);                                                               \
    } while (false)
