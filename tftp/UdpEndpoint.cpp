// SPDX-License-Identifier: MIT
#include "tftp/UdpEndpoint.h"

#include "tftp/TftpLog.h"

#include <QSocketNotifier>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tftp {

#ifdef Q_OS_UNIX
// What one recvmmsg and one sendmmsg need, made once with the endpoint.
struct UdpEndpoint::Batch
{
    // A wake-up rarely finds more than a few datagrams: the sender of a window waits for its ACK.
    static constexpr int receiveSlots = 8;
    static constexpr size_t slotBytes = 65536; // the largest UDP payload: nothing is cut
    std::vector<char> receiveBuffers = std::vector<char>(receiveSlots * slotBytes);
    std::array<mmsghdr, receiveSlots> received{};
    std::array<iovec, receiveSlots> receivedParts{};
    std::array<sockaddr_in, receiveSlots> senders{};

    std::vector<mmsghdr> sending;
    std::vector<iovec> sendingParts;
    std::vector<sockaddr_in> receivers;
};

namespace {
// A peer in lock step answers within a round trip of what was sent. Waiting for that answer in
// the receive call itself is far cheaper than going back to the event loop's poll: on the
// machines measured, a server that sleeps in poll for every ACK uses about a quarter more CPU
// per block. The wait is bounded so the thread stays responsive: each wait lasts at most the
// socket's receive time-out (the kernel rounds it up to its own tick, a few milliseconds), and
// the waits of one wake-up stop after `lingerBudget`; a peer that took longer than
// `slowAnswer` (a slow loader, a lost datagram) is not waited for during the next
// `lingerPause` wake-ups.
constexpr timeval lingerWait{0, 1000};
constexpr std::chrono::microseconds lingerBudget{2000};
constexpr std::chrono::microseconds slowAnswer{1000};
constexpr int lingerPause = 256;
} // namespace
#endif

UdpEndpoint::UdpEndpoint(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    m_batch = std::make_unique<Batch>();
#else
    m_recv_buf.resize(65536);
#endif
}

UdpEndpoint::~UdpEndpoint()
{
    close();
}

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
#ifdef Q_OS_UNIX
    // The bound socket is taken over: a descriptor of its own, read without QUdpSocket, whose
    // readiness check costs a system call per datagram. Nothing is read before the hand-over.
    m_fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_port = socket->localPort();
    delete socket;
    if (m_fd < 0)
        return ServerError{ServerError::Kind::BindFailed, port, qt_error_string(errno)};
    // Blocking, so that a wait for a peer's answer can sleep in the receive call, but only with
    // the receive time-out in place: without it the socket stays non-blocking and never waits.
    // Every other call says MSG_DONTWAIT itself.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &lingerWait, sizeof lingerWait) == 0) {
        if (const int flags = ::fcntl(m_fd, F_GETFL); flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    m_lingerPause = 0;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdpEndpoint::readPending);
#else
    connect(socket, &QUdpSocket::readyRead, this, &UdpEndpoint::readPending);
    m_socket = socket;
#endif
    qCDebug(lcTftp) << "bound UDP port" << localPort();
    return std::nullopt;
}

bool UdpEndpoint::isBound() const
{
#ifdef Q_OS_UNIX
    return m_fd >= 0;
#else
    return m_socket != nullptr;
#endif
}

void UdpEndpoint::close()
{
    m_queue.clear();
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return;
    // Closing may happen inside the notifier's own signal (a handler stopping the server).
    m_notifier->setEnabled(false);
    m_notifier->disconnect(this);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
#else
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
#endif
}

quint16 UdpEndpoint::localPort() const
{
#ifdef Q_OS_UNIX
    return m_fd >= 0 ? m_port : 0;
#else
    return m_socket ? m_socket->localPort() : 0;
#endif
}

std::optional<QString> UdpEndpoint::send(QByteArrayView bytes, const QHostAddress &address, quint16 port)
{
    queue(bytes, address, port);
    if (const std::optional<Refused> refused = flush())
        return refused->error;
    return std::nullopt;
}

void UdpEndpoint::queue(QByteArrayView bytes, const QHostAddress &address, quint16 port)
{
    m_queue.push_back({bytes, &address, port});
}

