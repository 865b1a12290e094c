// SPDX-License-Identifier: MIT
#include "workflow/RunFlag.h"

RunFlag::RunFlag(QObject *parent) : QObject(parent) {}

void RunFlag::setInProgress(bool on)
{
    // The signal fires only on a real change, so listeners can treat each one as a transition.
    if (m_inProgress == on)
        return;
    m_inProgress = on;
    emit inProgressChanged(on);
}

void RunFlag::setClosing()
{
    if (m_closing)
        return;
    m_closing = true;
    emit closingSet();
}
