// SPDX-License-Identifier: MIT
#include "tftp/TransferTable.h"

#include "tftp/ServedFolder.h"
#include "tftp/TftpLog.h"

#include <QFile>

#include <algorithm>

namespace tftp {

TransferTable::TransferTable(const QString &serve_dir, quint64 firstId, NameRule names)
    : m_serve_dir(serve_dir), m_names(names), m_nextId(firstId)
{
    for (int i = 0; i < link_count; ++i)
        m_links[size_t(i)].info.link = i + 1;
    // A call yields at most one datagram per link and one ERROR.
    m_transmits.reserve(link_count + 1);
    m_events.reserve(2 * link_count);
}

TransferTable::~TransferTable() = default;

void TransferTable::clearOutput()
{
    m_transmits.clear();
    m_events.clear();
}

const TransferLink &TransferTable::entry(int number) const
{
    Q_ASSERT(number >= 1 && number <= link_count);
    return m_links[size_t(number - 1)];
}

std::vector<Transfer> TransferTable::transfers() const
{
    std::vector<Transfer> inUse;
    for (const TransferLink &entry : m_links) {
        if (entry.link.in_use) {
            inUse.push_back(entry.info);
            inUse.back().bytes = entry.link.offset;
        }
    }
    return inUse;
}

void TransferTable::handleDatagram(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    // Nothing longer than a full DATA packet is TFTP here, and nothing shorter than an opcode.
    if (datagram.size() < 2 || datagram.size() > maxPacketSize)
        return;
    switch (wordAt(datagram.data())) {
    case quint16(Opcode::ReadRequest):
        readRequest(datagram, sender_ip, sender_port);
        return;
    case quint16(Opcode::WriteRequest):
        writeRequest(datagram, sender_ip, sender_port);
        return;
    case quint16(Opcode::Data):
        if (datagram.size() >= headerSize)
            data(datagram, sender_ip, sender_port);
        return;
    case quint16(Opcode::Ack):
        if (datagram.size() >= headerSize)
            ack(datagram, sender_ip, sender_port);
        return;
    default:
        // Client ERROR packets land here too: they end no link (the link runs out instead).
        sendError(WireError::WrongOperation, sender_ip, sender_port);
        return;
    }
}

void TransferTable::readRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    const std::optional<QString> name = nameOf(requestName(datagram));
    ServedFolder folder(m_serve_dir);
    // A folder, a device or a link out of the folder is no file to serve.
    if (!name || folder.kind(*name) != ServedFolder::Kind::File) {
        sendError(WireError::FileNotFound, sender_ip, sender_port);
        return;
    }
    TransferLink *entry = claim(sender_ip, sender_port);
    if (!entry)
        return;
    qint64 size = -1;
    // The open decides, not the look before it: the name may have changed in between.
    const std::optional<WireError> error = entry->link_file.openForRead(folder, *name, &size);
    begin(*entry, Direction::Read, *name, pathOf(*name), size);
    entry->link.block = 1;
    if (error) {
        qCDebug(lcTftp) << "cannot open" << pathOf(*name) << entry->link_file.errorString();
        fail(*entry, *error);
        return;
    }
    sendBlock(*entry);
}

void TransferTable::writeRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    const std::optional<QString> name = nameOf(requestName(datagram));
    auto folder = name ? std::make_unique<ServedFolder>(m_serve_dir) : nullptr;
    const ServedFolder::Kind kind = folder ? folder->kind(*name) : ServedFolder::Kind::Refused;
    if (kind == ServedFolder::Kind::Refused) {
        sendError(WireError::FileNotFound, sender_ip, sender_port);
        return;
    }
    if (kind == ServedFolder::Kind::File || isBeingWritten(*name)) {
        sendError(WireError::FileAlreadyExist, sender_ip, sender_port);
        return;
    }
    TransferLink *entry = claim(sender_ip, sender_port);
    if (!entry)
        return;
    begin(*entry, Direction::Write, *name, pathOf(*name), -1);
    entry->link.block = 0;
    // A folder or device of that name would be replaced by the rename at the end.
    if (kind == ServedFolder::Kind::NotAFile || !entry->link_file.create(std::move(folder), *name)) {
        qCDebug(lcTftp) << "cannot create" << pathOf(*name) << entry->link_file.errorString();
        fail(*entry, WireError::AccessViolation);
        return;
    }
    sendAck(*entry);
    entry->awaiting_reply = true;
}

