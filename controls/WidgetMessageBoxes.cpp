// SPDX-License-Identifier: MIT
#include "controls/WidgetMessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

// Creates the box as a child of the window, or as a top-level box if the window is null or already
// destroyed. WA_DeleteOnClose lets the box free itself once closed, so callers keep no pointer to
// it.
QMessageBox *openBox(QWidget *window, QMessageBox::Icon icon, const QString &title, const QString &text,
                     QMessageBox::StandardButtons buttons)
{
    auto *box = new QMessageBox(icon, title, text, buttons, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

void WidgetMessageBoxes::information(const QString &text, std::function<void()> closed)
{
    QMessageBox *box = openBox(m_window, QMessageBox::Information, QGuiApplication::applicationDisplayName(), text,
                               QMessageBox::Ok);
    // The box is the connection's context, so the lambda goes away with the box. It runs on every
    // way of finishing, Escape included.
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    // open() shows the box window-modal and returns at once, so the caller learns the outcome only
    // through the callback.
    box->open();
}

void WidgetMessageBoxes::error(const QString &text, std::function<void()> closed)
{
    QMessageBox *box = openBox(m_window, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->open();
}

void WidgetMessageBoxes::confirm(const QString &text, std::function<void(bool yes)> answered)
{
    QMessageBox *box = openBox(m_window, QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                               QMessageBox::Yes | QMessageBox::No);
    // Only the Yes button gives true; No or any other result gives false.
    QObject::connect(box, &QMessageBox::finished, box, [answered = std::move(answered)](int result) {
        if (answered)
            answered(result == QMessageBox::Yes);
    });
    box->open();
}
