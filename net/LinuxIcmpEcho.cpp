// SPDX-License-Identifier: MIT
#include "net/LinuxIcmpEcho.h"

#include "net/Ipv4Text.h"
#include "net/NetLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {
namespace {

// Datagrams handled per wake-up; the notifier fires again while more are queued, so a flood of
// foreign ICMP cannot hold the event loop.
constexpr int readBurst = 64;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Combines both socket errors, the program path and the current group id, which fills both ends of
// the suggested range. The range's present contents come from /proc and are empty when unreadable.
// The fixed program name is used when no application object exists.
QString unavailableDetail(int datagramError, int rawError)
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    QString now = range.open(QIODevice::ReadOnly) ? QString::fromLatin1(range.readAll()).simplified() : QString();
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("modflash");
    const QString group = QString::number(getgid());
    return QStringLiteral("no ICMP socket could be opened (datagram socket: %1; raw socket: %2). Any one of "
                          "these lets the address search work: run modflash as root; or give the program the "
                          "capabilities it needs, both at once (a second setcap replaces the first): sudo setcap "
                          "cap_net_bind_service,cap_net_raw+ep %3; or allow your group ICMP "
                          "datagram sockets: sudo sysctl -w net.ipv4.ping_group_range=\"%4 %4\" (now \"%5\").")
        .arg(systemError(datagramError), systemError(rawError), program, group, now);
}

void setOption(int fd, int level, int name, const void *value, socklen_t size)
{
    // A refused option is only logged, and the socket stays in use.
    if (::setsockopt(fd, level, name, value, size) != 0)
        qCWarning(lcNet) << "ICMP socket option" << level << name << "refused:" << systemError(errno);
}

// Addresses are kept in host order inside the tool; htonl converts them to network order here, at
// the socket's edge.
sockaddr_in socketAddress(quint32 address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    return to;
}

} // namespace

LinuxIcmpEcho::LinuxIcmpEcho(QObject *parent) : IcmpEcho(parent), m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    m_timeout->setTimerType(Qt::PreciseTimer);
    connect(m_timeout, &QTimer::timeout, this, &LinuxIcmpEcho::onTimeout);
    // Here a failure is only logged. sendTo() opens the socket again for each request and reports
    // the error then.
    if (const std::optional<NetError> error = open())
        qCDebug(lcNet) << error->text();
}

LinuxIcmpEcho::~LinuxIcmpEcho()
{
    // The notifier is deleted before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<NetError> LinuxIcmpEcho::open()
{
    // An open socket is kept as it is, so the notifier is created only once.
    if (m_fd >= 0)
        return std::nullopt;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd >= 0) {
        m_kind = SocketKind::Datagram;
        // Unreachable reports for a datagram ICMP socket arrive only on its error queue.
        const int on = 1;
        setOption(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else {
        // errno is saved before the raw attempt overwrites it, so the message can name both
        // failures.
        const int datagramError = errno;
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0)
            return NetError{NetError::Kind::IcmpUnavailable, unavailableDetail(datagramError, errno)};
        m_kind = SocketKind::Raw;
        // On a raw socket the identifier is ours to choose. A random nonzero value from 1 to 65535
        // helps tell our echoes from other programs' pings.
        m_identifier = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
        // A raw socket sees every ICMP message of the host; keep only replies and unreachables.
        icmp_filter filter{};
        // A set bit drops that ICMP type. The complement lets through only echo replies,
        // destination unreachable and time exceeded.
        filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
        setOption(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    // The TTL setting is read once, when the socket opens.
    const int ttl = settings().ttl;
    setOption(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // A random starting sequence differs from run to run. sendTo() increments it before each
    // request, wrapping after 65535.
    m_sequence = quint16(QRandomGenerator::global()->bounded(0x10000));
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxIcmpEcho::readDatagrams);
    qCDebug(lcNet) << "ICMP socket open:" << (m_kind == SocketKind::Raw ? "raw" : "datagram");
    return std::nullopt;
}

void LinuxIcmpEcho::send(const QString &host)
{
    // A new request number makes any pending resolution or queued outcome of the previous request
    // stale. Clearing m_waiting and stopping the timer makes handle() ignore late answers to it.
    const quint64 request = ++m_request;
    m_waiting = false;
    m_timeout->stop();
    // The request number travels with the resolution, so sendTo() can drop an address that arrives
    // after a newer send().
    resolve(host, [this, request](quint32 address) { sendTo(address, request); });
}

void LinuxIcmpEcho::later(quint64 request, std::function<void()> outcome)
{
    // Outcomes known at once still arrive after send() has returned, as every other one does.
    QTimer::singleShot(0, this, [this, request, outcome = std::move(outcome)] {
        // The check runs when the outcome fires, not when it is queued, so a send() in between
        // drops it.
        if (request == m_request)
            outcome();
    });
}

void LinuxIcmpEcho::sendTo(quint32 address, quint64 request)
{
    if (request != m_request)
        return;
    if (const std::optional<NetError> error = open()) {
        later(request, [this, error = *error] { emit failed(error); });
        return;
    }
    clearStaleErrors();
    // Each request gets a fresh sequence, so answers to earlier requests no longer match in
    // handle().
    ++m_sequence;
    const QByteArray packet = IcmpPacket::echoRequest(m_identifier, m_sequence, settings().packetSize);
    const sockaddr_in to = socketAddress(address);
    if (::sendto(m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
        < 0) {
        const int error = errno;
        const QString target = Ipv4Text::toText(address);
        // An immediate net or host unreachable from the local stack is reported like an ICMP one.
        // Any other failure ends the request after a warning. Neither path starts the timer.
        if (error == EHOSTUNREACH || error == ENETUNREACH) {
            later(request, [this, target] {
                emit hostUnreachable(target);
                emit requestFinished();
            });
        } else {
            qCWarning(lcNet) << "echo request to" << target << "not sent:" << systemError(error);
            later(request, [this] { emit requestFinished(); });
        }
        return;
    }
    if (m_kind == SocketKind::Datagram) {
        // The kernel puts the socket's port into the identifier field; replies carry it back.
        sockaddr_in self{};
        socklen_t size = sizeof self;
        // The port is read after sendto and again on every request, so m_identifier matches what
        // replies carry. If getsockname fails, the previous identifier stays.
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&self), &size) == 0)
            m_identifier = ntohs(self.sin_port);
    }
    // Waiting starts only after a successful send. m_sentAt and the timer start together, so the
    // reported time covers the round trip.
    m_waiting = true;
    m_sentAt.start();
    m_timeout->start(settings().timeout);
}

void LinuxIcmpEcho::clearStaleErrors()
{
    // A report about an earlier request would otherwise fail the next send or be taken for its
    // outcome.
    int pending = 0;
    socklen_t size = sizeof pending;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    // m_waiting is cleared before the queue is read, so handle() ignores every report drained
    // below.
    m_waiting = false;
    if (m_kind == SocketKind::Datagram)
        readErrorQueue();
}

void LinuxIcmpEcho::readDatagrams()
{
    for (int i = 0; i < readBurst; ++i) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            continue; // EINTR, or an error that IP_RECVERR also queued: the queue tells it
        }
        // A datagram socket delivers the ICMP message alone. A raw socket includes the IPv4
        // header, which icmpOfIpPacket strips.
        const QByteArrayView bytes(buffer, got);
        handle(IcmpPacket::parse(m_kind == SocketKind::Raw ? IcmpPacket::icmpOfIpPacket(bytes) : bytes),
               ntohl(from.sin_addr.s_addr));
    }
    // Error reports are drained on each wake-up as well as before each send.
    if (m_kind == SocketKind::Datagram)
        readErrorQueue();
}

