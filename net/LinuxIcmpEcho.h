// SPDX-License-Identifier: MIT
// LinuxIcmpEcho: ICMP echo over an unprivileged ICMP datagram socket where
// net.ipv4.ping_group_range allows one, else a raw socket (root or CAP_NET_RAW). Non-blocking;
// a socket notifier hands in what arrives and a timer ends an unanswered request.
#pragma once

#include "net/IcmpEcho.h"
#include "net/IcmpPacket.h"

#include <QElapsedTimer>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace net {

class LinuxIcmpEcho : public IcmpEcho
{
    Q_OBJECT
public:
    enum class SocketKind { None, Datagram, Raw };

    explicit LinuxIcmpEcho(QObject *parent = nullptr);
    ~LinuxIcmpEcho() override;

    void send(const QString &host) override;

    // Opens the socket unless it is open; the error tells why neither kind could be opened and
    // what the operator can do. send() opens it too, so a remedy applied meanwhile takes effect.
    std::optional<NetError> open();
    SocketKind socketKind() const { return m_kind; }

private:
    void sendTo(quint32 address, quint64 request);
    void later(quint64 request, std::function<void()> outcome);
    void clearStaleErrors();
    void readDatagrams();
    void readErrorQueue();
    void handle(const IcmpMessage &message, quint32 from);
    void onTimeout();

    int m_fd = -1;
    SocketKind m_kind = SocketKind::None;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timeout = nullptr;
    quint16 m_identifier = 0; // ours on a raw socket; the kernel's (the socket's port) on a datagram one
    quint16 m_sequence = 0;
    quint64 m_request = 0; // counts send() calls, so that outcomes of dropped requests are never told
    bool m_waiting = false;
    QElapsedTimer m_sentAt;
};

} // namespace net
