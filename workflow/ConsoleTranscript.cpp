// SPDX-License-Identifier: MIT
#include "workflow/ConsoleTranscript.h"

#include "workflow/RecordsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Long enough for any real port name, short enough for any file system's name limit.
constexpr qsizetype longestPortPart = 64;
// How many names open() tries: the plain one, then -2 up to -999.
constexpr int mostClashes = 999;

// Puts the counter before the ".log" ending that fileNameFor always gives: "a.log" with 3 becomes
// "a-3.log".
QString withCounter(const QString &name, int counter)
{
    const QString suffix = QStringLiteral(".log");
    return name.left(name.size() - suffix.size()) + QStringLiteral("-%1").arg(counter) + suffix;
}

} // namespace

ConsoleTranscript::ConsoleTranscript(Clock &clock) : m_clock(clock) {}

ConsoleTranscript::~ConsoleTranscript()
{
    close();
}

QString ConsoleTranscript::portPart(const QString &port)
{
    // Both separators count on every platform: "/dev/ttyUSB0" gives "ttyUSB0" and "\\.\COM3" gives
    // "COM3"; skipping empty parts keeps a trailing separator from leaving an empty name.
    const QStringList parts =
        QString(port).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString part = parts.isEmpty() ? QString() : parts.last().left(longestPortPart);
    for (QChar &c : part) {
        const char16_t u = c.unicode();
        const bool safe = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
                          || u == u'_' || u == u'-';
        if (!safe)
            c = QLatin1Char('_');
    }
    return part.isEmpty() ? QStringLiteral("port") : part;
}

QString ConsoleTranscript::fileNameFor(const QDateTime &start, const QString &port)
{
    return start.toString(QStringLiteral("yyyyMMdd-HHmmss.zzz")) + QLatin1Char('_') + portPart(port)
           + QStringLiteral(".log");
}

QString ConsoleTranscript::fileName() const
{
    return m_path.isEmpty() ? QString() : QFileInfo(m_path).fileName();
}

std::optional<QString> ConsoleTranscript::open(const QString &folder, const QDateTime &start, const QString &port)
{
    // The last transcript's path and write error are cleared, so an earlier failure does not block
    // writing to this file.
    close();
    m_path.clear();
    m_writeError.clear();
    QDir().mkpath(folder);
    const QString name = fileNameFor(start, port);
    for (int counter = 1; counter <= mostClashes; ++counter) {
        const QString path = QDir(folder).filePath(counter == 1 ? name : withCounter(name, counter));
        m_file.setFileName(path);
        // NewOnly is O_EXCL: the name is ours alone even when another tool makes the same one.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_path = path;
            return std::nullopt;
        }
        // When the open failed and nothing is at the path, the cause is no clash and another name
        // would fail too; a dangling link counts as a clash because exists() follows links.
        const QFileInfo clash(path);
        if (!clash.exists() && !clash.isSymLink())
            break;
    }
    // Reached on a failure that is no clash, or after every counter clashed; the message names the
    // plain name with the last open's error.
    return QCoreApplication::translate("ConsoleTranscript", "The console transcript %1 cannot be made: %2")
        .arg(QDir::toNativeSeparators(QDir(folder).filePath(name)), m_file.errorString());
}

void ConsoleTranscript::append(const QByteArray &chunk)
{
    if (!m_file.isOpen() || !m_writeError.isEmpty() || chunk.isEmpty())
        return;
    if (m_file.write(chunk) != chunk.size()) {
        m_writeError = m_file.errorString();
        return;
    }
    // A sync costs milliseconds (4.5 ms on an ext4 disc here); at a few hundred chunks a second
    // one per chunk would take most of the event loop's time. One per syncDelay costs under 5 %.
    if (m_pendingSync)
        return;
    const auto now = m_clock.now();
    // With the last sync at 1000 ms, a chunk at 1030 ms schedules a sync for 1100 ms; chunks until
    // then only write.
    if (!m_lastSync || now - *m_lastSync >= syncDelay)
        return sync();
    // The callback captures `this` with no context, so close(), which the destructor calls,
    // cancels it before the file goes.
    m_pendingSync = m_clock.callAfter(*m_lastSync + syncDelay - now, nullptr, [this] {
        m_pendingSync.reset();
        sync();
    });
}

void ConsoleTranscript::sync()
{
    // Stamped before the sync, so the next window counts from this attempt even when it fails.
    m_lastSync = m_clock.now();
    if (m_file.isOpen() && !RecordsFile::syncToDisc(m_file) && m_writeError.isEmpty())
        m_writeError = qt_error_string();
}

void ConsoleTranscript::close()
{
    if (!m_file.isOpen())
        return;
    // Every write was either synced at once or left a sync pending, so syncing only a pending one
    // leaves no written chunk unsynced at close.
    if (m_pendingSync) {
        m_clock.cancel(*m_pendingSync);
        m_pendingSync.reset();
        sync();
    }
    m_file.close();
    m_lastSync.reset();
}
