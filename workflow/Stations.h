// SPDX-License-Identifier: MIT
// Stations: several modules updated at once, one station per serial port, over one file server,
// one lookup of the PC's identity and one table of the addresses the stations probe and hold
// (their searches run side by side and never end on the same address). Start serves the firmware's folder and
// starts every station's run; Stop stops them all, then the server. A failed resend of the
// shared server shows once, in the stations' own boxes, not once per station.
#pragma once

#include "net/LocalIdentityRefresh.h"
#include "net/SharedAddressSearch.h"
#include "tftp/TftpServer.h"
#include "workflow/Station.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Clock;
class MessageBoxes;
class ResendFailureBoxes;

class Stations : public QObject
{
    Q_OBJECT
public:
    // As many as the file server holds transfers: every module may download at once.
    static constexpr int maxStations = 5;

    struct Seams
    {
        std::unique_ptr<net::LocalIdentity> identity;
        std::function<std::unique_ptr<net::IcmpEcho>()> echoes; // one for each station's search
    };

    // `boxes` show what concerns all stations (the firmware, the file server).
    Stations(Seams seams, Clock &clock, MessageBoxes &boxes, QObject *parent = nullptr);
    ~Stations() override;

    // A station on `port` whose run shows its boxes in `boxes`; nullptr when maxStations are
    // there already, or the port has a station.
    Station *add(const QString &port, MessageBoxes &boxes, RecordsFile records);
    const std::vector<std::unique_ptr<Station>> &all() const { return m_stations; }

    // Serves the firmware's folder and starts every station whose port is open; false (the
    // reason shown) when the firmware or the file server fails, and then no station started.
    bool start(const QString &firmwarePath);
    // Stops every station still in progress, then the file server.
    void stop();
    // Whether any station's passes still run.
    bool running() const;

    TftpServer &server() { return m_server; }
    net::LocalIdentityRefresh &identity() { return m_identity; }
    net::SharedAddressSearch &addresses() { return m_addresses; }

signals:
    // The last station's passes ended.
    void allEnded();

private:
    Clock &m_clock;
    MessageBoxes &m_boxes;
    TftpServer m_server;
    std::function<std::unique_ptr<net::IcmpEcho>()> m_echoes;
    net::LocalIdentityRefresh m_identity;
    net::SharedAddressSearch m_addresses;
    std::unique_ptr<ResendFailureBoxes> m_resendBoxes;
    std::vector<std::unique_ptr<Station>> m_stations;
};