std::optional<UdpEndpoint::Refused> UdpEndpoint::flush()
{
    std::optional<Refused> first;
    const auto refuse = [&](const Outgoing &out, const QString &error) {
        qCDebug(lcTftp) << "send to" << *out.address << out.port << "failed:" << error;
        if (!first)
            first = Refused{*out.address, out.port, error};
    };
    if (!isBound()) {
        for (const Outgoing &out : m_queue)
            refuse(out, QStringLiteral("the server is not running"));
        m_queue.clear();
        return first;
    }
#ifdef Q_OS_UNIX
    Batch &batch = *m_batch;
    const size_t count = m_queue.size();
    if (batch.sending.size() < count) {
        batch.sending.resize(count);
        batch.sendingParts.resize(count);
        batch.receivers.resize(count);
    }
    for (size_t i = 0; i < count; ++i) {
        const Outgoing &out = m_queue[i];
        sockaddr_in &to = batch.receivers[i];
        to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(out.port);
        to.sin_addr.s_addr = htonl(out.address->toIPv4Address());
        batch.sendingParts[i] = {const_cast<char *>(out.bytes.data()), size_t(out.bytes.size())};
        msghdr &header = batch.sending[i].msg_hdr;
        header = {};
        header.msg_name = &to;
        header.msg_namelen = sizeof to;
        header.msg_iov = &batch.sendingParts[i];
        header.msg_iovlen = 1;
    }
    size_t at = 0;
    while (at < count) {
        const int sent = ::sendmmsg(m_fd, batch.sending.data() + at, unsigned(count - at), MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The datagram at `at` was refused; the rest still go.
            refuse(m_queue[at], qt_error_string(errno));
            ++at;
            continue;
        }
        at += size_t(sent);
    }
    m_sentSinceRead += count;
#else
    for (const Outgoing &out : m_queue) {
        if (m_socket->writeDatagram(out.bytes.data(), out.bytes.size(), *out.address, out.port) != out.bytes.size())
            refuse(out, m_socket->errorString());
    }
#endif
    m_queue.clear();
    return first;
}

void UdpEndpoint::readPending()
{
#ifdef Q_OS_UNIX
    using std::chrono::steady_clock;
    Batch &batch = *m_batch;
    const steady_clock::time_point woken = steady_clock::now();
    bool awaitAnswer = false;
    if (m_lingerPause > 0)
        --m_lingerPause;
    while (m_fd >= 0) {
        for (int i = 0; i < Batch::receiveSlots; ++i) {
            batch.receivedParts[size_t(i)] = {batch.receiveBuffers.data() + size_t(i) * Batch::slotBytes,
                                              Batch::slotBytes};
            msghdr &header = batch.received[size_t(i)].msg_hdr;
            header = {};
            header.msg_name = &batch.senders[size_t(i)];
            header.msg_namelen = sizeof(sockaddr_in);
            header.msg_iov = &batch.receivedParts[size_t(i)];
            header.msg_iovlen = 1;
        }
        // Every datagram waiting, in one call; or, after answering, the first one to come.
        m_sentSinceRead = 0;
        const steady_clock::time_point asked = steady_clock::now();
        const int got = ::recvmmsg(m_fd, batch.received.data(), Batch::receiveSlots,
                                   awaitAnswer ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
        if (awaitAnswer && (got <= 0 || steady_clock::now() - asked > slowAnswer))
            m_lingerPause = lingerPause;
        if (got <= 0)
            return; // nothing more waits (or the error will show again on the next wake-up)
        const int fd = m_fd;
        for (int i = 0; i < got && m_fd == fd; ++i) {
            const sockaddr_in &from = batch.senders[size_t(i)];
            if (from.sin_family != AF_INET || !m_receiver)
                continue;
            // One address object while the peer stays the same: no allocation per datagram.
            const quint32 ip = ntohl(from.sin_addr.s_addr);
            if (ip != m_senderIp || m_sender.isNull()) {
                m_sender = QHostAddress(ip);
                m_senderIp = ip;
            }
            m_senderPort = ntohs(from.sin_port);
            m_receiver(QByteArrayView(batch.receiveBuffers.data() + size_t(i) * Batch::slotBytes,
                                      qsizetype(batch.received[size_t(i)].msg_len)),
                       m_sender, m_senderPort);
        }
        if (got == Batch::receiveSlots) {
            awaitAnswer = false; // more may wait already
            continue;
        }
        awaitAnswer = m_sentSinceRead > 0 && m_lingerPause == 0 && steady_clock::now() - woken < lingerBudget;
        if (!awaitAnswer)
            return;
    }
#else
    // One datagram per notification: one that is waiting makes the socket readable again at once.
    if (!m_socket)
        return;
    const qint64 length = m_socket->readDatagram(m_recv_buf.data(), qint64(m_recv_buf.size()), &m_sender,
                                                 &m_senderPort);
    if (length >= 0 && m_receiver)
        m_receiver(QByteArrayView(m_recv_buf.data(), length), m_sender, m_senderPort);
#endif
}

} // namespace tftp