void TransferTable::data(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    const quint16 n = wordAt(datagram.data() + 2);
    TransferLink *entry = findLink(sender_ip, sender_port, Direction::Write);
    if (!entry) {
        answerRepeat(n, sender_ip, sender_port);
        return;
    }
    if (n != NextBlock(entry->link.block))
        return; // a repeat or a block out of order: no answer, nothing written twice
    entry->awaiting_reply = false;
    const QByteArrayView payload = datagram.sliced(headerSize);
    if (!entry->link_file.write(payload.data(), payload.size())) {
        qCDebug(lcTftp) << "cannot write" << entry->link.file_name << entry->link_file.errorString();
        fail(*entry, WireError::DiskFull);
        return;
    }
    entry->link.offset += payload.size();
    entry->link.block = n;
    noteProgress(*entry);
    const bool last = payload.size() < blockSize;
    if (last) {
        // The last ACK tells the client its file is stored, so it waits for the rename.
        if (const std::optional<WireError> error = entry->link_file.commit()) {
            qCDebug(lcTftp) << "cannot store" << entry->link.file_name << entry->link_file.errorString();
            fail(*entry, *error);
            return;
        }
    }
    sendAck(*entry);
    if (last) {
        // This ACK is never resent by itself, only to a repeat of the last block.
        remember(*entry);
        finish(*entry, TransferResult::Completed);
    } else {
        entry->awaiting_reply = true;
    }
}

void TransferTable::ack(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    TransferLink *entry = findLink(sender_ip, sender_port, Direction::Read);
    if (!entry)
        return;
    if (wordAt(datagram.data() + 2) != entry->link.block)
        return; // an older block: no answer, no resend (RFC 1123 section 4.2.3.1)
    entry->awaiting_reply = false;
    if (entry->at_eof) {
        finish(*entry, TransferResult::Completed);
        return;
    }
    entry->link.block = NextBlock(entry->link.block);
    sendBlock(*entry);
}

void TransferTable::tick()
{
    for (FinishedUpload &record : m_finished) {
        if (record.ticks_left > 0)
            --record.ticks_left;
    }
    for (TransferLink &entry : m_links) {
        if (!entry.awaiting_reply)
            continue;
        ++entry.resend_ticks;
        if (entry.resend_ticks % resendEvery == 0)
            sendLast(entry);
        // The drop does not depend on the resend having gone out.
        if (entry.resend_ticks >= dropAfter)
            finish(entry, TransferResult::NoAnswer);
    }
}

void TransferTable::restart()
{
    m_finished = {};
    for (TransferLink &entry : m_links) {
        if (entry.link.in_use)
            finish(entry, TransferResult::Restarted);
    }
}

std::optional<QString> TransferTable::nameOf(QByteArrayView name) const
{
    const QByteArray bytes = name.toByteArray();
    const QString decoded = QFile::decodeName(bytes);
    // A name the file system cannot spell back exactly would reach another file.
    if (QFile::encodeName(decoded) != bytes || !m_names.allows(decoded))
        return std::nullopt;
    return decoded;
}

QString TransferTable::pathOf(const QString &name) const
{
    // Qt's "/" is the separator of every platform it runs on.
    return m_serve_dir + u'/' + name;
}

bool TransferTable::isBeingWritten(const QString &name) const
{
    for (const TransferLink &entry : m_links) {
        if (entry.link.in_use && entry.direction == Direction::Write && m_names.same(entry.info.name, name))
            return true;
    }
    return false;
}

TransferLink *TransferTable::findLink(const QHostAddress &sender_ip, quint16 sender_port, Direction direction)
{
    for (TransferLink &entry : m_links) {
        if (entry.link.in_use && entry.direction == direction && entry.link.peer_port == sender_port
            && entry.link.peer_ip == sender_ip)
            return &entry;
    }
    return nullptr;
}

TransferLink *TransferTable::claim(const QHostAddress &sender_ip, quint16 sender_port)
{
    for (TransferLink &entry : m_links) {
        if (!entry.link.in_use) {
            entry.link.peer_ip = sender_ip;
            entry.link.peer_port = sender_port;
            return &entry;
        }
    }
    sendError(WireError::MaxLinked, sender_ip, sender_port);
    return nullptr;
}

