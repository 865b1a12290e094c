// SPDX-License-Identifier: MIT
// FormLook: the font and colours of the tool's windows, so that every window looks like the one
// the operator knows.
#pragma once

#include <QFont>
#include <QPalette>
#include <QWidget>

namespace FormLook {

inline void apply(QWidget &window)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(16);
    window.setFont(font);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

} // namespace FormLook
