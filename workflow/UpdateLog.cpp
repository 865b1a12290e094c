// SPDX-License-Identifier: MIT
#include "workflow/UpdateLog.h"

#include "workflow/ConsoleCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace UpdateLog {

// Drops every unquoted 't', however many letters the zone field has, along with the blanks already
// written before it; quoted text and the apostrophes themselves are kept, so "h:mm:ss AP t"
// becomes "h:mm:ss AP".
QString withoutTimeZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        // The closing apostrophe has just cleared `quoted`, so the second test is what keeps it in
        // the output.
        if (quoted || c == u'\'' || c != u't') {
            out.append(c);
            continue;
        }
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
    }
    // A zone that led the format leaves the blank that followed it.
    qsizetype lead = 0;
    // For example "t HH:mm" leaves " HH:mm" after the loop and comes back as "HH:mm".
    while (lead < out.size() && out.at(lead).isSpace())
        ++lead;
    return out.mid(lead);
}

QByteArray closeTimeStamp(const QDateTime &now, const QLocale &locale)
{
    const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                          + locale.toString(now.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    return stamp.toLocal8Bit();
}

// Where an installed program lives on Unix: the system's folders, never a log's place, even for
// root who could write there.
static bool isSystemProgramFolder(const QString &dir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dir);
    return false;
#else
    // Cleaned first so that "/usr/bin/" or "/usr/./bin" still match.
    const QString clean = QDir::cleanPath(dir);
    return clean == QLatin1String("/usr") || clean.startsWith(QLatin1String("/usr/")) || clean == QLatin1String("/bin")
           || clean == QLatin1String("/sbin");
#endif
}

QStringList candidateDirectories(const QString &programDir)
{
    QStringList dirs;
    if (!isSystemProgramFolder(programDir))
        dirs.append(programDir);
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Comparing as QDir keeps one directory from being tried twice when the data location is the
    // program's own folder.
    if (!appData.isEmpty() && QDir(appData) != QDir(programDir))
        dirs.append(appData);
    return dirs;
}

static QString writeOne(const QString &path, const QByteArray &bytes)
{
    // The result of mkpath is not checked; a folder that could not be made shows up as the open
    // error below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the old log only once the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write counts as a failure; when commit is not reached, QSaveFile discards the new
    // file and the old log stays.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

Result saveAtClose(ConsoleCapture &capture, const QStringList &dirs, const QDateTime &now, const QString &name)
{
    // The stamp is added before the loop, so it goes into the capture once and every attempt
    // writes the same text.
    capture.addLine(closeTimeStamp(now));
    QStringList failures;
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).filePath(name);
        const QString error = writeOne(path, capture.text());
        if (error.isEmpty())
            return {true, QDir::toNativeSeparators(path), {}};
        // Each failed directory adds a "path: reason" line; with an empty `dirs` the list stays
        // empty and only the heading is reported.
        failures.append(QCoreApplication::translate("UpdateLog", "%1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    return {false,
            {},
            QCoreApplication::translate("UpdateLog", "The console log could not be saved.\n%1")
                .arg(failures.join(QLatin1Char('\n')))};
}

} // namespace UpdateLog
