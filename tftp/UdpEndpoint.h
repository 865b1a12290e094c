// SPDX-License-Identifier: MIT
// UdpEndpoint: the server's one UDP socket, bound on every local IPv4 address. Every datagram
// received goes to the receiver callback; every packet, replies and resends alike, leaves
// from this socket. A thin adapter: it knows nothing of TFTP.
#pragma once

#include "tftp/ServerError.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QUdpSocket;

namespace tftp {

class UdpEndpoint : public QObject
{
    Q_OBJECT
public:
    using Receiver = std::function<void(QByteArrayView datagram, const QHostAddress &sender, quint16 port)>;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    void setReceiver(Receiver receiver) { m_receiver = std::move(receiver); }

    // Binds a new socket to `port` (0: any free port). The port is never shared with another
    // socket, so a second server on it fails here instead of splitting the traffic.
    std::optional<ServerError> bind(quint16 port);
    void close();
    bool isBound() const { return m_socket != nullptr; }
    quint16 localPort() const;

    // The system's words when the datagram could not be sent.
    std::optional<QString> send(QByteArrayView bytes, const QHostAddress &address, quint16 port);

private:
    void readPending();

    QUdpSocket *m_socket = nullptr;
    Receiver m_receiver;
    std::vector<char> m_recv_buf; // the largest UDP payload, so no datagram is ever cut
    QHostAddress m_sender;
    quint16 m_senderPort = 0;
};

} // namespace tftp
