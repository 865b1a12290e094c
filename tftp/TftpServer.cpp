// SPDX-License-Identifier: MIT
#include "tftp/TftpServer.h"

#include "base/ClockTimer.h"
#include "tftp/TftpLog.h"
#include "tftp/TftpTexts.h"
#include "tftp/TransferTable.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

using tftp::TransferTable;

TftpServer::TftpServer(Clock &clock, Ticks ticks, QObject *parent) : QObject(parent), m_endpoint(this)
{
    // Every datagram the socket receives goes to handleDatagram.
    m_endpoint.setReceiver([this](QByteArrayView datagram, const QHostAddress &sender, quint16 port) {
        handleDatagram(datagram, sender, port);
    });
    // With Ticks::Own, a ClockTimer on `clock` calls tick() every m_timing.tick (1000 ms by
    // default). With Ticks::Caller no timer is made.
    if (ticks == Ticks::Own) {
        m_ticks = std::make_unique<ClockTimer>(clock, m_timing.tick, this, [this] { tick(); });
        m_ticks->start();
    }
}

TftpServer::~TftpServer() = default;

void TftpServer::setTiming(Timing timing)
{
    m_timing = timing;
    // The own timer is started again so the new interval takes effect. A caller-ticked server only
    // stores the new timing.
    if (m_ticks) {
        m_ticks->setInterval(m_timing.tick);
        m_ticks->start();
    }
}

std::optional<tftp::ServerError> TftpServer::start(const QString &directory)
{
    const QFileInfo folder(directory);
    // An empty path or one that is no folder fails before anything changes, with the folder as
    // `detail`.
    if (directory.isEmpty() || !folder.isDir())
        return tftp::ServerError{tftp::ServerError::Kind::NoDirectory, m_port, directory};
    // The old table ends its held transfers and its events are emitted. Its id counter carries on,
    // so ids stay unique across starts.
    if (m_table) {
        m_table->restart();
        dispatch(false);
        m_nextId = m_table->nextId();
    }
    m_table = std::make_unique<TransferTable>(QDir::cleanPath(folder.absoluteFilePath()), m_nextId, tftp::NameRule(),
                                              m_options);
    // The socket is bound anew on every start. On a bind failure it stays closed, while the new
    // table stays in place.
    m_endpoint.close();
    if (std::optional<tftp::ServerError> error = m_endpoint.bind(m_port)) {
        qCDebug(lcTftp).noquote() << error->text();
        return error;
    }
    qCDebug(lcTftp) << "serving" << m_table->serve_dir() << "on UDP port" << tftp_port();
    return std::nullopt;
}

void TftpServer::stop()
{
    m_endpoint.close();
}

quint16 TftpServer::tftp_port() const
{
    // localPort() reports the real port when 0 was asked for.
    return m_endpoint.isBound() ? m_endpoint.localPort() : m_port;
}

QString TftpServer::serve_dir() const
{
    return m_table ? m_table->serve_dir() : QString();
}

std::vector<tftp::Transfer> TftpServer::transfers() const
{
    return m_table ? m_table->transfers() : std::vector<tftp::Transfer>();
}

void TftpServer::handleDatagram(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    // Datagrams before the first start are dropped.
    if (!m_table)
        return;
    m_table->handleDatagram(datagram, sender_ip, sender_port);
    dispatch(false);
}

void TftpServer::tick()
{
    if (!m_table)
        return; // never started
    m_table->tick();
    dispatch(true);
}

void TftpServer::dispatch(bool fromTick)
{
    TransferTable &table = *m_table;
    // While stopped, the links still count down, but nothing leaves.
    const std::optional<QString> failure = m_endpoint.isBound() ? sendAll(table) : std::nullopt;
    if (table.events().empty()) {
        // Output is cleared even when there are no events, so nothing queued is sent twice.
        table.clearOutput();
    } else {
        // Handlers may start or stop the server, and so replace the table: emit from a copy.
        const std::vector<TransferTable::Event> events = table.events();
        table.clearOutput();
        QPointer<TftpServer> alive(this);
        for (const TransferTable::Event &event : events) {
            if (!alive)
                return;
            if (event.kind == TransferTable::EventKind::Begun)
                emit transferBegun(event.transfer);
            else if (event.kind == TransferTable::EventKind::Progress)
                emit transferProgress(event.transfer);
            else
                emit transferEnded(event.transfer);
        }
        if (!alive)
            return;
    }
    // sendFailed comes after the transfer signals, and only if no handler destroyed the server.
    if (failure)
        emit sendFailed(*failure, fromTick);
}

std::optional<QString> TftpServer::sendAll(const TransferTable &table)
{
    // All in one go (a window is one system call); one refused never holds back the others.
    for (const TransferTable::Transmit &out : table.transmits())
        m_endpoint.queue(out.bytes, out.address, out.port);
    const std::optional<tftp::UdpEndpoint::Refused> refused = m_endpoint.flush();
    if (!refused)
        return std::nullopt;
    // %1 becomes the address and port, joined by a colon; %2 becomes the system's reason.
    return QLatin1String(tftp::texts::sendFailed)
        .arg(refused->address.toString() + u':' + QString::number(refused->port), refused->error);
}
