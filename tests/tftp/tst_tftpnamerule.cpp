// SPDX-License-Identifier: MIT
// The rule for requested names, for every platform on every build: what it refuses and when
// two names are one file; then the transfer table keeping to the rule it is given.
#include "TableBench.h"
#include "tftp/NameRule.h"

#include <QFile>
#include <QTest>

using tftp::NameRule;
using tftp::Platform;

// Registering Platform with the meta-type system lets the table tests below use it as a column
// type in addColumn and read it back with QFETCH.
Q_DECLARE_METATYPE(tftp::Platform)

namespace {

// A refused read request must be answered with exactly these bytes: error code 1 with this text,
// as packet::error builds it.
const QByteArray fileNotFound = packet::error(1, "file not found");
// Error code 0 with this text is what a second write request for a name already being written gets
// when the rule treats the two names as one file.
const QByteArray fileAlreadyExist = packet::error(0, "file already exist");

} // namespace

// Each _data slot fills a table of rows, and QTest runs the slot of the same name without the
// suffix once for each row.
class TestTftpNameRule : public QObject
{
    Q_OBJECT
private slots:
    void allows_data()
    {
        // Each row gives a name and the answer allows must give under the POSIX rule and under the
        // Windows rule; both rules refuse separators, a drive colon and "..", while device names
        // and a trailing dot or blank are refused only under Windows.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onPosix");
        QTest::addColumn<bool>("onWindows");
        QTest::newRow("plain") << "fw.bin" << true << true;
        QTest::newRow("slash") << "../fw.bin" << false << false;
        QTest::newRow("backslash") << "sub\\fw.bin" << false << false;
        QTest::newRow("drive") << "c:fw.bin" << false << false;
        QTest::newRow("two dots inside") << "fw..bin" << false << false;
        QTest::newRow("CON") << "CON" << true << false;
        QTest::newRow("con, lower case") << "con" << true << false;
        QTest::newRow("Nul with an extension") << "Nul.bin" << true << false;
        QTest::newRow("AUX with two extensions") << "AUX.tar.gz" << true << false;
        QTest::newRow("PRN, blanks before the dot") << "PRN  .txt" << true << false;
        QTest::newRow("COM1") << "COM1" << true << false;
        QTest::newRow("com9.bin") << "com9.bin" << true << false;
        QTest::newRow("LPT1") << "LPT1" << true << false;
        QTest::newRow("lpt9.txt") << "lpt9.txt" << true << false;
        // A superscript one after COM is expected to count as a device digit under Windows, just
        // as COM1 does.
        QTest::newRow("COM superscript one") << QStringLiteral("COM\u00b9") << true << false;
        QTest::newRow("CONIN$") << "conin$.x" << true << false;
        // The device rows that follow are allowed on both: only a bare device name, alone or
        // before the first dot, is refused, so COM10, COM, CONSOLE, one inside a longer name or
        // one after the dot all pass.
        QTest::newRow("COM10 is a name") << "COM10" << true << true;
        QTest::newRow("COM alone is a name") << "COM.bin" << true << true;
        QTest::newRow("CONSOLE is a name") << "CONSOLE.bin" << true << true;
        QTest::newRow("a device name inside is a name") << "fw-con.bin" << true << true;
        QTest::newRow("device name after the dot is a name") << "fw.con" << true << true;
        QTest::newRow("trailing dot") << "fw.bin." << true << false;
        QTest::newRow("trailing blank") << "fw.bin " << true << false;
        QTest::newRow("leading blank") << " fw.bin" << true << true;
    }
    // NameRule takes its platform as a constructor argument, so both rules are checked on every
    // row whatever the build platform is.
    void allows()
    {
        QFETCH(QString, name);
        QFETCH(bool, onPosix);
        QFETCH(bool, onWindows);
        QCOMPARE(NameRule(Platform::Posix).allows(name), onPosix);
        QCOMPARE(NameRule(Platform::Windows).allows(name), onWindows);
    }

