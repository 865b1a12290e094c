// SPDX-License-Identifier: MIT
#include "tftp/TransferTable.h"

#include "tftp/ServedFolder.h"
#include "tftp/TftpLog.h"

#include <QFile>

#include <algorithm>

namespace tftp {

namespace {

// Block k of a link, counted from 1 without wrapping, on the wire: 65535 is followed by 0.
quint16 wire(qint64 block)
{
    return quint16(block & 0xFFFF);
}

} // namespace

TransferTable::TransferTable(const QString &serve_dir, quint64 firstId, NameRule names, OptionSettings options)
    : m_serve_dir(serve_dir), m_names(names), m_options(options), m_nextId(firstId)
{
    m_options.maxBlockSize = std::clamp(m_options.maxBlockSize, minBlockSize, maxBlockSize);
    m_options.maxWindowSize = std::clamp(m_options.maxWindowSize, 1, maxWindowSizeOnWire);
    if (m_options.negotiate)
        m_largestDatagram = std::max(maxPacketSize, headerSize + m_options.maxBlockSize);
    for (int i = 0; i < link_count; ++i)
        m_links[size_t(i)].info.link = i + 1;
    // A call yields at most a window per link and one ERROR: room for it all from the start, so
    // that no datagram ever waits on the list growing.
    m_transmits.reserve(size_t(link_count * std::min(m_options.maxWindowSize, 64) + 1));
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
    // Nothing shorter than an opcode is TFTP here, and nothing longer than a full DATA packet of
    // RFC 1350, but DATA of a link that negotiated larger blocks (its own size checked there).
    if (datagram.size() < 2)
        return;
    const quint16 opcode = wordAt(datagram.data());
    if (datagram.size() > maxPacketSize && (opcode != quint16(Opcode::Data) || datagram.size() > m_largestDatagram))
        return;
    switch (opcode) {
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
        if (opcode == quint16(Opcode::Error) && declined(datagram, sender_ip, sender_port))
            return;
        // Other client ERROR packets land here too: they end no link (the link runs out instead).
        sendError(WireError::WrongOperation, sender_ip, sender_port);
        return;
    }
}

void TransferTable::readRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    const std::optional<QString> name = nameOf(requestName(datagram));
    if (name && repeatedRequest(datagram, Direction::Read, *name, sender_ip, sender_port))
        return;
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
    const GrantedOptions granted = negotiate(datagram, size);
    applyOptions(*entry, granted);
    entry->first_answer_out = true;
    // The ring holds a read ahead of blocks, and at least a window of them.
    const qint64 slotBytes = headerSize + entry->block_size;
    entry->ring_slots = int(
        std::max<qint64>(entry->window_size, (readAhead + entry->block_size - 1) / entry->block_size));
    if (qint64(entry->ring.size()) < entry->ring_slots * slotBytes)
        entry->ring.resize(size_t(entry->ring_slots * slotBytes));
    if (granted.any()) {
        entry->link.block = 0;
        sendOptionAck(*entry, granted);
        return;
    }
    sendWindow(*entry);
}

