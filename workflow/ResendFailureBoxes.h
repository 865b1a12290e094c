// SPDX-License-Identifier: MIT
// ResendFailureBoxes: what the operator sees when the file server's resends fail. A resend on the
// tick that the network refuses shows an error box; a box per failed tick would pile up behind the
// first while the network stays away, so at most one is open at a time. Replies to datagrams fail
// quietly: their peer asks again.
#pragma once

#include <QObject>

class MessageBoxes;
class TftpServer;

class ResendFailureBoxes : public QObject
{
    Q_OBJECT
public:
    ResendFailureBoxes(TftpServer &server, MessageBoxes &boxes, QObject *parent = nullptr);

private:
    void show(const QString &text, bool onTick);

    MessageBoxes &m_boxes;
    bool m_boxOpen = false;
};
