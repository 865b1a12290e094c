// SPDX-License-Identifier: MIT
#include "workflow/Stations.h"

#include "base/MessageBoxes.h"
#include "net/IcmpEcho.h"
#include "workflow/ResendFailureBoxes.h"

#include <QFileInfo>

#include <algorithm>

// The resend boxes sit over the shared server and the boxes for all stations, so a failed resend
// is shown once.
Stations::Stations(Seams seams, Clock &clock, MessageBoxes &boxes, QObject *parent)
    : QObject(parent), m_clock(clock), m_boxes(boxes), m_server(clock), m_echoes(std::move(seams.echoes)),
      m_identity(std::move(seams.identity), clock), m_resendBoxes(std::make_unique<ResendFailureBoxes>(m_server, boxes))
{
}

Stations::~Stations()
{
    // The stations listen to the shared parts: they go first.
    m_stations.clear();
}

Station *Stations::add(const QString &port, MessageBoxes &boxes, RecordsFile records)
{
    // A port that already has a station, or a sixth station, is refused, and nothing is built.
    if (int(m_stations.size()) >= maxStations
        || std::any_of(m_stations.begin(), m_stations.end(),
                       [&](const auto &station) { return station->port() == port; }))
        return nullptr;
    m_stations.push_back(std::make_unique<Station>(port, Station::Shared{m_server, m_identity, m_addresses, m_clock},
                                                   m_echoes(), boxes, std::move(records)));
    Station *station = m_stations.back().get();
    // Each station's end of passes checks them all, so allEnded is emitted only by the last
    // station to finish.
    connect(&station->update(), &UpdateRun::passesEnded, this, [this] {
        if (!running())
            emit allEnded();
    });
    return station;
}

bool Stations::start(const QString &firmwarePath)
{
    // The firmware is checked once for all stations; an empty result means the reason has already
    // been shown.
    const QString served = UpdateRun::servedFirmware(firmwarePath, m_boxes);
    if (served.isEmpty())
        return false;
    if (const auto error = m_server.start(QFileInfo(served).absolutePath())) {
        m_boxes.error(error->text());
        return false;
    }
    // A station whose port is not open has no module to talk to: it would only hold an address.
    for (const auto &station : m_stations) {
        // Start still returns true when no port is open and no station starts.
        if (station->serial().Connected())
            station->update().start(firmwarePath);
    }
    return true;
}

void Stations::stop()
{
    for (const auto &station : m_stations) {
        if (station->run().inProgress())
            station->update().stop();
    }
    // The server stops only after every run in progress has been stopped.
    m_server.stop();
}

bool Stations::running() const
{
    return std::any_of(m_stations.begin(), m_stations.end(),
                       [](const auto &station) { return station->update().passesRunning(); });
}
