// SPDX-License-Identifier: MIT
// The transfer table fed a script of datagrams from eight peers (two addresses, four ports each)
// and ticks, over a fresh served folder per input with a folder beside it. After every step:
// at most five links; every datagram sent is a well-formed DATA, ACK or ERROR to a peer that
// spoke; every DATA holds the bytes of a file of the folder at the block's place; nothing of
// the folder beside is served, created or changed; the served files are unchanged; a new file
// appears under its name only once its whole upload is in, holding exactly the blocks the table
// acknowledged. At the end no temporary file is left.
#include "fuzz/FuzzInput.h"
#include "tftp/TransferTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include <array>
#include <map>
#include <memory>
#include <optional>

namespace {

const QByteArray outsideBytes = "OUTSIDE-THE-FOLDER: never to be served or replaced";
const QByteArray temporaryPrefix = ".tftp-upload.";

// Names a script may ask for: the folder's files, links in and out, climbs, odd bytes.
const std::array<QByteArray, 16> names{{
    "fw.bin",
    "small",
    "empty",
    "alias",
    "out",
    "dir",
    "new.bin",
    "new2.bin",
    "../outside/x.bin",
    "/etc/hostname",
    "",
    "dir/../fw.bin",
    "fw.bin/",
    "\xff\xfe",
    ".",
    "..",
}};

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 512 + seed) & 0xff);
    return bytes;
}

QByteArray word(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xff);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Fixture
{
    QTemporaryDir top;
    QString served;
    QString outside;
    std::map<QString, QByteArray> files; // the served folder's regular files at the start

    Fixture()
    {
        FUZZ_CHECK(top.isValid());
        served = top.path() + QStringLiteral("/srv");
        outside = top.path() + QStringLiteral("/outside");
        FUZZ_CHECK(QDir().mkdir(served) && QDir().mkdir(outside));
        FUZZ_CHECK(QDir().mkdir(served + QStringLiteral("/dir")));
        files[QStringLiteral("fw.bin")] = pattern(1500, 1);
        files[QStringLiteral("small")] = pattern(512, 2);
        files[QStringLiteral("empty")] = QByteArray();
        for (const auto &[name, bytes] : files)
            FUZZ_CHECK(writeFile(served + u'/' + name, bytes));
        FUZZ_CHECK(writeFile(outside + QStringLiteral("/x.bin"), outsideBytes));
        FUZZ_CHECK(QFile::link(QStringLiteral("fw.bin"), served + QStringLiteral("/alias")));
        FUZZ_CHECK(QFile::link(QStringLiteral("../outside/x.bin"), served + QStringLiteral("/out")));
    }

    QStringList entries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
};

struct Peer
{
    QHostAddress address;
    quint16 port;
};

// An upload as the script made it: the blocks the table acknowledged, in order.
struct Upload
{
    QString name;
    QByteArray bytes;
    quint16 acked = 0;
    bool last = false; // the short block was acknowledged
};

class Run
{
public:
    explicit Run(Fixture &fixture) : m_fixture(fixture), m_table(fixture.served)
    {
        for (int i = 0; i < 8; ++i)
            m_peers[size_t(i)] = {QHostAddress(i < 4 ? QStringLiteral("10.0.0.7") : QStringLiteral("10.0.0.8")),
                                  quint16(1000 + i % 4)};
    }

    void step(FuzzInput &in)
    {
        const quint8 op = in.byte();
        const int p = (op >> 4) & 7;
        switch (op & 0x0f) {
        case 0:
        case 1:
            m_table.tick();
            check(-1, {});
            return;
        case 2: // a read request
            send(p, word(1) + names[in.byte() % names.size()] + '\0' + "octet" + '\0');
            return;
        case 3: { // a write request
            const QByteArray name = names[in.byte() % names.size()];
            m_requested[p] = QString::fromLatin1(name);
            send(p, word(2) + name + '\0' + "octet" + '\0');
            return;
        }
        case 4: { // the next DATA block of the peer's upload, or one near it
            const quint16 block = quint16(m_uploads[p].acked + 1 + qint8(in.byte()) / 64);
            const int length = in.word() % 514;
            send(p, word(3) + word(block) + pattern(length, block).left(512) + (length > 512 ? "x" : ""));
            return;
        }
        case 5: // an ACK of a block near the last one seen
            send(p, word(4) + word(quint16(m_lastData[p] + qint8(in.byte()) / 64)));
            return;
        case 6: // anything at all
            send(p, in.bytes(in.word() % 600));
            return;
        case 7:
            m_table.restart();
            m_uploads = {};
            check(-1, {});
            return;
        default: // a plain ACK of what came last, as a good client does
            send(p, word(4) + word(m_lastData[p]));
            return;
        }
    }

    void finish() { m_table.clearOutput(); }

private:
    void send(int p, const QByteArray &datagram)
    {
        m_table.handleDatagram(datagram, m_peers[size_t(p)].address, m_peers[size_t(p)].port);
        check(p, datagram);
    }

    int peerOf(const QHostAddress &address, quint16 port) const
    {
        for (size_t i = 0; i < m_peers.size(); ++i)
            if (m_peers[i].address == address && m_peers[i].port == port)
                return int(i);
        return -1;
    }

