// SPDX-License-Identifier: MIT
// TerminalView: read-only view of the module's serial console. It only displays the bytes it
// is given; the console channel decides what they are.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>

class TerminalView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    void write(const QByteArray &bytes);
    void clearScreen();
};
