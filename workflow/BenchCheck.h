// SPDX-License-Identifier: MIT
// BenchCheck: whether this PC can update a module at all, one finding per condition, each with
// what to do about it: the firmware readable, the serial port openable at the console's line
// settings and the user allowed to, an IPv4 interface up, one address to serve from, UDP port
// 69 free for this user, ICMP allowed, and an echo to the PC's own address answered. It changes
// nothing on the system and sends nothing but that one echo. `modflash check` prints it; the
// window runs it when Start fails and shows what to do.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class BenchAccess;
class Clock;
namespace net {
class IcmpEcho;
class LocalIdentity;
} // namespace net

struct BenchFinding
{
    bool ok = false;
    QString condition; // what was checked, e.g. "UDP port 69"
    QString finding;   // what holds, or what is wrong
    QString fix;       // what to do; empty when ok

    // One line: "✔ condition: finding", or "✖ condition: finding. Fix: fix".
    QString line() const;
};

class BenchCheck : public QObject
{
    Q_OBJECT
public:
    struct Seams
    {
        net::LocalIdentity &identity;
        net::IcmpEcho &echo;
        BenchAccess &access;
        Clock &clock;
    };

    struct Request
    {
        QString firmware;         // empty: not checked
        QString port;             // the serial device; empty: not checked
        bool portOpen = false;    // the caller holds `port` open already: only the access is checked
        QString localAddress;     // the operator's choice; empty: none
        quint16 tftpPort = 69;    // the port the file server binds
        bool tftpServing = false; // the caller's file server holds it already
    };

    using Done = std::function<void(const QList<BenchFinding> &findings)>;

    BenchCheck(Seams seams, QObject *parent = nullptr);
    ~BenchCheck() override;

    // Checks everything `request` names; `done` runs once, from the event loop. A new run drops
    // the one before it, whose `done` then never runs.
    void run(const Request &request, Done done);

    static bool allHold(const QList<BenchFinding> &findings);
    // The failed findings, a line each: what a box shows below its error.
    static QString advice(const QList<BenchFinding> &findings);

private:
    void finishWithEcho(const QString &address);
    void finish();

    Seams m_seams;
    Request m_request;
    Done m_done;
    QList<BenchFinding> m_findings;
    quint64 m_run = 0;
    QList<QMetaObject::Connection> m_echoConnections;
};
