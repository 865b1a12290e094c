// SPDX-License-Identifier: MIT
// TransferTable: the TFTP server's protocol core, without sockets or timers (sans-I/O). Feed
// it datagrams with their sender and one tick() a second; after each call, send what
// transmits() lists and report what events() lists, then clearOutput(). It owns the files of
// its links. The UDP endpoint and the tick source live in TftpServer.
#pragma once

#include "tftp/NameRule.h"
#include "tftp/OptionSettings.h"
#include "tftp/TransferLink.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tftp {

class TransferTable
{
public:
    static constexpr int link_count = 5;
    // Without the timeout option: ticks between resends of an unanswered packet, and ticks after
    // which an unanswered link is dropped. With it, the link resends every `timeout` ticks and is
    // dropped after three times as many: three resends, as always.
    static constexpr int resendEvery = 3;
    static constexpr int dropAfter = 9;
    static constexpr qint64 readAhead = 64 * 1024; // file bytes read in one call on a read link
    static constexpr qint64 progressStep = 64 * 1024;

    // One datagram to send. `bytes` stays valid until the next call into the table. A call may
    // yield a whole window of DATA per link.
    struct Transmit
    {
        QByteArrayView bytes;
        QHostAddress address;
        quint16 port = 0;
    };
    enum class EventKind { Begun, Progress, Ended };
    struct Event
    {
        EventKind kind;
        Transfer transfer;
    };

    // `serve_dir` is the folder served, without a trailing separator. Transfer ids start at
    // `firstId`, so that a server that makes a fresh table at every start never repeats one.
    // `names` is the build's platform's rule but in tests of another platform's.
    // `options` says what the table grants of the options a request asks for.
    explicit TransferTable(const QString &serve_dir, quint64 firstId = 1, NameRule names = NameRule(),
                           OptionSettings options = OptionSettings());
    ~TransferTable();
    TransferTable(const TransferTable &) = delete;
    TransferTable &operator=(const TransferTable &) = delete;

    void handleDatagram(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    // One second has passed: resend on every third tick, drop on the ninth. A finished
    // upload's final ACK is answered again to a repeat of its last DATA until the ninth tick.
    void tick();
    // Ends every link, closing its file: the server is being started anew.
    void restart();

    const std::vector<Transmit> &transmits() const { return m_transmits; }
    const std::vector<Event> &events() const { return m_events; }
    void clearOutput();

    const QString &serve_dir() const { return m_serve_dir; }
    const OptionSettings &options() const { return m_options; }
    // Entries are numbered 1 to link_count.
    const TransferLink &entry(int number) const;
    std::vector<Transfer> transfers() const; // the links in use
    quint64 nextId() const { return m_nextId; }

private:
    void readRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    void writeRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    void data(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    void ack(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);
    // An ERROR from a client: code 8 turns down the OACK its link waits on answered.
    bool declined(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port);

    // A request the client sent again because the link's first answer did not reach it: the
    // answer goes out again, as a resend. False when the request is no such repeat.
    bool repeatedRequest(QByteArrayView datagram, Direction direction, const QString &name,
                         const QHostAddress &sender_ip, quint16 sender_port);
    bool sameFirstAnswer(const TransferLink &entry, const GrantedOptions &granted) const;

    // What the table grants of the options of a request (none when it asks for nothing we know).
    GrantedOptions negotiate(QByteArrayView datagram, qint64 size) const;
    void applyOptions(TransferLink &entry, const GrantedOptions &granted);
    void sendOptionAck(TransferLink &entry, const GrantedOptions &granted);

    // The requested name, decoded, when it may name a file of the folder.
    std::optional<QString> nameOf(QByteArrayView name) const;
    QString pathOf(const QString &name) const;
    bool isBeingWritten(const QString &name) const;
    TransferLink *findLink(const QHostAddress &sender_ip, quint16 sender_port, Direction direction);
    TransferLink *claim(const QHostAddress &sender_ip, quint16 sender_port);
    void begin(TransferLink &entry, Direction direction, const QString &name, const QString &path, qint64 size);

    void remember(const TransferLink &entry);
    void answerRepeat(quint16 block, const QHostAddress &sender_ip, quint16 sender_port);

    // Sends the window after the last block acknowledged, reading ahead into the ring first.
    void sendWindow(TransferLink &entry);
    bool fillRing(TransferLink &entry);
    void pushBlocks(TransferLink &entry, qint64 from, qint64 to);
    void resend(TransferLink &entry);
    void sendAck(TransferLink &entry);
    void sendLast(TransferLink &entry);
    void sendError(WireError error, const QHostAddress &address, quint16 port);
    void fail(TransferLink &entry, WireError error);
    void finish(TransferLink &entry, TransferResult result, WireError error = WireError::AccessViolation);
    void report(EventKind kind, const TransferLink &entry, TransferResult result = TransferResult::InProgress);
    void noteProgress(TransferLink &entry);

    QString m_serve_dir;
    NameRule m_names;
    OptionSettings m_options;
    int m_largestDatagram = maxPacketSize; // of any DATA a link may accept
    std::vector<char *> m_slots;           // the ring slots of one read ahead
    std::array<TransferLink, link_count> m_links;
    std::array<FinishedUpload, link_count> m_finished;
    std::array<char, maxPacketSize> m_send_buf{}; // ERROR packets
    std::vector<Transmit> m_transmits;
    std::vector<Event> m_events;
    quint64 m_nextId = 1;
};

} // namespace tftp
