// SPDX-License-Identifier: MIT
// The wire format: the 16-bit helpers, the ERROR packets byte for byte (clients show their
// texts), and how a request's file name is read.
#include "tftp/TftpPacket.h"

#include <QTest>

using namespace tftp;

class TestTftpPacket : public QObject
{
    Q_OBJECT
private slots:
    // NextBlock adds one to a 16-bit block number, and 65535 wraps to 0 rather than 1.
    void blockNumbersWrapToZero()
    {
        QCOMPARE(NextBlock(0), quint16(1));
        QCOMPARE(NextBlock(41), quint16(42));
        QCOMPARE(NextBlock(65534), quint16(65535));
        QCOMPARE(NextBlock(65535), quint16(0));
    }

    void wordsTravelHighByteFirst()
    {
        // Words are read high byte first: bytes 1 and 2 give 1 * 256 + 2 = 258. SwapWord exchanges
        // the two bytes, and putWord stores 3 as 0x00 0x03, so wordAt reads back what putWord
        // wrote.
        QCOMPARE(BytesToWord(1, 2), quint16(258));
        QCOMPARE(BytesToWord(255, 255), quint16(65535));
        QCOMPARE(SwapWord(0x1234), quint16(0x3412));
        char stored[2] = {};
        putWord(stored, 3);
        QCOMPARE(QByteArray(stored, 2), QByteArray("\x00\x03", 2));
        putWord(stored, 0xABCD);
        QCOMPARE(wordAt(stored), quint16(0xABCD));
    }

    void errorPackets_data()
    {
        QTest::addColumn<WireError>("error");
        QTest::addColumn<QByteArray>("bytes");
        // Each expected packet is opcode 5 in two bytes, a zero high byte and the code as the low
        // byte, the text, and a closing zero byte. Codes above 255 cannot be written by this
        // helper.
        auto row = [](const char *name, WireError error, int code, const char *text) {
            QByteArray bytes("\x00\x05\x00", 3);
            bytes.append(char(code)).append(text).append('\0');
            QTest::newRow(name) << error << bytes;
        };
        row("file not found", WireError::FileNotFound, 1, "file not found");
        // MaxLinked, FileAlreadyExist, WrongOperation and ReadFailed all go out with code 0, so
        // only their text tells them apart.
        row("max linked", WireError::MaxLinked, 0, "max linked");
        row("file already exist", WireError::FileAlreadyExist, 0, "file already exist");
        row("wrong operation", WireError::WrongOperation, 0, "wrong operation");
        row("access violation", WireError::AccessViolation, 2, "access violation");
        row("disk full", WireError::DiskFull, 3, "disk full or allocation exceeded");
        row("read error", WireError::ReadFailed, 0, "file read error");
    }
    void errorPackets()
    {
        QFETCH(WireError, error);
        QFETCH(QByteArray, bytes);
        // buildError returns how many bytes it wrote, and only that many bytes of the buffer are
        // compared.
        char out[maxPacketSize] = {};
        const int length = buildError(out, error);
        QCOMPARE(QByteArray(out, length), bytes);
    }

    void errorPacketLengths()
    {
        // The lengths clients of this server have always received.
        char out[maxPacketSize] = {};
        // Each length is 4 header bytes, then the text, then its zero: "file not found" has 14
        // letters, so 4 + 14 + 1 = 19, and "max linked" gives 4 + 10 + 1 = 15.
        QCOMPARE(buildError(out, WireError::FileNotFound), 19);
        QCOMPARE(buildError(out, WireError::MaxLinked), 15);
        QCOMPARE(buildError(out, WireError::FileAlreadyExist), 23);
        QCOMPARE(buildError(out, WireError::WrongOperation), 20);
    }

    void requestNames_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("name");
        const QByteArray rrq("\x00\x01", 2);
        // The name is what follows the two opcode bytes, up to the first zero byte; the mode and
        // any options after it are not part of the name.
        QTest::newRow("octet") << rrq + QByteArray("firmware1\0octet\0", 16) << QByteArray("firmware1");
        QTest::newRow("netascii") << rrq + QByteArray("fw.bin\0netascii\0", 16) << QByteArray("fw.bin");
        QTest::newRow("options after the mode") << rrq
                                                       + QByteArray("fw.bin\0octet\0tsize\0"
                                                                    "0\0blksize\0"
                                                                    "512\0",
                                                                    33)
                                                << QByteArray("fw.bin");
        // A mode shorter than "octet" must not cost the name its last letters.
        QTest::newRow("mail") << rrq + QByteArray("fw.bin\0mail\0", 12) << QByteArray("fw.bin");
        // With a zero right after the opcode, the name is empty even though the datagram is nine
        // bytes long.
        QTest::newRow("nine bytes, empty name") << rrq + QByteArray("\0octet\0", 7) << QByteArray();
        QTest::newRow("opcode only") << rrq << QByteArray();
        // Without any zero byte, the name runs to the end of the datagram.
        QTest::newRow("no zero byte") << rrq + QByteArray("fw.bin") << QByteArray("fw.bin");
    }
    void requestNames()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, name);
        QCOMPARE(requestName(request).toByteArray(), name);
    }
};

QTEST_GUILESS_MAIN(TestTftpPacket)
#include "tst_tftppacket.moc"
