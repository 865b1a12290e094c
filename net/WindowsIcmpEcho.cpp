// SPDX-License-Identifier: MIT
// A request handed to IcmpSendEcho2 belongs to the system until its event is set: the reply
// buffer and the event must outlive it. A request dropped early (a newer send(), or the echo
// being destroyed) is therefore kept in a list of abandoned requests, freed once its event is
// set; the ICMP handle closes after the last of them.
//
// The event is polled on this object's thread rather than waited on by a thread-pool wait: a
// request is short and there is one at a time, the poll costs nothing measurable, and the
// request then never crosses threads. (Thread-pool waits also proved unreliable under wine 8,
// which now and then asserted inside SetThreadpoolWait.)
#include "net/WindowsIcmpEcho.h"

#include "net/Ipv4Text.h"
#include "net/NetLog.h"

#include <QTimer>
#include <QtEndian>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <utility>
#include <vector>

namespace net {

struct WindowsIcmpEcho::Request
{
    std::shared_ptr<void> icmp;
    HANDLE event = nullptr;
    QByteArray data;
    QByteArray reply;

    ~Request()
    {
        if (event)
            CloseHandle(event);
    }
};

namespace {

// Room for one reply with its data, an ICMP error's 8 bytes and the I/O status block that the
// asynchronous call keeps in the same buffer.
constexpr int replyBufferSpare = 8 + 64;

// How often the pending request's event is looked at: well below any round trip worth
// reporting, and a reply's time is the system's own measure anyway.
constexpr int pollIntervalMs = 5;

bool ended(const WindowsIcmpEcho::Request &request)
{
    return WaitForSingleObject(request.event, 0) == WAIT_OBJECT_0;
}

// Never destroyed: what is still in it when the process ends belongs to the system.
std::vector<std::unique_ptr<WindowsIcmpEcho::Request>> &abandonedRequests()
{
    static auto *requests = new std::vector<std::unique_ptr<WindowsIcmpEcho::Request>>;
    return *requests;
}

void freeEndedAbandonedRequests()
{
    std::erase_if(abandonedRequests(), [](const auto &request) { return ended(*request); });
}

NetError windowsError(const QString &what, DWORD code)
{
    return NetError{NetError::Kind::IcmpUnavailable, what + QStringLiteral(": ") + qt_error_string(int(code))};
}

} // namespace

// The system ends every request by its time-out; one it never ends (seen under wine, for an
// address without a route) must not hold the address search for ever.
constexpr int overdueMarginMs = 2000;

WindowsIcmpEcho::WindowsIcmpEcho(QObject *parent)
    : IcmpEcho(parent), m_poll(new QTimer(this)), m_overdue(new QTimer(this))
{
    m_poll->setInterval(pollIntervalMs);
    connect(m_poll, &QTimer::timeout, this, &WindowsIcmpEcho::poll);
    m_overdue->setSingleShot(true);
    connect(m_overdue, &QTimer::timeout, this, [this] {
        qCDebug(lcNet) << "echo to" << Ipv4Text::toText(m_target) << "never completed; taken as timed out";
        abandon();
        report(IP_REQ_TIMED_OUT, 0, 0, 0, m_target);
    });
    if (const std::optional<NetError> error = open())
        qCDebug(lcNet) << error->text();
}

WindowsIcmpEcho::~WindowsIcmpEcho()
{
    abandon();
}

std::optional<NetError> WindowsIcmpEcho::open()
{
    if (m_icmp)
        return std::nullopt;
    const HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE)
        return windowsError(QStringLiteral("IcmpCreateFile failed"), GetLastError());
    m_icmp = std::shared_ptr<void>(handle, [](void *icmp) { IcmpCloseHandle(icmp); });
    return std::nullopt;
}

void WindowsIcmpEcho::send(const QString &host)
{
    const quint64 request = ++m_request;
    abandon();
    resolve(host, [this, request](quint32 address) { sendTo(address, request); });
}