void TransferTable::writeRequest(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    const std::optional<QString> name = nameOf(requestName(datagram));
    // Before the checks below: the name a repeat asks for is the one its own link is writing.
    if (name && repeatedRequest(datagram, Direction::Write, *name, sender_ip, sender_port))
        return;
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
    const GrantedOptions granted = negotiate(datagram, -1);
    // The size announced must fit before a link is claimed for it (RFC 2349).
    if (granted.tsize && !LinkFile::fits(m_serve_dir, *granted.tsize)) {
        sendError(WireError::DiskFull, sender_ip, sender_port);
        return;
    }
    TransferLink *entry = claim(sender_ip, sender_port);
    if (!entry)
        return;
    begin(*entry, Direction::Write, *name, pathOf(*name), -1);
    entry->link.block = 0;
    applyOptions(*entry, granted);
    // A folder or device of that name would be replaced by the rename at the end.
    if (kind == ServedFolder::Kind::NotAFile || !entry->link_file.create(std::move(folder), *name)) {
        qCDebug(lcTftp) << "cannot create" << pathOf(*name) << entry->link_file.errorString();
        fail(*entry, WireError::AccessViolation);
        return;
    }
    entry->first_answer_out = true;
    if (granted.any())
        sendOptionAck(*entry, granted); // stands for ACK 0
    else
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
    if (datagram.size() > headerSize + entry->block_size)
        return; // longer than the link's blocks: no DATA of this transfer
    if (n != NextBlock(entry->link.block)) {
        // A repeat or a block out of order: no answer, nothing written twice. In a window, a
        // block ahead of the next means some were lost: one ACK of the last in order makes the
        // sender go on from there (RFC 7440), however many more arrive out of order.
        const int ahead = quint16(n - entry->link.block);
        if (entry->window_size > 1 && !entry->options_pending && !entry->gap_answered && ahead >= 2
            && ahead <= entry->window_size) {
            entry->gap_answered = true;
            entry->unacknowledged = 0;
            sendAck(*entry);
        }
        return;
    }
    entry->awaiting_reply = false;
    entry->options_pending = false;
    entry->first_answer_out = false;
    entry->gap_answered = false;
    const QByteArrayView payload = datagram.sliced(headerSize);
    if (!entry->link_file.write(payload.data(), payload.size())) {
        qCDebug(lcTftp) << "cannot write" << entry->link.file_name << entry->link_file.errorString();
        fail(*entry, WireError::DiskFull);
        return;
    }
    entry->link.offset += payload.size();
    entry->link.block = n;
    noteProgress(*entry);
    const bool last = payload.size() < entry->block_size;
    if (last) {
        // The last ACK tells the client its file is stored, so it waits for the rename.
        if (const std::optional<WireError> error = entry->link_file.commit()) {
            qCDebug(lcTftp) << "cannot store" << entry->link.file_name << entry->link_file.errorString();
            fail(*entry, *error);
            return;
        }
    }
    // In a window, one ACK for its last block (RFC 7440); the last block of the file always.
    if (last || ++entry->unacknowledged >= entry->window_size) {
        entry->unacknowledged = 0;
        sendAck(*entry);
    }
    entry->resend_ticks = 0;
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
    const quint16 n = wordAt(datagram.data() + 2);
    if (entry->options_pending) {
        if (n != 0)
            return;
        entry->options_pending = false;
        entry->first_answer_out = false;
        entry->awaiting_reply = false;
        sendWindow(*entry);
        return;
    }
    // How far the ACK moves the window: an older block, or the one acknowledged before (a
    // repeat), gets no answer and no resend (RFC 1123 section 4.2.3.1), so a duplicate ACK never
    // doubles the traffic; a lost window is resent on the tick. An ACK inside the window means
    // the blocks after it were lost: the next window starts after it (RFC 7440).
    const qint64 moved = quint16(n - wire(entry->acked));
    if (moved == 0 || moved > entry->sent - entry->acked)
        return;
    entry->awaiting_reply = false;
    entry->first_answer_out = false;
    entry->acked += moved;
    if (entry->acked == entry->last) {
        finish(*entry, TransferResult::Completed);
        return;
    }
    sendWindow(*entry);
}

bool TransferTable::declined(QByteArrayView datagram, const QHostAddress &sender_ip, quint16 sender_port)
{
    if (datagram.size() < headerSize || wordAt(datagram.data() + 2) != optionsRefusedCode)
        return false;
    for (TransferLink &entry : m_links) {
        if (entry.link.in_use && entry.options_pending && entry.link.peer_port == sender_port
            && entry.link.peer_ip == sender_ip) {
            finish(entry, TransferResult::Declined);
            return true;
        }
    }
    return false;
}

