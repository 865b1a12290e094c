// SPDX-License-Identifier: MIT
#include "controls/TerminalView.h"

TerminalView::TerminalView(QWidget *parent) : QAbstractScrollArea(parent) {}
TerminalView::~TerminalView() = default;
void TerminalView::write(const QByteArray &) {}
void TerminalView::clearScreen() {}
