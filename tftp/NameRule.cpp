// SPDX-License-Identifier: MIT
#include "tftp/NameRule.h"

#include <QStringView>

namespace tftp {

namespace {

// Windows opens these as devices in any folder, in any case and with any extension.
bool isWindowsDevice(QStringView name)
{
    // The part before the first dot, without the blanks Windows drops at its end.
    QStringView base = name.left(name.indexOf(u'.'));
    while (base.endsWith(u' '))
        base.chop(1);
    for (const char16_t *device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (base.compare(QStringView(device), Qt::CaseInsensitive) == 0)
            return true;
    }
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits Windows also takes for 1 to 3.
    if (base.size() != 4)
        return false;
    const QStringView stem = base.first(3);
    if (stem.compare(u"COM", Qt::CaseInsensitive) != 0 && stem.compare(u"LPT", Qt::CaseInsensitive) != 0)
        return false;
    const char16_t digit = base[3].unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

} // namespace

bool NameRule::allows(const QString &name) const
{
    // Nothing outside the served folder: no separators of any platform, no drive, no parent.
    if (name.contains(u'\\') || name.contains(u'/') || name.contains(u':') || name.contains(QStringLiteral("..")))
        return false;
    if (m_platform != Platform::Windows)
        return true;
    // Windows drops trailing dots and blanks, so "fw.bin." would reach "fw.bin".
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    return !isWindowsDevice(name);
}

bool NameRule::same(const QString &a, const QString &b) const
{
    if (m_platform != Platform::Windows)
        return a == b;
    // Windows folds case one UTF-16 unit at a time, to upper case, as its file systems do.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && a[i].toUpper() != b[i].toUpper())
            return false;
    }
    return true;
}

} // namespace tftp
