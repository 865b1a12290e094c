// SPDX-License-Identifier: MIT
// Station: one serial port and the update of the modules on it: its console channel, boot-menu
// dialogue, run control, module address, counters and records. Several stations share one file
// server, the PC's identity and one address search (Stations); each station's dialogue, texts and
// pacing are those of the single run, which a station drives unchanged.
#pragma once

#include "net/FreeAddressSearch.h"
#include "net/TArPing.h"
#include "platform/SerialPort.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/UpdateRun.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class MessageBoxes;
class TftpServer;
namespace net {
class IcmpEcho;
class LocalIdentityRefresh;
class SharedAddressSearch;
} // namespace net

class Station : public QObject
{
    Q_OBJECT
public:
    struct Shared
    {
        TftpServer &server;
        net::LocalIdentityRefresh &identity;
        net::SharedAddressSearch &addresses;
        Clock &clock;
    };

    // What a table of stations shows of one.
    struct View
    {
        QString port;
        QString moduleAddress;
        QString status;    // the status line's caption
        int stage = 0;     // of the dialogue under way, 0 when none runs
        qint64 bytes = -1; // of the module's download under way, -1 when none runs
        qint64 size = -1;  // of that download's file, -1 when unknown
        int updated = 0;
        int failed = 0;
        QString lastResult; // how the last module ended, or the last error, in the boxes' words
    };

    // `boxes` are the operator's for this station's run; the records go to `records`; `echo`
    // is the station's own, for its address search.
    Station(const QString &port, Shared shared, std::unique_ptr<net::IcmpEcho> echo, MessageBoxes &boxes,
            RecordsFile records, QObject *parent = nullptr);
    ~Station() override;

    // Opens the port at the console's settings; the reason when it cannot.
    std::optional<QString> open();

    const QString &port() const { return m_port; }
    const View &view() const { return m_view; }

    SerialPort &serial() { return m_serial; }
    RunFlag &run() { return m_run; }
    ConsoleChannel &channel() { return m_channel; }
    BootMenuDialogue &dialogue() { return m_dialogue; }
    UpdateRun &update() { return m_update; }
    net::TArPing &probe() { return m_probe; }
    net::FreeAddressSearch &search() { return m_search; }
    RunRecorder &recorder() { return m_recorder; }

    // How the operator tells stations apart: the port's file name, or the whole port where
    // another of `ports` has the same file name.
    static QString nameOf(const QString &port, const QStringList &ports);
    // The file the console log of the station on `port` is saved as, one of several on `ports`:
    // UpdateLog-NAME.txt, NAME from the port's last part, with the port's place among `ports`
    // added where another port's last part is the same (two folders' ttyUSB0).
    static QString logFileName(const QString &port, const QStringList &ports);

signals:
    // Something of view() changed.
    void viewChanged();

private:
    // The operator's boxes, with what they show noted as the last result.
    class NotedBoxes;

    void served(const tftp::Transfer &transfer);
    void noteResult(const QString &text);

    QString m_port;
    std::unique_ptr<NotedBoxes> m_boxes;
    net::SharedAddressSearch &m_addresses;
    net::TArPing m_probe;
    net::FreeAddressSearch m_search;
    SerialPort m_serial;
    RunFlag m_run;
    ConsoleChannel m_channel;
    BootMenuDialogue m_dialogue;
    UpdateRun m_update;
    RunRecorder m_recorder;
    View m_view;
};