void WindowsIcmpEcho::later(quint64 request, std::function<void()> outcome)
{
    QTimer::singleShot(0, this, [this, request, outcome = std::move(outcome)] {
        if (request == m_request)
            outcome();
    });
}

void WindowsIcmpEcho::sendTo(quint32 address, quint64 request)
{
    if (request != m_request)
        return;
    if (const std::optional<NetError> error = open()) {
        later(request, [this, error = *error] { emit failed(error); });
        return;
    }
    auto pending = std::make_unique<Request>();
    pending->icmp = m_icmp;
    pending->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!pending->event) {
        const NetError error = windowsError(QStringLiteral("CreateEvent failed"), GetLastError());
        later(request, [this, error] { emit failed(error); });
        return;
    }
    pending->data = QByteArray(settings().packetSize, '#');
    pending->reply.resize(qsizetype(sizeof(ICMP_ECHO_REPLY)) + settings().packetSize + replyBufferSpare);
    IP_OPTION_INFORMATION options{};
    options.Ttl = UCHAR(settings().ttl);
    m_target = address;
    const DWORD answered = IcmpSendEcho2(m_icmp.get(), pending->event, nullptr, nullptr, qToBigEndian(address),
                                         pending->data.data(), WORD(pending->data.size()), &options,
                                         pending->reply.data(), DWORD(pending->reply.size()),
                                         DWORD(settings().timeout.count()));
    const DWORD error = answered == 0 ? GetLastError() : ERROR_IO_PENDING;
    if (error >= IP_STATUS_BASE && error <= MAX_IP_STATUS) {
        // Refused before it went out, with an IP status such as "destination unreachable".
        later(request, [this, error, address] { report(error, address, 0, 0, address); });
        return;
    }
    if (error != ERROR_IO_PENDING) {
        // Not an outcome of the request but a broken handle or call: no candidate may pass as
        // free on it.
        const NetError failure = windowsError(QStringLiteral("IcmpSendEcho2 failed"), error);
        later(request, [this, failure] { emit failed(failure); });
        return;
    }
    m_pending = std::move(pending);
    m_poll->start();
    m_overdue->start(int(settings().timeout.count()) + overdueMarginMs);
}

void WindowsIcmpEcho::poll()
{
    freeEndedAbandonedRequests();
    if (!m_pending || !ended(*m_pending))
        return;
    m_poll->stop();
    m_overdue->stop();
    const std::unique_ptr<Request> done = std::move(m_pending);
    if (IcmpParseReplies(done->reply.data(), DWORD(done->reply.size())) == 0) {
        report(GetLastError(), 0, 0, 0, m_target); // the IP status, IP_REQ_TIMED_OUT above all
        return;
    }
    const auto *reply = reinterpret_cast<const ICMP_ECHO_REPLY *>(done->reply.constData());
    report(reply->Status, qFromBigEndian(quint32(reply->Address)), int(reply->DataSize), int(reply->RoundTripTime),
           m_target);
}

void WindowsIcmpEcho::report(unsigned long status, quint32 replyAddress, int size, int timeMs, quint32 target)
{
    switch (status) {
    case IP_SUCCESS:
        emit replied(Ipv4Text::toText(replyAddress), size, timeMs);
        break;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
        emit hostUnreachable(Ipv4Text::toText(replyAddress ? replyAddress : target));
        break;
    case IP_REQ_TIMED_OUT:
        emit timedOut();
        break;
    default:
        qCDebug(lcNet) << "echo to" << Ipv4Text::toText(target) << "ended with IP status" << status;
        break;
    }
    emit requestFinished();
}

void WindowsIcmpEcho::abandon()
{
    m_poll->stop();
    m_overdue->stop();
    if (m_pending)
        abandonedRequests().push_back(std::move(m_pending));
    freeEndedAbandonedRequests();
}

std::unique_ptr<IcmpEcho> makeSystemIcmpEcho(QObject *parent)
{
    return std::make_unique<WindowsIcmpEcho>(parent);
}

} // namespace net
