// SPDX-License-Identifier: MIT
#include "workflow/ResendFailureBoxes.h"

#include "base/MessageBoxes.h"
#include "tftp/TftpServer.h"

#include <QPointer>

ResendFailureBoxes::ResendFailureBoxes(TftpServer &server, MessageBoxes &boxes, QObject *parent)
    : QObject(parent), m_boxes(boxes)
{
    connect(&server, &TftpServer::sendFailed, this, &ResendFailureBoxes::show);
}

void ResendFailureBoxes::show(const QString &text, bool onTick)
{
    // Reply failures come with onTick false and are ignored; tick failures while a box is open are
    // dropped, not queued.
    if (!onTick || m_boxOpen)
        return;
    m_boxOpen = true;
    // The box may outlive this object, so its close callback checks the pointer first.
    QPointer<ResendFailureBoxes> self(this);
    m_boxes.error(text, [self] {
        if (self)
            self->m_boxOpen = false;
    });
}
