// SPDX-License-Identifier: MIT
// TableBench: a transfer table serving a temporary folder, driven the way the server drives
// it: datagrams in, then what it sends and reports. Time is the tick() calls alone.
#pragma once

#include "tftp/TransferTable.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTemporaryDir>

#include <memory>

struct Sent
{
    QByteArray bytes;
    QHostAddress address;
    quint16 port = 0;
};

// The bytes of each datagram sent, in order.
QList<QByteArray> bytesOf(const QList<Sent> &sent);

namespace packet {
QByteArray rrq(const QByteArray &name, const QByteArray &mode = "octet");
QByteArray wrq(const QByteArray &name, const QByteArray &mode = "octet");
QByteArray ack(quint16 block);
QByteArray data(quint16 block, const QByteArray &payload);
QByteArray error(quint16 code, const QByteArray &text);
quint16 opcode(const QByteArray &packet);
quint16 block(const QByteArray &packet);
} // namespace packet

class TableBench
{
public:
    static inline const QHostAddress client{QStringLiteral("10.0.0.7")};

    // The table names files by `platform`'s rule, whatever this build's.
    explicit TableBench(tftp::Platform platform = tftp::NameRule::buildPlatform);
    // The table grants options as `options` says.
    explicit TableBench(const tftp::OptionSettings &options);

    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    QString folder() const { return m_dir.path(); }
    // A file in the served folder holding `size` bytes of a pattern that shows misplaced blocks.
    QByteArray addFile(const QString &name, qint64 size);
    QByteArray contents(const QString &name) const;

    QList<Sent> feed(const QByteArray &datagram, quint16 port = 1000, const QHostAddress &from = client);
    QList<Sent> tick();
    void restart();
    // Ticks n times; everything sent on the way.
    QList<Sent> ticks(int n);

    // A whole download as a client without losses does it: the data, and every DATA packet.
    QByteArray download(const QString &name, quint16 port = 1000, QList<QByteArray> *packets = nullptr);
    // A whole upload; the ACK numbers the table sent, in order.
    QList<quint16> upload(const QString &name, const QByteArray &payload, quint16 port = 1000);

    tftp::TransferTable &table() { return *m_table; }
    int linksInUse() const;
    QList<tftp::TransferTable::Event> events; // every event so far, in order

    // File descriptors of this process open on anything inside the served folder.
    int openFiles() const;
    // The folder's entries (hidden ones and dangling links too), sorted.
    QStringList entries() const;

private:
    QList<Sent> drain();

    QTemporaryDir m_dir;
    std::unique_ptr<tftp::TransferTable> m_table;
};
