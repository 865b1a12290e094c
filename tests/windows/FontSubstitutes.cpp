// SPDX-License-Identifier: MIT
// The window's fonts for the tests of widgets under wine, as the program's main() names them:
// the offscreen platform sees only the fonts beside the tests (Liberation, DejaVu), where a
// Windows PC has Courier New and Times New Roman themselves.
#include <QCoreApplication>
#include <QFont>

namespace {

void substituteWindowFonts()
{
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(substituteWindowFonts)
