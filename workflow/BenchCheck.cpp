// SPDX-License-Identifier: MIT
#include "workflow/BenchCheck.h"

#include "base/Clock.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "net/LocalIdentityRefresh.h"
#include "platform/BenchAccess.h"
#include "platform/SerialPort.h"
#include "tftp/UdpEndpoint.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// Falls back to the plain name "modflash" when no QCoreApplication exists, because
// applicationFilePath needs an application instance; the result only appears in the setcap fix
// text.
QString programPath()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QStringLiteral("modflash");
}

// The checks run in a fixed order and the first failure is returned: exists, is a regular file,
// opens for reading, not empty. An unreadable empty file therefore reports the read problem, not
// the size.
BenchFinding checkFirmware(const QString &path)
{
    const QString condition = QStringLiteral("firmware file");
    const QFileInfo info(path);
    if (!info.exists())
        return {false, condition, QStringLiteral("%1 does not exist").arg(path), QStringLiteral("name the file again")};
    if (!info.isFile())
        return {false, condition, QStringLiteral("%1 is not a file").arg(path),
                QStringLiteral("name the firmware file itself")};
    // Opened only to prove the current user can read it; the QFile closes when it leaves scope,
    // and nothing is read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {false, condition, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()),
                QStringLiteral("give yourself read access to it (chmod u+r), or copy it where you can read it")};
    }
    if (info.size() == 0)
        return {false, condition, QStringLiteral("%1 is empty").arg(path),
                QStringLiteral("name the real firmware file")};
    return {true, condition, QStringLiteral("%1 readable, %2 bytes").arg(path).arg(info.size()), {}};
}

// With `open` true the caller already holds the port, so no second open is tried and the finding
// only restates the line settings.
BenchFinding checkSerialPort(const QString &port, bool open)
{
    const QString condition = QStringLiteral("serial port");
    if (open)
        return {true, condition, QStringLiteral("%1 open at 57600 8N1").arg(port), {}};
    const QFileInfo device(port);
    if (!device.exists()) {
        return {false, condition, QStringLiteral("%1 does not exist").arg(port),
                QStringLiteral("plug the adapter in, or name the port the module is on")};
    }
    SerialPort serial;
    serial.setPort(port);
    QString error;
    if (!serial.open(&error)) {
        // Permission bits pick the fix. A device this user may read and write but cannot open is
        // taken to be held by another program; otherwise the user lacks the right to open it.
        const bool allowed = device.isReadable() && device.isWritable();
        return {false, condition, QStringLiteral("%1 does not open at 57600 8N1: %2").arg(port, error),
                allowed ? QStringLiteral("close the program that holds it (a terminal, another modflash), or "
                                         "name the adapter the module is on")
                        : QStringLiteral("get the right to open it (see serial port access)")};
    }
    // Closed at once so the check leaves the port free for the update that follows.
    serial.close();
    return {true, condition, QStringLiteral("%1 opens at 57600 8N1").arg(port), {}};
}

// Carries ok, finding and fix over unchanged; only the condition name comes from the caller.
BenchFinding fromAccess(const QString &condition, const AccessFinding &access)
{
    return {access.ok, condition, access.finding, access.fix};
}

// Binds the port and releases it at once, then maps the bind error's kind to a fix. For example,
// port 69 held by another server gives PortInUse, and the fix names `ss` with that port filled in.
BenchFinding checkTftpPort(quint16 port)
{
    const QString condition = QStringLiteral("UDP port %1").arg(port);
    tftp::UdpEndpoint endpoint;
    const std::optional<tftp::ServerError> error = endpoint.bind(port);
    // Closed before the result is examined so the real file server can bind the port afterwards.
    endpoint.close();
    if (!error)
        return {true, condition, QStringLiteral("free, and this user may bind it on every IPv4 address"), {}};
    switch (error->kind) {
    case tftp::ServerError::Kind::PortInUse:
        return {false, condition, QStringLiteral("held by another socket (another TFTP server, or a second modflash)"),
                QStringLiteral("stop that program (sudo ss -ulpn 'sport = :%1' names it)").arg(port)};
    case tftp::ServerError::Kind::PortAccess:
        return {false, condition, QStringLiteral("this user may not bind ports below 1024"),
                QStringLiteral("sudo setcap cap_net_bind_service,cap_net_raw+ep %1, or run modflash as root")
                    .arg(programPath())};
    // Any other error kind has no known remedy, so the system's own text becomes the finding.
    default:
        return {false, condition, error->text(), QStringLiteral("see the system's reason above")};
    }
}

} // namespace

