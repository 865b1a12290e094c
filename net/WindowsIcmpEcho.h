// SPDX-License-Identifier: MIT
// WindowsIcmpEcho: ICMP echo through the system's ICMP service (IcmpSendEcho2). The request
// runs in the system; a short poll of its event on this object's thread picks up the outcome,
// so the window never waits on the network.
#pragma once

#include "net/IcmpEcho.h"

#include <memory>
#include <optional>

class QTimer;

namespace net {

class WindowsIcmpEcho : public IcmpEcho
{
    Q_OBJECT
public:
    explicit WindowsIcmpEcho(QObject *parent = nullptr);
    ~WindowsIcmpEcho() override;

    void send(const QString &host) override;

    // Opens the ICMP handle unless it is open; send() opens it too.
    std::optional<NetError> open();

    struct Request; // one request while the system holds it

private:
    void sendTo(quint32 address, quint64 request);
    void later(quint64 request, std::function<void()> outcome);
    void poll();
    void report(unsigned long status, quint32 replyAddress, int size, int timeMs, quint32 target);
    void abandon();

    std::shared_ptr<void> m_icmp; // the ICMP handle; each request in the system holds it too
    std::unique_ptr<Request> m_pending;
    QTimer *m_poll = nullptr;    // looks at the pending request's event
    QTimer *m_overdue = nullptr; // ends a request whose completion never comes
    quint32 m_target = 0;
    quint64 m_request = 0;
};

} // namespace net
