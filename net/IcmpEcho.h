// SPDX-License-Identifier: MIT
// IcmpEcho: the seam to the platform's ICMP echo. One request per send(), reported through
// signals once the outcome is known; send() itself never waits. One implementation per OS
// (LinuxIcmpEcho, WindowsIcmpEcho) and a fake in the tests.
#pragma once

#include "net/NetError.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace net {

struct EchoSettings
{
    int packetSize = 32;                     // data bytes of each request, every one '#'
    std::chrono::milliseconds timeout{3000}; // how long a request waits for its reply
    int ttl = 255;
};

class IcmpEcho : public QObject
{
    Q_OBJECT
public:
    explicit IcmpEcho(QObject *parent = nullptr);
    ~IcmpEcho() override;

    const EchoSettings &settings() const { return m_settings; }
    void setSettings(const EchoSettings &settings) { m_settings = settings; }

    // Sends one echo request to `host`: a dotted IPv4 text is used as it is, any other text is
    // looked up by name first. Exactly one of the outcome signals follows, then
    // requestFinished(); after an error, failed() alone. A new send() drops the request before
    // it, whose outcome is then never reported.
    virtual void send(const QString &host) = 0;

signals:
    // A reply to this request: who sent it (dotted IPv4), its data bytes and the round trip.
    void replied(const QString &host, int size, int timeMs);
    // Destination net or host unreachable, reported by `host`.
    void hostUnreachable(const QString &host);
    void invalidHost();
    void timedOut();
    // The request is over, whatever its outcome (also one that raised none of the signals
    // above, such as a time-exceeded message).
    void requestFinished();
    void failed(const net::NetError &error);

protected:
    // The shared first step of send(): `go` gets the address (host order) to send to, or, when
    // `host` names nothing, invalidHost() and failed() are emitted. Results of lookups that a
    // newer send() overtook are dropped.
    void resolve(const QString &host, std::function<void(quint32 address)> go);

private:
    EchoSettings m_settings;
    quint64 m_lookup = 0;
};

// The platform's echo: an ICMP socket on Linux, the system's ICMP service on Windows.
std::unique_ptr<IcmpEcho> makeSystemIcmpEcho(QObject *parent = nullptr);

} // namespace net