// For example, {false, "UDP port 69", "held by another socket", "stop that program"} gives "✖ UDP
// port 69: held by another socket. Fix: stop that program". A passing finding never shows its fix,
// even if the fix is set.
QString BenchFinding::line() const
{
    QString text = (ok ? QStringLiteral("✔ ") : QStringLiteral("✖ ")) + condition + QStringLiteral(": ") + finding;
    if (!ok && !fix.isEmpty())
        text += QStringLiteral(". Fix: ") + fix;
    return text;
}

BenchCheck::BenchCheck(Seams seams, QObject *parent) : QObject(parent), m_seams(seams) {}

BenchCheck::~BenchCheck() = default;

// An empty list counts as all holding, as std::all_of gives true for an empty range.
bool BenchCheck::allHold(const QList<BenchFinding> &findings)
{
    return std::all_of(findings.begin(), findings.end(), [](const BenchFinding &finding) { return finding.ok; });
}

// Passing findings are skipped, so the result is an empty string when everything holds.
QString BenchCheck::advice(const QList<BenchFinding> &findings)
{
    QStringList lines;
    for (const BenchFinding &finding : findings) {
        if (!finding.ok)
            lines.append(finding.line());
    }
    return lines.join(u'\n');
}

// Bumping m_run makes every pending callback of an earlier run, each of which captured its own run
// number, return without acting. Findings are appended in a fixed order: firmware, serial port,
// serial access, interface, local address, UDP port, ICMP, echo.
void BenchCheck::run(const Request &request, Done done)
{
    ++m_run;
    for (const QMetaObject::Connection &connection : std::as_const(m_echoConnections))
        disconnect(connection);
    m_echoConnections.clear();
    m_request = request;
    m_done = std::move(done);
    m_findings.clear();

    if (!request.firmware.isEmpty())
        m_findings.append(checkFirmware(request.firmware));
    if (!request.port.isEmpty()) {
        m_findings.append(checkSerialPort(request.port, request.portOpen));
        // Only a device that is there has an owner and a mode to look at.
        if (QFileInfo::exists(request.port)) {
            // The access seam may return nothing, and then no access finding is added.
            if (const std::optional<AccessFinding> access = m_seams.access.serialDevice(request.port))
                m_findings.append(fromAccess(QStringLiteral("serial port access"), *access));
        }
    }

    const QList<net::InterfaceAddresses> interfaces = m_seams.identity.interfaces();
    // The interface finding and the address choice below both rest on this list of IPv4
    // candidates.
    const QList<QHostAddress> candidates = net::LocalIdentityRefresh::candidates(interfaces);
    const QString interfaceCondition = QStringLiteral("network interface");
    if (candidates.isEmpty()) {
        m_findings.append({false, interfaceCondition, QStringLiteral("no interface that is up has an IPv4 address"),
                           QStringLiteral("plug in the network cable to the modules' network and give that "
                                          "interface an IPv4 address (ip addr, or the network settings)")});
    } else {
        QStringList texts;
        for (const QHostAddress &candidate : candidates)
            texts.append(candidate.toString());
        m_findings.append({true,
                           interfaceCondition,
                           QStringLiteral("up, with IPv4 %1 %2")
                               .arg(candidates.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"),
                                    texts.join(QStringLiteral(", "))),
                           {}});
    }

    // The address the module fetches from, and the one the echo goes to.
    QString address;
    const QString addressCondition = QStringLiteral("local address");
    // An explicit address is checked against the interfaces. Without one, a single candidate is
    // taken; with several, none is picked as valid. With no candidates and no choice, address
    // stays empty and no local-address finding is added.
    if (!request.localAddress.isEmpty()) {
        if (const std::optional<net::NetError> error = net::LocalIdentityRefresh::checkAddress(request.localAddress,
                                                                                               interfaces)) {
            m_findings.append({false, addressCondition, error->text(),
                               QStringLiteral("name an address of this PC with --local-address A or the setting "
                                              "localAddress")});
        } else {
            address = request.localAddress;
            m_findings.append({true, addressCondition, QStringLiteral("%1, as chosen").arg(address), {}});
        }
    } else if (candidates.size() == 1) {
        address = candidates.first().toString();
        m_findings.append({true, addressCondition, QStringLiteral("%1, the only one").arg(address), {}});
    } else if (candidates.size() > 1) {
        QStringList texts;
        for (const QHostAddress &candidate : candidates)
            texts.append(candidate.toString());
        // The failing finding still leaves the first candidate as the echo target, so the echo
        // check can run and report.
        address = candidates.first().toString();
        m_findings.append(
            {false, addressCondition,
             QStringLiteral("several candidates (%1) and none chosen").arg(texts.join(QStringLiteral(", "))),
             QStringLiteral("name the one on the modules' network with --local-address A (or the "
                            "setting localAddress)")});
    }

    // The caller's own server already holds the port, so a test bind is skipped; it would only
    // report PortInUse against this program.
    if (request.tftpServing) {
        m_findings.append({true,
                           QStringLiteral("UDP port %1").arg(request.tftpPort),
                           QStringLiteral("bound by this program's file server"),
                           {}});
    } else {
        m_findings.append(checkTftpPort(request.tftpPort));
    }

    const AccessFinding icmp = m_seams.access.icmp();
    m_findings.append(fromAccess(QStringLiteral("ICMP"), icmp));
    // When both are missing, the text names the missing address, since that reason is tested
    // first.
    if (!icmp.ok || address.isEmpty()) {
        m_findings.append({false, QStringLiteral("echo to this PC"),
                           address.isEmpty() ? QStringLiteral("not tried: no local address")
                                             : QStringLiteral("not tried: ICMP is not allowed"),
                           QStringLiteral("see above")});
        // Even without any waiting, `done` is deferred through finish so the caller always gets it
        // from the event loop.
        return finish();
    }
    finishWithEcho(address);
}