void LinuxIcmpEcho::readErrorQueue()
{
    for (int i = 0; i < readBurst; ++i) {
        char data[576];
        // The control buffer is aligned for cmsghdr so CMSG_FIRSTHDR and CMSG_NXTHDR can walk it.
        // data receives the echo request that the report quotes.
        alignas(cmsghdr) char control[512];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With MSG_DONTWAIT an empty queue fails at once, which ends the loop.
        const ssize_t got = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0)
            break;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err report{};
            // The report is copied out rather than cast, since CMSG_DATA need not be aligned for
            // the struct.
            std::memcpy(&report, CMSG_DATA(header), sizeof report);
            if (report.ee_origin != SO_EE_ORIGIN_ICMP)
                continue;
            sockaddr_in offender{};
            // The offending host's address follows the extended error in the same control data,
            // and it is the address reported.
            std::memcpy(&offender, CMSG_DATA(header) + sizeof report, sizeof offender);
            // The queued bytes are the echo request that the report is about.
            const bool unreachable = report.ee_type == ICMP_DEST_UNREACH && report.ee_code <= ICMP_HOST_UNREACH;
            handle(IcmpPacket::aboutRequest(QByteArrayView(data, got), unreachable ? IcmpMessage::Kind::Unreachable
                                                                                   : IcmpMessage::Kind::OtherError),
                   ntohl(offender.sin_addr.s_addr));
        }
    }
}

void LinuxIcmpEcho::handle(const IcmpMessage &message, quint32 from)
{
    // A message counts only while a request is outstanding and both its identifier and its
    // sequence match the current ones.
    if (!m_waiting || message.kind == IcmpMessage::Kind::Unrelated || message.identifier != m_identifier
        || message.sequence != m_sequence)
        return;
    // The first matching answer ends the request; duplicates then fail the m_waiting check.
    m_waiting = false;
    m_timeout->stop();
    switch (message.kind) {
    case IcmpMessage::Kind::EchoReply:
        emit replied(Ipv4Text::toText(from), message.dataSize, int(m_sentAt.elapsed()));
        break;
    case IcmpMessage::Kind::Unreachable:
        emit hostUnreachable(Ipv4Text::toText(from));
        break;
    // Other errors end the request without naming a host, so the caller sees only requestFinished.
    case IcmpMessage::Kind::OtherError:
    case IcmpMessage::Kind::Unrelated:
        break;
    }
    emit requestFinished();
}

void LinuxIcmpEcho::onTimeout()
{
    // The timer may fire after send() or clearStaleErrors() cleared m_waiting; nothing is reported
    // then.
    if (!m_waiting)
        return;
    m_waiting = false;
    emit timedOut();
    emit requestFinished();
}

std::unique_ptr<IcmpEcho> makeSystemIcmpEcho(QObject *parent)
{
    return std::make_unique<LinuxIcmpEcho>(parent);
}

} // namespace net
