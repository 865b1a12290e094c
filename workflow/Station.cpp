// SPDX-License-Identifier: MIT
#include "workflow/Station.h"

#include "base/MessageBoxes.h"
#include "net/IcmpEcho.h"
#include "net/SharedAddressSearch.h"
#include "tftp/TftpServer.h"
#include "tftp/Transfer.h"
#include "workflow/ConsoleTranscript.h"

#include <QFileInfo>

#include <algorithm>

// Information and error texts become the view's last result before they reach the operator's
// boxes, so the table shows them even while the box is open. Confirmation questions are passed on
// but not noted.
class Station::NotedBoxes : public MessageBoxes
{
public:
    NotedBoxes(MessageBoxes &boxes, Station &station) : m_boxes(boxes), m_station(station) {}

    void information(const QString &text, std::function<void()> closed) override
    {
        m_station.noteResult(text);
        m_boxes.information(text, std::move(closed));
    }
    void error(const QString &text, std::function<void()> closed) override
    {
        m_station.noteResult(text);
        m_boxes.error(text, std::move(closed));
    }
    void confirm(const QString &text, std::function<void(bool yes)> answered) override
    {
        m_boxes.confirm(text, std::move(answered));
    }

private:
    MessageBoxes &m_boxes;
    Station &m_station;
};

// The initializers follow the declaration order in Station.h, and each part is built after the
// parts it takes by reference. For example, m_channel comes after m_serial and m_run, and
// m_recorder after m_update and m_dialogue; reordering the members would hand them unbuilt
// objects.
Station::Station(const QString &port, Shared shared, std::unique_ptr<net::IcmpEcho> echo, MessageBoxes &boxes,
                 RecordsFile records, QObject *parent)
    : QObject(parent), m_port(port), m_boxes(std::make_unique<NotedBoxes>(boxes, *this)), m_addresses(shared.addresses),
      m_probe(std::move(echo), shared.clock), m_search(m_probe, shared.clock), m_channel(m_serial, m_run, shared.clock),
      m_dialogue(m_channel, m_run, shared.clock),
      m_update({m_run, m_dialogue, shared.server, shared.identity, m_search, *m_boxes, shared.clock}),
      m_recorder({m_update, m_dialogue, shared.server, m_channel, m_run, shared.clock}, std::move(records))
{
    m_serial.setPort(port);
    m_recorder.setSerialPort(port);
    // The station joins the shared address table under its run, which is the same key the
    // destructor uses to leave it.
    shared.addresses.join(&m_update, m_search);
    m_update.shareWithStations(shared.addresses);
    m_view.port = port;
    m_view.moduleAddress = m_update.shownModuleAddress();

    const auto changed = [this] { emit viewChanged(); };
    connect(&m_update, &UpdateRun::statusChanged, this, [this, changed](const QString &caption) {
        m_view.status = caption;
        changed();
    });
    connect(&m_update, &UpdateRun::moduleAddressChanged, this, [this, changed](const QString &address) {
        m_view.moduleAddress = address;
        changed();
    });
    connect(&m_dialogue, &BootMenuDialogue::stageChanged, this, [this, changed](int stage) {
        m_view.stage = stage;
        changed();
    });
    // A module ended, or the passes did (`count` then null): no dialogue or download runs.
    const auto ended = [this, changed](int *count) {
        if (count)
            ++*count;
        m_view.stage = 0;
        m_view.bytes = -1;
        changed();
    };
    connect(&m_update, &UpdateRun::moduleUpdated, this, [this, ended] { ended(&m_view.updated); });
    connect(&m_update, &UpdateRun::moduleFailed, this, [this, ended] { ended(&m_view.failed); });
    connect(&m_update, &UpdateRun::passesEnded, this, [ended] { ended(nullptr); });
    // The server serves every station, so all three transfer signals reach served(), which keeps
    // only this station's download.
    connect(&shared.server, &TftpServer::transferBegun, this, &Station::served);
    connect(&shared.server, &TftpServer::transferProgress, this, &Station::served);
    connect(&shared.server, &TftpServer::transferEnded, this, &Station::served);
}

Station::~Station()
{
    m_addresses.leave(&m_update);
}

std::optional<QString> Station::open()
{
    QString error;
    if (m_serial.open(&error))
        return std::nullopt;
    return error;
}

// TolerantConversion lets an IPv4-mapped IPv6 peer match the module's IPv4 address. Once the
// transfer has any result other than InProgress, bytes and size both go back to -1.
void Station::served(const tftp::Transfer &transfer)
{
    // Only the download of this station's module: the others' go to their stations.
    if (transfer.direction != tftp::Direction::Read || !m_dialogue.isRunning()
        || !transfer.peer.isEqual(QHostAddress(m_view.moduleAddress), QHostAddress::TolerantConversion))
        return;
    const bool running = transfer.result == tftp::TransferResult::InProgress;
    m_view.bytes = running ? transfer.bytes : -1;
    m_view.size = running ? transfer.size : -1;
    emit viewChanged();
}

void Station::noteResult(const QString &text)
{
    m_view.lastResult = text;
    emit viewChanged();
}

// Example: with ports "/dev/ttyUSB0" and "/dev/serial/ttyUSB0", both file names are ttyUSB0, so
// each station is shown by its whole port. A port whose file name is empty is also shown whole.
QString Station::nameOf(const QString &port, const QStringList &ports)
{
    const QString name = QFileInfo(port).fileName();
    const auto same = std::count_if(ports.begin(), ports.end(),
                                    [&](const QString &other) { return QFileInfo(other).fileName() == name; });
    return name.isEmpty() || same > 1 ? port : name;
}

// Example: if portPart gives ttyUSB0 for the second and third of three ports, the third port's log
// is named "UpdateLog-ttyUSB0-3.txt". The number is the port's place in the list, counted from 1.
QString Station::logFileName(const QString &port, const QStringList &ports)
{
    const QString part = ConsoleTranscript::portPart(port);
    const auto same = std::count_if(ports.begin(), ports.end(),
                                    [&](const QString &other) { return ConsoleTranscript::portPart(other) == part; });
    if (same <= 1)
        return QStringLiteral("UpdateLog-%1.txt").arg(part);
    return QStringLiteral("UpdateLog-%1-%2.txt").arg(part).arg(ports.indexOf(port) + 1);
}
