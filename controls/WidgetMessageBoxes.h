// SPDX-License-Identifier: MIT
// WidgetMessageBoxes: the operator's boxes as real Qt message boxes, shown modal to the window
// but without a nested event loop: each box reports its end through its callback.
#pragma once

#include "base/MessageBoxes.h"

#include <QPointer>
#include <QWidget>

class WidgetMessageBoxes : public MessageBoxes
{
public:
    explicit WidgetMessageBoxes(QWidget *window = nullptr) : m_window(window) {}
    void setWindow(QWidget *window) { m_window = window; }

    void information(const QString &text, std::function<void()> closed) override;
    void error(const QString &text, std::function<void()> closed) override;
    void confirm(const QString &text, std::function<void(bool yes)> answered) override;

private:
    QPointer<QWidget> m_window;
};
