// SPDX-License-Identifier: MIT
// UdpEndpoint: the server's one UDP socket, bound on every local IPv4 address. Every datagram
// received goes to the receiver callback; every packet, replies and resends alike, leaves
// from this socket. A thin adapter: it knows nothing of TFTP.
//
// On POSIX systems the socket is bound through QUdpSocket (for its errors) and then read and
// written directly: one recvmmsg takes every datagram waiting at a wake-up, one sendmmsg sends
// what the handling of them produced, and nothing is allocated per datagram. After answering,
// it waits briefly in the receive call for the peer's next datagram (see lingerWait).
#pragma once

#include "tftp/ServerError.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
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
    bool isBound() const;
    quint16 localPort() const;

    // The system's words when the datagram could not be sent.
    std::optional<QString> send(QByteArrayView bytes, const QHostAddress &address, quint16 port);

    // Datagrams to send together: queue them, then flush() sends them in as few calls as the
    // system allows. `bytes` must stay valid until the flush.
    void queue(QByteArrayView bytes, const QHostAddress &address, quint16 port);
    struct Refused
    {
        QHostAddress address;
        quint16 port = 0;
        QString error;
    };
    // Sends every queued datagram; one refused never holds back the others. The first refused.
    std::optional<Refused> flush();

private:
    void readPending();

    QUdpSocket *m_socket = nullptr; // the portable path, and the binding on every system
    Receiver m_receiver;
    std::vector<char> m_recv_buf; // the largest UDP payload, so no datagram is ever cut
    QHostAddress m_sender;
    quint16 m_senderPort = 0;

    struct Outgoing
    {
        QByteArrayView bytes;
        const QHostAddress *address;
        quint16 port;
    };
    std::vector<Outgoing> m_queue;

#ifdef Q_OS_UNIX
    struct Batch;
    std::unique_ptr<Batch> m_batch;
    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_senderIp = 0;
    size_t m_sentSinceRead = 0; // datagrams sent since the last receive call
    int m_lingerPause = 0;      // wake-ups left without waiting for an answer
#endif
};

} // namespace tftp
