// SPDX-License-Identifier: MIT
#include "tftp/TftpServer.h"

#include "tftp/TftpLog.h"
#include "tftp/TftpTexts.h"
#include "tftp/TransferTable.h"
#include "workflow/MessageBoxes.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using tftp::TransferTable;

TftpServer::TftpServer(Ticks ticks, QObject *parent) : QObject(parent), m_endpoint(this)
{
    m_endpoint.setReceiver([this](QByteArrayView datagram, const QHostAddress &sender, quint16 port) {
        ServerUDPRead(datagram, sender, port);
    });
    if (ticks == Ticks::Own) {
        m_timer = new QTimer(this);
        m_timer->setInterval(m_timing.tick);
        connect(m_timer, &QTimer::timeout, this, &TftpServer::Timer2Timer);
        m_timer->start();
    }
}

TftpServer::~TftpServer() = default;

void TftpServer::setTiming(Timing timing)
{
    m_timing = timing;
    if (m_timer)
        m_timer->start(m_timing.tick);
}

std::optional<tftp::ServerError> TftpServer::StartFileServer(const QString &directory)
{
    const QFileInfo folder(directory);
    if (directory.isEmpty() || !folder.isDir())
        return tftp::ServerError{tftp::ServerError::Kind::NoDirectory, m_port, directory};
    if (m_table) {
        m_table->restart();
        dispatch(false);
        m_nextId = m_table->nextId();
    }
    m_table = std::make_unique<TransferTable>(QDir::cleanPath(folder.absoluteFilePath()), m_nextId);
    m_endpoint.close();
    if (std::optional<tftp::ServerError> error = m_endpoint.bind(m_port)) {
        qCDebug(lcTftp).noquote() << error->text();
        return error;
    }
    qCDebug(lcTftp) << "serving" << m_table->serve_dir() << "on UDP port" << tftp_port();
    return std::nullopt;
}

void TftpServer::StopFileServer()
{
    m_endpoint.close();
}

quint16 TftpServer::tftp_port() const
{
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

void TftpServer::ServerUDPRead(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    if (!m_table)
        return;
    m_table->handleDatagram(datagram, sender_ip, sender_port);
    dispatch(false);
}

void TftpServer::Timer2Timer()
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
    if (failure)
        reportSendFailure(*failure, fromTick);
}

std::optional<QString> TftpServer::sendAll(const TransferTable &table)
{
    std::optional<QString> first;
    // Each packet goes out on its own: one refused never holds back the others.
    for (const TransferTable::Transmit &out : table.transmits()) {
        if (const std::optional<QString> error = m_endpoint.send(out.bytes, out.address, out.port)) {
            qCDebug(lcTftp) << "send to" << out.address << out.port << "failed:" << *error;
            if (!first)
                first = QLatin1String(tftp::texts::sendFailed)
                            .arg(out.address.toString() + u':' + QString::number(out.port), *error);
        }
    }
    return first;
}

void TftpServer::reportSendFailure(const QString &text, bool showBox)
{
    emit sendFailed(text);
    // A box per failed tick would pile up behind the first while the network stays away.
    if (!showBox || !m_boxes || m_boxOpen)
        return;
    m_boxOpen = true;
    QPointer<TftpServer> self(this);
    m_boxes->error(text, [self] {
        if (self)
            self->m_boxOpen = false;
    });
}
