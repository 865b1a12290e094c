// SPDX-License-Identifier: MIT
// TftpServer: the TFTP file server as the window, the update run and `modflash serve` use it.
// It joins the protocol core (TransferTable) to one UDP socket (UdpEndpoint) and to one tick
// source, and reports each transfer through signals.
//
// Ticks: a server has exactly one tick source, fixed when it is made. With Ticks::Own it ticks
// on the clock it is given (headless use); with Ticks::Caller the owner calls tick() once a
// second, as the window does from its 1000 ms timer (and nobody else calls it on a server with
// its own ticks). Either way the ticks run whether the server is running, stopped or never
// started: links counted down while stopped must still expire and close their files.
//
// Failures are reported, never shown: sendFailed() says which send failed and whether it was a
// resend on the tick; the owner decides what the operator sees.
#pragma once

#include "tftp/OptionSettings.h"
#include "tftp/ServerError.h"
#include "tftp/Transfer.h"
#include "tftp/UdpEndpoint.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class ClockTimer;

namespace tftp {
class TransferTable;
}

class TftpServer : public QObject
{
    Q_OBJECT
public:
    enum class Ticks { Own, Caller };
    struct Timing
    {
        std::chrono::milliseconds tick{1000}; // used by Ticks::Own only
    };
    static constexpr quint16 defaultPort = 69;

    explicit TftpServer(Clock &clock, Ticks ticks = Ticks::Own, QObject *parent = nullptr);
    ~TftpServer() override;

    // The port the next StartFileServer binds: 69 unless set (0 takes any free port).
    void setPort(quint16 port) { m_port = port; }
    void setTiming(Timing timing);
    // What the next start grants of the options clients ask for (RFC 2347).
    void setOptions(tftp::OptionSettings options) { m_options = options; }
    tftp::OptionSettings options() const { return m_options; }

    // Serves `directory` (the firmware file's folder) with a fresh transfer table, binding the
    // port anew every time. Transfers still held are ended. On failure the server is not running.
    std::optional<tftp::ServerError> start(const QString &directory);
    // Closes the socket. The table stays: its links go on being counted and expire, but
    // nothing is sent while the server is stopped.
    void stop();

    bool isRunning() const { return m_endpoint.isBound(); }
    // The bound port while running (the real one when 0 was asked for), else the one to bind.
    quint16 tftp_port() const;
    QString serve_dir() const;
    std::vector<tftp::Transfer> transfers() const;

    // The datagram handler: the socket's datagrams come here; so may a test's.
    void handleDatagram(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    // The one-second tick: resends and expiry.
    void tick();

signals:
    void transferBegun(const tftp::Transfer &transfer);
    // Every 64 KiB moved; bytes, size and percent() tell how far it is.
    void transferProgress(const tftp::Transfer &transfer);
    void transferEnded(const tftp::Transfer &transfer);
    // A packet the network refused, in words; `onTick` for a resend made by the tick (the
    // reply to a datagram fails quietly: its peer will ask again).
    void sendFailed(const QString &text, bool onTick);

private:
    void dispatch(bool fromTick);
    // Sends what the table asks for; the first failure, in words.
    std::optional<QString> sendAll(const tftp::TransferTable &table);

    tftp::UdpEndpoint m_endpoint;
    std::unique_ptr<tftp::TransferTable> m_table; // none until the first start
    std::unique_ptr<ClockTimer> m_ticks;          // Ticks::Own only
    Timing m_timing;
    tftp::OptionSettings m_options;
    quint16 m_port = defaultPort;
    quint64 m_nextId = 1;
};