    // Under POSIX only identical names are one file; under Windows case is folded, accented
    // letters included, but only one UTF-16 unit at a time.
    void same_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("onPosix");
        QTest::addColumn<bool>("onWindows");
        QTest::newRow("equal") << "fw.bin"
                               << "fw.bin" << true << true;
        QTest::newRow("case") << "fw.bin"
                              << "FW.Bin" << false << true;
        QTest::newRow("accented case") << QStringLiteral("f\u00e9.bin") << QStringLiteral("F\u00c9.BIN") << false
                                       << true;
        // One UTF-16 unit for another: sharp s is not "SS" to Windows.
        QTest::newRow("sharp s") << QStringLiteral("\u00df.bin") << "SS.bin" << false << false;
        QTest::newRow("different") << "fw1.bin"
                                   << "fw2.bin" << false << false;
        QTest::newRow("prefix") << "fw.bin"
                                << "fw.bin2" << false << false;
    }
    void same()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, onPosix);
        QFETCH(bool, onWindows);
        QCOMPARE(NameRule(Platform::Posix).same(a, b), onPosix);
        QCOMPARE(NameRule(Platform::Windows).same(a, b), onWindows);
        // Windows is also checked with the arguments swapped, so a fold that works in only one
        // direction fails the row.
        QCOMPARE(NameRule(Platform::Windows).same(b, a), onWindows);
    }

    void tableRefusesWhatItsRuleRefuses_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("Windows, CON") << Platform::Windows << QByteArray("CON") << true;
        QTest::newRow("Windows, nul.bin") << Platform::Windows << QByteArray("nul.bin") << true;
        QTest::newRow("Windows, trailing dot") << Platform::Windows << QByteArray("fw.bin.") << true;
        QTest::newRow("POSIX, CON") << Platform::Posix << QByteArray("CON") << false;
        QTest::newRow("POSIX, trailing dot") << Platform::Posix << QByteArray("fw.bin.") << false;
    }
    void tableRefusesWhatItsRuleRefuses()
    {
        QFETCH(Platform, platform);
        QFETCH(QByteArray, name);
        QFETCH(bool, refused);
        // A name the rule admits, such as CON or a trailing dot, would reach a device or another
        // file on a Windows filesystem, so those rows are skipped there; refused rows still run.
        if (!refused && NameRule::buildPlatform == Platform::Windows)
            QSKIP("these names reach a device or another file on Windows");
        TableBench bench(platform);
        const QString file = QString::fromLatin1(name);
        // An admitted name gets a 10-byte file so its read can succeed; a refused name gets none
        // and must still get exactly one reply.
        if (!refused)
            bench.addFile(file, 10);
        const QList<Sent> read = bench.feed(packet::rrq(name));
        QCOMPARE(read.size(), 1);
        // Exactly one packet comes back either way: the file-not-found error when refused,
        // otherwise something else, namely the first reply of the read.
        QCOMPARE(read[0].bytes == fileNotFound, refused);
        // The file made for the read is removed, so the admitted write request gets ACK 0.
        QFile::remove(bench.path(file));
        const QList<Sent> written = bench.feed(packet::wrq(name), 2000);
        QCOMPARE(bytesOf(written), QList<QByteArray>{refused ? fileNotFound : packet::ack(0)});
        // A refused write must leave nothing behind in the served directory.
        if (refused)
            QVERIFY(bench.entries().isEmpty());
    }

    void nameBeingWrittenByAnotherCase_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("Windows: the same name") << Platform::Windows << fileAlreadyExist;
        QTest::newRow("POSIX: another name") << Platform::Posix << packet::ack(0);
    }
    void nameBeingWrittenByAnotherCase()
    {
        QFETCH(Platform, platform);
        QFETCH(QByteArray, answer);
        TableBench bench(platform);
        // The first upload gets ACK 0 and is still open when the second request arrives, because
        // no DATA is fed.
        QCOMPARE(bytesOf(bench.feed(packet::wrq("fw.bin"), 1000)), QList<QByteArray>{packet::ack(0)});
        // Under the Windows rule FW.BIN is the file already being written and is refused; under
        // POSIX it is a separate upload and gets its own ACK 0.
        QCOMPARE(bytesOf(bench.feed(packet::wrq("FW.BIN"), 2000)), QList<QByteArray>{answer});
    }

    void buildUsesItsOwnPlatform()
    {
#ifdef Q_OS_WIN
        // A default-constructed NameRule takes the build's platform, which Q_OS_WIN selects at
        // compile time.
        QCOMPARE(NameRule().platform(), Platform::Windows);
#else
        QCOMPARE(NameRule().platform(), Platform::Posix);
#endif
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestTftpNameRule)
#include "tst_tftpnamerule.moc"