// The outcome starts as a failure with the firewall fix, and the echo signals only update it.
// `end` appends it exactly once: the `ended` flag stops the second of requestFinished, failed and
// the timeout from appending it again.
void BenchCheck::finishWithEcho(const QString &address)
{
    net::IcmpEcho &echo = m_seams.echo;
    const QString condition = QStringLiteral("echo to this PC");
    auto outcome = std::make_shared<BenchFinding>(
        BenchFinding{false, condition, QStringLiteral("%1 gave no answer").arg(address),
                     QStringLiteral("let the firewall pass ICMP echo requests and replies: the address search "
                                    "needs them")});
    // Captured so that signals or the timer arriving after a newer run has started are ignored.
    const quint64 run = m_run;
    auto ended = std::make_shared<bool>(false);
    auto end = [this, run, outcome, ended] {
        if (run != m_run || *ended)
            return;
        *ended = true;
        for (const QMetaObject::Connection &connection : std::as_const(m_echoConnections))
            disconnect(connection);
        m_echoConnections.clear();
        m_findings.append(*outcome);
        finish();
    };
    m_echoConnections.append(
        connect(&echo, &net::IcmpEcho::replied, this, [outcome, address](const QString &host, int, int timeMs) {
            if (host != address) // the reply to a request of the address search, which took the echo over
                return;
            outcome->ok = true;
            outcome->fix.clear();
            outcome->finding = QStringLiteral("%1 answered from %2 in %3 ms").arg(address, host).arg(timeMs);
        }));
    // Only the text changes here; ok stays false and the firewall fix remains.
    m_echoConnections.append(connect(&echo, &net::IcmpEcho::hostUnreachable, this, [outcome, address] {
        outcome->finding = QStringLiteral("%1 unreachable").arg(address);
    }));
    m_echoConnections.append(connect(&echo, &net::IcmpEcho::timedOut, this, [outcome, address] {
        outcome->finding = QStringLiteral("%1 gave no answer in time").arg(address);
    }));
    // A failure ends the check at once, replacing the firewall advice with the error's own reason.
    m_echoConnections.append(connect(&echo, &net::IcmpEcho::failed, this, [outcome, end](const net::NetError &error) {
        outcome->finding = error.text();
        outcome->fix = QStringLiteral("see the reason");
        end();
    }));
    // The normal end of the check, whichever way the request resolved.
    m_echoConnections.append(connect(&echo, &net::IcmpEcho::requestFinished, this, end));
    echo.send(address);
    // The echo is shared with the address search, whose next request drops this one unreported:
    // the check then ends on its own, with the echo unanswered.
    m_seams.clock.callAfter(echo.settings().timeout + std::chrono::seconds(1), this, end);
}

// The zero-delay call holds the captured run number, so a run started before it fires suppresses
// this run's `done`.
void BenchCheck::finish()
{
    // From the event loop, as `done` always runs, even when nothing had to wait.
    const quint64 run = m_run;
    m_seams.clock.callAfter(std::chrono::milliseconds(0), this, [this, run] {
        if (run != m_run || !m_done)
            return;
        // m_done is cleared before the call, so a second pending finish finds it empty. A new run
        // started from inside `done` also keeps its own callback.
        const Done done = std::exchange(m_done, nullptr);
        done(m_findings);
    });
}