bool TransferTable::repeatedRequest(QByteArrayView datagram, Direction direction, const QString &name,
                                    const QHostAddress &sender_ip, quint16 sender_port)
{
    for (TransferLink &entry : m_links) {
        if (!entry.link.in_use || !entry.first_answer_out || entry.direction != direction
            || entry.link.peer_port != sender_port || entry.link.peer_ip != sender_ip || entry.info.name != name)
            continue;
        // A request that would be answered otherwise (other options) is no repeat of this one.
        if (!sameFirstAnswer(entry, negotiate(datagram, entry.info.size)))
            continue;
        // At most one answer to repeats between two ticks, however fast they come, and the count
        // towards the drop runs on: repeating its request keeps no link alive.
        if (entry.repeat_answered_on != entry.resend_ticks) {
            entry.repeat_answered_on = entry.resend_ticks;
            qCDebug(lcTftp) << "repeated request from" << entry.info.peerText() << "answered again";
            resend(entry);
        }
        return true;
    }
    return false;
}

bool TransferTable::sameFirstAnswer(const TransferLink &entry, const GrantedOptions &granted) const
{
    // While the first answer is out, the link waits on its OACK answered exactly when it sent one.
    if (!entry.options_pending)
        return !granted.any();
    if (!granted.any())
        return false;
    std::array<char, maxPacketSize> image{};
    const int length = buildOptionAck(image.data(), granted);
    return QByteArrayView(image.data(), length)
           == QByteArrayView(entry.last_packet.image.data(), entry.last_packet.length);
}

GrantedOptions TransferTable::negotiate(QByteArrayView datagram, qint64 size) const
{
    GrantedOptions granted;
    if (!m_options.negotiate)
        return granted;
    const RequestOptions asked = requestOptions(datagram);
    // Values out of their range are left out, as unknown options are; sizes above the cap are
    // granted down to it (RFC 2348, RFC 7440).
    for (int i = 0; i < asked.count; ++i) {
        const OptionName name = asked.order[size_t(i)];
        switch (name) {
        case OptionName::BlockSize:
            if (*asked.blksize < minBlockSize)
                continue;
            granted.blksize = int(std::min<qint64>(*asked.blksize, m_options.maxBlockSize));
            break;
        case OptionName::Timeout:
            if (*asked.timeout < minTimeout || *asked.timeout > maxTimeout)
                continue;
            granted.timeout = int(*asked.timeout);
            break;
        case OptionName::TransferSize:
            // A read learns the file's size; a write tells its own (RFC 2349). An empty file's size
            // is left out: curl takes "tsize 0" in an OACK for an error and ends the transfer.
            if (size <= 0 && wordAt(datagram.data()) == quint16(Opcode::ReadRequest))
                continue;
            granted.tsize = size >= 0 ? size : *asked.tsize;
            break;
        case OptionName::WindowSize:
            if (*asked.windowsize < 1 || *asked.windowsize > maxWindowSizeOnWire)
                continue;
            granted.windowsize = int(std::min<qint64>(*asked.windowsize, m_options.maxWindowSize));
            break;
        }
        granted.order[size_t(granted.count++)] = name;
    }
    return granted;
}

void TransferTable::applyOptions(TransferLink &entry, const GrantedOptions &granted)
{
    entry.block_size = granted.blksize.value_or(blockSize);
    entry.window_size = granted.windowsize.value_or(1);
    entry.resend_every = granted.timeout.value_or(resendEvery);
}

