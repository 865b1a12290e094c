// SPDX-License-Identifier: MIT
// The names the served folder answers to, in virtual time: a regular file of the folder, or a
// link naming one by its plain name. Every other link is refused for reads and writes alike,
// and nothing outside the folder is read, created or changed through one.
#include "OutsideFolder.h"
#include "TableBench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

const QByteArray fileNotFound = packet::error(1, "file not found");
const QByteArray fileAlreadyExist = packet::error(0, "file already exist");
const QByteArray accessViolation = packet::error(2, "access violation");

// A served folder with a file, a sub folder, a pipe, and links of every kind beside them.
struct LinkedFolder
{
    TableBench bench;
    OutsideFolder outside;
    QByteArray firmware = bench.addFile(QStringLiteral("fw.bin"), 1500);
    QStringList entries;

    LinkedFolder()
    {
        QDir(bench.folder()).mkdir(QStringLiteral("sub"));
        bench.addFile(QStringLiteral("sub/fw.bin"), 10);
        ::mkfifo(QFile::encodeName(bench.path(QStringLiteral("pipe.bin"))).constData(), 0644);
        const QList<std::pair<QString, QString>> links{
            {"out.bin", outside.file()},
            {"dangling.bin", outside.path() + QStringLiteral("/new.bin")},
            {"folder.bin", outside.path()},
            {"up.bin", QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/x.bin")},
            {"deeper.bin", QStringLiteral("sub/fw.bin")},
            {"absolute.bin", bench.path(QStringLiteral("fw.bin"))},
            {"chain.bin", QStringLiteral("out.bin")},
            {"loop.bin", QStringLiteral("loop.bin")},
            {"nowhere.bin", QStringLiteral("none.bin")},
            {"latest.bin", QStringLiteral("fw.bin")},
        };
        for (const auto &[name, target] : links) {
            if (!QFile::link(target, bench.path(name)))
                qFatal("cannot make the link %s", qPrintable(name));
        }
        entries = bench.entries();
    }
};

} // namespace

class TestServedFolder : public QObject
{
    Q_OBJECT
private slots:
    void namesThatAreNoFileOfTheFolderAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("writeAnswer");
        QTest::newRow("link to a file outside") << QByteArray("out.bin") << fileNotFound;
        QTest::newRow("dangling link to outside") << QByteArray("dangling.bin") << fileNotFound;
        QTest::newRow("link to a folder outside") << QByteArray("folder.bin") << fileNotFound;
        QTest::newRow("relative link up and out") << QByteArray("up.bin") << fileNotFound;
        QTest::newRow("link into a sub folder") << QByteArray("deeper.bin") << fileNotFound;
        QTest::newRow("link by a path, even to a file inside") << QByteArray("absolute.bin") << fileNotFound;
        QTest::newRow("link to a link") << QByteArray("chain.bin") << fileNotFound;
        QTest::newRow("link to itself") << QByteArray("loop.bin") << fileNotFound;
        QTest::newRow("link to a missing plain name") << QByteArray("nowhere.bin") << fileNotFound;
        // Not links, and refused as before: a pipe must not hold the server until written.
        QTest::newRow("pipe") << QByteArray("pipe.bin") << accessViolation;
        QTest::newRow("sub folder") << QByteArray("sub") << accessViolation;
    }
    void namesThatAreNoFileOfTheFolderAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, writeAnswer);
        LinkedFolder folder;
        TableBench &bench = folder.bench;
        QCOMPARE(bytesOf(bench.feed(packet::rrq(name), 1000)), QList<QByteArray>{fileNotFound});
        const QList<QByteArray> toWrite = bytesOf(bench.feed(packet::wrq(name), 2000));
        QCOMPARE(toWrite, QList<QByteArray>{writeAnswer});
        // A client that goes on regardless finds no link.
        QVERIFY(bench.feed(packet::data(1, "planted"), 2000).isEmpty());
        QCOMPARE(bench.linksInUse(), 0);
        QCOMPARE(bench.openFiles(), 0);
        const QString changes = folder.outside.changes();
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        QCOMPARE(bench.entries(), folder.entries);
        QCOMPARE(bench.contents(QStringLiteral("fw.bin")), folder.firmware);
    }

    void linkByPlainNameToAFileOfTheFolderIsServed()
    {
        LinkedFolder folder;
        TableBench &bench = folder.bench;
        QCOMPARE(bench.download(QStringLiteral("latest.bin")), folder.firmware);
        QCOMPARE(bench.events.first().transfer.size, qint64(folder.firmware.size()));
        QCOMPARE(bytesOf(bench.feed(packet::wrq("latest.bin"))), QList<QByteArray>{fileAlreadyExist});
        QCOMPARE(bench.contents(QStringLiteral("fw.bin")), folder.firmware);
        QCOMPARE(bench.linksInUse(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServedFolder)
#include "tst_servedfolder.moc"