    void check(int sender, const QByteArray &datagram)
    {
        FUZZ_CHECK(m_table.transfers().size() <= size_t(tftp::TransferTable::link_count));
        for (const auto &transmit : m_table.transmits()) {
            const QByteArrayView bytes = transmit.bytes;
            const int to = peerOf(transmit.address, transmit.port);
            FUZZ_CHECK(to >= 0);
            FUZZ_CHECK(bytes.size() >= tftp::headerSize && bytes.size() <= tftp::maxPacketSize);
            const quint16 opcode = tftp::wordAt(bytes.data());
            const quint16 number = tftp::wordAt(bytes.data() + 2);
            FUZZ_CHECK(!QByteArray(bytes.data(), bytes.size()).contains(outsideBytes.left(16)));
            switch (opcode) {
            case quint16(tftp::Opcode::Data):
                m_lastData[size_t(to)] = number;
                FUZZ_CHECK(isPieceOfAServedFile(bytes.sliced(tftp::headerSize), number));
                break;
            case quint16(tftp::Opcode::Ack):
                FUZZ_CHECK(bytes.size() == tftp::headerSize);
                noteAck(to, number, sender == to ? datagram : QByteArray());
                break;
            case quint16(tftp::Opcode::Error): {
                FUZZ_CHECK(number <= 7);
                const QByteArrayView message = bytes.sliced(tftp::headerSize);
                FUZZ_CHECK(!message.isEmpty() && message.back() == '\0');
                FUZZ_CHECK(message.indexOf('\0') == message.size() - 1);
                break;
            }
            default:
                FUZZ_CHECK(!"a datagram sent is no DATA, ACK or ERROR");
            }
        }
        m_table.clearOutput();
        checkFolders();
    }

    // A DATA block's bytes are those of some file of the folder at the block's place.
    bool isPieceOfAServedFile(QByteArrayView payload, quint16 block) const
    {
        const qint64 at = (qint64(block) - 1) * tftp::blockSize;
        const auto matches = [&](const QByteArray &file) {
            return at >= 0 && at <= file.size()
                   && QByteArrayView(file).sliced(at).first(qMin<qint64>(tftp::blockSize, file.size() - at)) == payload;
        };
        for (const auto &[name, bytes] : m_fixture.files)
            if (matches(bytes))
                return true;
        for (const QByteArray &bytes : m_stored)
            if (matches(bytes))
                return true;
        return false;
    }

    // The table acknowledged block `number` to peer `to`; `datagram` is what that peer just sent.
    void noteAck(int to, quint16 number, const QByteArray &datagram)
    {
        Upload &upload = m_uploads[size_t(to)];
        if (datagram.size() >= 2 && tftp::wordAt(datagram.constData()) == quint16(tftp::Opcode::WriteRequest)) {
            if (number == 0)
                upload = {m_requested[to], {}, 0, false};
            return;
        }
        if (datagram.size() < tftp::headerSize || tftp::wordAt(datagram.constData()) != quint16(tftp::Opcode::Data))
            return;
        if (number != quint16(upload.acked + 1) || upload.last || upload.name.isNull())
            return; // a repeat answered again
        const QByteArray payload = datagram.mid(tftp::headerSize);
        upload.bytes += payload;
        upload.acked = number;
        upload.last = payload.size() < tftp::blockSize;
    }

    void checkFolders()
    {
        // The folder beside: as it was.
        FUZZ_CHECK(m_fixture.entries(m_fixture.outside) == QStringList{QStringLiteral("x.bin")});
        FUZZ_CHECK(readFile(m_fixture.outside + QStringLiteral("/x.bin")) == outsideBytes);
        FUZZ_CHECK(m_fixture.entries(m_fixture.top.path())
                   == (QStringList{QStringLiteral("outside"), QStringLiteral("srv")}));
        for (const QString &entry : m_fixture.entries(m_fixture.served)) {
            if (entry.startsWith(QString::fromLatin1(temporaryPrefix)))
                continue;
            const QString path = m_fixture.served + u'/' + entry;
            const auto fixed = m_fixture.files.find(entry);
            if (fixed != m_fixture.files.end()) {
                FUZZ_CHECK(readFile(path) == fixed->second);
                continue;
            }
            if (entry == QStringLiteral("alias") || entry == QStringLiteral("out") || entry == QStringLiteral("dir"))
                continue;
            // A new file: some peer's whole upload, block for block.
            const QByteArray stored = readFile(path);
            bool whole = false;
            for (const Upload &upload : m_uploads)
                whole = whole || (upload.last && upload.name == entry && upload.bytes == stored);
            whole = whole || m_stored.value(entry) == stored;
            FUZZ_CHECK(whole);
            m_stored[entry] = stored;
        }
    }

    Fixture &m_fixture;
    tftp::TransferTable m_table;
    std::array<Peer, 8> m_peers;
    std::array<Upload, 8> m_uploads;
    std::array<quint16, 8> m_lastData{};
    std::map<int, QString> m_requested;
    QHash<QString, QByteArray> m_stored; // uploads stored earlier in this input
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    Fixture fixture;
    FuzzInput in(data, size);
    {
        Run run(fixture);
        for (int steps = 0; !in.atEnd() && steps < 400; ++steps)
            run.step(in);
        run.finish();
    }
    // The table is gone: no temporary file of an unfinished upload is left behind.
    for (const QString &entry : fixture.entries(fixture.served))
        FUZZ_CHECK(!entry.startsWith(QString::fromLatin1(temporaryPrefix)));
    return 0;
}
