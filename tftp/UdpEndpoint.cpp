// SPDX-License-Identifier: MIT
#include "tftp/UdpEndpoint.h"

#include "tftp/TftpLog.h"

#include <QUdpSocket>

namespace tftp {

UdpEndpoint::UdpEndpoint(QObject *parent) : QObject(parent), m_recv_buf(65536) {}

UdpEndpoint::~UdpEndpoint() = default;

std::optional<ServerError> UdpEndpoint::bind(quint16 port)
{
    close();
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        ServerError error{ServerError::Kind::BindFailed, port, socket->errorString()};
        if (socket->error() == QAbstractSocket::AddressInUseError)
            error.kind = ServerError::Kind::PortInUse;
        else if (socket->error() == QAbstractSocket::SocketAccessError)
            error.kind = ServerError::Kind::PortAccess;
        delete socket;
        return error;
    }
    connect(socket, &QUdpSocket::readyRead, this, &UdpEndpoint::readPending);
    m_socket = socket;
    qCDebug(lcTftp) << "bound UDP port" << localPort();
    return std::nullopt;
}

void UdpEndpoint::close()
{
    if (!m_socket)
        return;
    // Closing may happen inside the socket's own readyRead (a handler stopping the server).
    m_socket->disconnect(this);
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
}

quint16 UdpEndpoint::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

std::optional<QString> UdpEndpoint::send(QByteArrayView bytes, const QHostAddress &address, quint16 port)
{
    if (!m_socket)
        return QStringLiteral("the server is not running");
    if (m_socket->writeDatagram(bytes.data(), bytes.size(), address, port) != bytes.size())
        return m_socket->errorString();
    return std::nullopt;
}

void UdpEndpoint::readPending()
{
    // One datagram per notification: a transfer is lock-step, so after the reply there is
    // rarely another datagram waiting, and asking costs a system call per datagram. One that
    // is waiting makes the socket readable again at once.
    if (!m_socket)
        return;
    const qint64 length = m_socket->readDatagram(m_recv_buf.data(), qint64(m_recv_buf.size()), &m_sender,
                                                 &m_senderPort);
    if (length >= 0 && m_receiver)
        m_receiver(QByteArrayView(m_recv_buf.data(), length), m_sender, m_senderPort);
}

} // namespace tftp