void TransferTable::begin(TransferLink &entry, Direction direction, const QString &name, const QString &path,
                          qint64 size)
{
    entry.link.in_use = true;
    entry.link.offset = 0;
    entry.link.file_name = path;
    entry.direction = direction;
    entry.at_eof = false;
    entry.awaiting_reply = false;
    entry.resend_ticks = 0;
    entry.nextProgress = progressStep;
    Transfer &info = entry.info;
    info.id = m_nextId++;
    info.direction = direction;
    info.peer = entry.link.peer_ip;
    info.port = entry.link.peer_port;
    info.name = name;
    info.path = path;
    info.size = size;
    report(EventKind::Begun, entry);
}

void TransferTable::remember(const TransferLink &entry)
{
    // The record nearest its end makes room: it is the least likely to be asked again.
    FinishedUpload *record = &m_finished[0];
    for (FinishedUpload &other : m_finished) {
        if (other.ticks_left < record->ticks_left)
            record = &other;
    }
    record->peer_ip = entry.link.peer_ip;
    record->peer_port = entry.link.peer_port;
    record->block = entry.link.block;
    std::copy_n(entry.last_packet.image.begin(), headerSize, record->ack.begin());
    // A link that waits for an answer is dropped on its ninth tick; so is this record.
    record->ticks_left = dropAfter;
}

void TransferTable::answerRepeat(quint16 block, const QHostAddress &sender_ip, quint16 sender_port)
{
    for (const FinishedUpload &record : m_finished) {
        if (record.ticks_left > 0 && record.block == block && record.peer_port == sender_port
            && record.peer_ip == sender_ip) {
            m_transmits.push_back({QByteArrayView(record.ack.data(), headerSize), sender_ip, sender_port});
            return;
        }
    }
}

void TransferTable::sendBlock(TransferLink &entry)
{
    char *image = entry.last_packet.image.data();
    const qint64 k = entry.link_file.read(image + headerSize, blockSize);
    if (k < 0) {
        qCDebug(lcTftp) << "cannot read" << entry.link.file_name << entry.link_file.errorString();
        fail(entry, WireError::ReadFailed);
        return;
    }
    putWord(image, quint16(Opcode::Data));
    putWord(image + 2, entry.link.block);
    entry.last_packet.length = int(headerSize + k);
    entry.link.offset += k;
    sendLast(entry);
    entry.awaiting_reply = true;
    entry.resend_ticks = 0;
    noteProgress(entry);
    if (k < blockSize) {
        entry.at_eof = true;
        entry.link_file.close();
    }
}

void TransferTable::sendAck(TransferLink &entry)
{
    char *image = entry.last_packet.image.data();
    putWord(image, quint16(Opcode::Ack));
    putWord(image + 2, entry.link.block);
    entry.last_packet.length = headerSize;
    entry.resend_ticks = 0;
    sendLast(entry);
}

void TransferTable::sendLast(TransferLink &entry)
{
    m_transmits.push_back({QByteArrayView(entry.last_packet.image.data(), entry.last_packet.length), entry.link.peer_ip,
                           entry.link.peer_port});
}

void TransferTable::sendError(WireError error, const QHostAddress &address, quint16 port)
{
    const int length = buildError(m_send_buf.data(), error);
    m_transmits.push_back({QByteArrayView(m_send_buf.data(), length), address, port});
}

void TransferTable::fail(TransferLink &entry, WireError error)
{
    sendError(error, entry.link.peer_ip, entry.link.peer_port);
    finish(entry, TransferResult::Failed, error);
}

void TransferTable::finish(TransferLink &entry, TransferResult result, WireError error)
{
    entry.link_file.close(); // a write that did not complete leaves nothing behind
    entry.link.in_use = false;
    entry.awaiting_reply = false;
    entry.at_eof = false;
    entry.resend_ticks = 0;
    entry.info.error = error;
    report(EventKind::Ended, entry, result);
}

void TransferTable::report(EventKind kind, const TransferLink &entry, TransferResult result)
{
    Event event{kind, entry.info};
    event.transfer.bytes = entry.link.offset;
    event.transfer.result = result;
    m_events.push_back(std::move(event));
}

void TransferTable::noteProgress(TransferLink &entry)
{
    if (entry.link.offset < entry.nextProgress)
        return;
    entry.nextProgress = (entry.link.offset / progressStep + 1) * progressStep;
    report(EventKind::Progress, entry);
}

} // namespace tftp