void TransferTable::sendOptionAck(TransferLink &entry, const GrantedOptions &granted)
{
    entry.last_packet.length = buildOptionAck(entry.last_packet.image.data(), granted);
    entry.options_pending = true;
    entry.awaiting_reply = true;
    entry.resend_ticks = 0;
    sendLast(entry);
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
        if (entry.resend_ticks % entry.resend_every == 0)
            resend(entry);
        // The drop does not depend on the resend having gone out.
        if (entry.resend_ticks >= dropAfter / resendEvery * entry.resend_every)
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
    entry.block_size = blockSize;
    entry.window_size = 1;
    entry.resend_every = resendEvery;
    entry.options_pending = false;
    entry.first_answer_out = false;
    entry.repeat_answered_on = -1;
    entry.acked = 0;
    entry.sent = 0;
    entry.read = 0;
    entry.last = -1;
    entry.last_length = 0;
    entry.unacknowledged = 0;
    entry.gap_answered = false;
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

void TransferTable::sendWindow(TransferLink &entry)
{
    qint64 end = entry.acked + entry.window_size;
    if (end > entry.read && entry.last < 0 && !fillRing(entry)) {
        qCDebug(lcTftp) << "cannot read" << entry.link.file_name << entry.link_file.errorString();
        fail(entry, WireError::ReadFailed);
        return;
    }
    if (entry.last >= 0)
        end = std::min(end, entry.last);
    pushBlocks(entry, entry.acked + 1, end);
    // After a roll back the window ends where it did before or further.
    entry.sent = std::max(entry.sent, end);
    entry.link.block = wire(entry.sent);
    const qint64 through = entry.sent == entry.last ? (entry.last - 1) * entry.block_size + entry.last_length
                                                    : entry.sent * entry.block_size;
    entry.link.offset = std::max(entry.link.offset, through);
    entry.awaiting_reply = true;
    entry.resend_ticks = 0;
    noteProgress(entry);
    if (entry.sent == entry.last && !entry.at_eof) {
        entry.at_eof = true;
        entry.link_file.close();
    }
}

bool TransferTable::fillRing(TransferLink &entry)
{
    // Every slot whose block is acknowledged takes the next block of the file, in one read.
    const qint64 slotBytes = headerSize + entry.block_size;
    const qint64 first = entry.read + 1;
    const int count = int(entry.acked + entry.ring_slots - entry.read);
    m_slots.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        m_slots[size_t(i)] = entry.ring.data() + ((first + i) % entry.ring_slots) * slotBytes + headerSize;
    const qint64 got = entry.link_file.readBlocks(m_slots.data(), count, entry.block_size);
    if (got < 0)
        return false;
    qint64 blocks = count;
    if (got < qint64(count) * entry.block_size) {
        // The end of the file: the block it ends in is the last, short or empty.
        blocks = got / entry.block_size + 1;
        entry.last = entry.read + blocks;
        entry.last_length = int(got % entry.block_size);
    }
    for (qint64 i = 0; i < blocks; ++i) {
        char *packet = m_slots[size_t(i)] - headerSize;
        putWord(packet, quint16(Opcode::Data));
        putWord(packet + 2, wire(first + i));
    }
    entry.read += blocks;
    return true;
}

void TransferTable::pushBlocks(TransferLink &entry, qint64 from, qint64 to)
{
    const qint64 slotBytes = headerSize + entry.block_size;
    for (qint64 k = from; k <= to; ++k) {
        const int length = headerSize + (k == entry.last ? entry.last_length : entry.block_size);
        m_transmits.push_back({QByteArrayView(entry.ring.data() + (k % entry.ring_slots) * slotBytes, length),
                               entry.link.peer_ip, entry.link.peer_port});
    }
}

void TransferTable::resend(TransferLink &entry)
{
    if (entry.direction == Direction::Read && !entry.options_pending) {
        // The whole window that is not acknowledged, as it was sent (RFC 7440).
        pushBlocks(entry, entry.acked + 1, entry.sent);
        return;
    }
    if (entry.unacknowledged > 0) {
        // Blocks of a window came in since the last ACK: acknowledge the last of them instead.
        entry.unacknowledged = 0;
        const int ticks = entry.resend_ticks;
        sendAck(entry);
        entry.resend_ticks = ticks;
        return;
    }
    sendLast(entry);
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
