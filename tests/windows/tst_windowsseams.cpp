// SPDX-License-Identifier: MIT
// The Windows edges of the core that need no device: the file server's folder through the
// Windows file API and its name rule, the firmware name typed to the loader, the console log's
// folders with Windows paths, the records file's folder, and the PC's own name and addresses.
#include "net/SystemLocalIdentity.h"
#include "tftp/NameRule.h"
#include "tftp/ServedFolder.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleCapture.h"
#include "workflow/RecordsFile.h"
#include "workflow/UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using tftp::ServedFolder;

namespace {

// A failing QVERIFY or QCOMPARE in this void helper records the failure and returns from the
// helper only; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as "<missing>", so a failed comparison shows that rather than an
    // empty array that looks like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Stores `bytes` as an upload under `name`, as the server does at the end of a write request.
ServedFolder::Outcome upload(ServedFolder &folder, const QString &name, const QByteArray &bytes, QString *temporary)
{
    QFile file;
    // The temporary's name goes out through *temporary so the caller can remove it when store()
    // refuses the name; any outcome but Done here is reported as Failed.
    if (folder.createTemporary(file, temporary) != ServedFolder::Outcome::Done)
        return ServedFolder::Outcome::Failed;
    // A short write or a failed sync gives Failed, and store() is then not tried.
    if (file.write(bytes) != bytes.size() || !folder.syncToDisk(file))
        return ServedFolder::Outcome::Failed;
    // Closed before store(), which gets the temporary by name alone.
    file.close();
    return folder.store(*temporary, name);
}

} // namespace

class TestWindowsSeams : public QObject
{
    Q_OBJECT
private slots:
    void servedFolderKinds()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("fw.bin"), "firmware");
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const ServedFolder folder(dir.path());
        QCOMPARE(folder.kind("fw.bin"), ServedFolder::Kind::File);
        QCOMPARE(folder.kind("FW.BIN"), ServedFolder::Kind::File); // one file to Windows
        QCOMPARE(folder.kind("missing.bin"), ServedFolder::Kind::Missing);
        QCOMPARE(folder.kind("sub"), ServedFolder::Kind::NotAFile);
        // An empty name counts as NotAFile rather than Missing.
        QCOMPARE(folder.kind(QString()), ServedFolder::Kind::NotAFile);
        const ServedFolder gone(dir.filePath("no-such-folder"));
        // A served folder that does not exist makes every name Missing.
        QCOMPARE(gone.kind("fw.bin"), ServedFolder::Kind::Missing);
    }

    void servedFolderReadsThroughItsHandle()
    {
        QTemporaryDir dir;
        // The size reported through &size is compared exactly against this 70000, and so is the
        // whole content read from the handle.
        writeFile(dir.filePath("fw.bin"), QByteArray(70000, 'x'));
        ServedFolder folder(dir.path());
        QFile file;
        qint64 size = -1;
        QCOMPARE(folder.openForRead("fw.bin", file, &size), ServedFolder::Outcome::Done);
        QCOMPARE(size, 70000);
        QCOMPARE(file.readAll(), QByteArray(70000, 'x'));
        QFile missing;
        // A missing file gives Failed and leaves a text in errorString().
        QCOMPARE(folder.openForRead("missing.bin", missing, &size), ServedFolder::Outcome::Failed);
        QVERIFY(!folder.errorString().isEmpty());
        QFile folderItself;
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        // Only Done is ruled out for a folder, so Failed or any other refusal passes.
        QVERIFY(folder.openForRead("sub", folderItself, &size) != ServedFolder::Outcome::Done);
    }

    void uploadNeverReplacesAFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("same name") << "fw.bin";
        QTest::newRow("same name, other case") << "FW.Bin"; // Windows' file names fold case
    }
    void uploadNeverReplacesAFile()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        writeFile(dir.filePath("fw.bin"), "the operator's copy");
        ServedFolder folder(dir.path());
        QString temporary;
        // Both rows give NameTaken: "FW.Bin" meets "fw.bin" as the same file, and the operator's
        // copy stays as it was.
        QCOMPARE(upload(folder, name, "uploaded", &temporary), ServedFolder::Outcome::NameTaken);
        QCOMPARE(readFile(dir.filePath("fw.bin")), QByteArray("the operator's copy"));
        // The refused temporary is removed through the folder. The listing, hidden files included,
        // then holds only fw.bin, so no upload leftover stays.
        folder.remove(temporary);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"fw.bin"});
    }

    void uploadUnderANewName()
    {
        QTemporaryDir dir;
        ServedFolder folder(dir.path());
        QString temporary;
        QCOMPARE(upload(folder, "new.bin", "uploaded", &temporary), ServedFolder::Outcome::Done);
        // The temporary's name starts with ".tftp-upload."; after a successful store only new.bin
        // is listed, hidden files included.
        QVERIFY(temporary.startsWith(".tftp-upload."));
        QCOMPARE(readFile(dir.filePath("new.bin")), QByteArray("uploaded"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"new.bin"});
    }

    void nameRuleOfThisBuildIsWindows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("plain") << "fw.bin" << true;
        QTest::newRow("device") << "con" << false;
        // A device name is refused with an extension too: "COM1.bin" is treated like "con".
        QTest::newRow("device with extension") << "COM1.bin" << false;
        QTest::newRow("trailing dot") << "fw.bin." << false;
        QTest::newRow("trailing blank") << "fw.bin " << false;
        QTest::newRow("backslash") << "..\\fw.bin" << false;
        QTest::newRow("drive") << "C:fw.bin" << false;
    }
    void nameRuleOfThisBuildIsWindows()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QCOMPARE(tftp::NameRule().allows(name), allowed);
    }

    // The loader is told the file's name alone, whatever the operator's path looks like.
    void firmwareNameOfANativePath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("native") << QDir::toNativeSeparators(QDir::tempPath() + "/fw/uImage").toLocal8Bit()
                                << QByteArray("uImage");
        // No separator at all: only the drive prefix "D:" has to be dropped.
        QTest::newRow("drive only") << QByteArray("D:uImage") << QByteArray("uImage");
        QTest::newRow("UNC") << QByteArray("\\\\bench\\share\\fw.bin") << QByteArray("fw.bin");
        QTest::newRow("slashes") << QByteArray("C:/fw/fw.bin") << QByteArray("fw.bin");
    }
    void firmwareNameOfANativePath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, name);
        // The test holds only when this build's native style is Windows; as the rows show,
        // fileNamePart keeps what follows the last backslash, slash or drive colon.
        QCOMPARE(BootMenuDialogue::nativePathStyle, BootMenuDialogue::PathStyle::Windows);
        QCOMPARE(BootMenuDialogue::fileNamePart(path), name);
    }

    void logFoldersAreWindowsPaths()
    {
        // With both names set, Qt's AppDataLocation ends in organization then application, the
        // "/modflash/modflash" checked below.
        QCoreApplication::setOrganizationName("modflash");
        QCoreApplication::setApplicationName("modflash");
        // Two candidates: the given program folder first, then the user's application data folder.
        const QStringList dirs = UpdateLog::candidateDirectories("C:/Program Files/modflash");
        QCOMPARE(dirs.size(), 2);
        QCOMPARE(dirs.first(), QString("C:/Program Files/modflash"));
        // The user's application data folder, on a drive, ending in the program's names.
        QVERIFY2(dirs.last().size() > 2 && dirs.last().at(1) == u':', qPrintable(dirs.last()));
        QVERIFY2(dirs.last().endsWith("/modflash/modflash"), qPrintable(dirs.last()));
        // The program's folder once more, in Windows' spelling, is not a second place.
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The app data folder passed with backslashes yields one candidate, so both spellings of
        // the same folder are taken as one.
        QCOMPARE(UpdateLog::candidateDirectories(QDir::toNativeSeparators(appData)).size(), 1);
    }

    void logGoesToTheNextFolderAndSaysWhereInWindowsSpelling()
    {
        QTemporaryDir dir;
        // The first candidate, "a-file/bin", cannot be made under a file, so saving falls through
        // to "data".
        writeFile(dir.filePath("a-file"), "x"); // no folder can be made under a file
        ConsoleCapture capture;
        capture.append("BOOT\r\n");
        const UpdateLog::Result result = UpdateLog::saveAtClose(capture,
                                                                {dir.filePath("a-file/bin"), dir.filePath("data")});
        QVERIFY2(result.ok, qPrintable(result.error));
        // The reported path is in backslash spelling, as produced by QDir::toNativeSeparators.
        QCOMPARE(result.path, QDir::toNativeSeparators(dir.filePath("data/UpdateLog.txt")));
        QVERIFY(result.path.contains(u'\\'));
        QVERIFY(readFile(dir.filePath("data/UpdateLog.txt")).startsWith("BOOT\r\n"));

        // With only the unusable folder left, saving fails, and the error names that folder in
        // Windows spelling.
        const UpdateLog::Result failed = UpdateLog::saveAtClose(capture, {dir.filePath("a-file/bin")});
        QVERIFY(!failed.ok);
        QVERIFY2(failed.error.contains(QDir::toNativeSeparators(dir.filePath("a-file/bin"))), qPrintable(failed.error));
    }

    void recordsFolderIsMadeOnADrive()
    {
        QTemporaryDir dir;
        // Neither "records" nor "bench 1" exists yet; check() has to make both folders and the
        // file.
        const QString path = QDir::toNativeSeparators(dir.filePath("records/bench 1/records.jsonl"));
        // QTemporaryDir gives an absolute path, so on Windows its second character is the drive's
        // colon.
        QVERIFY(path.at(1) == u':');
        const RecordsFile records(path);
        const std::optional<QString> error = records.check();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QVERIFY(QFile::exists(dir.filePath("records/bench 1/records.jsonl")));
    }

    void pcNameAndAddresses()
    {
        net::SystemLocalIdentity identity;
        const QString name = identity.hostName();
        QVERIFY(!name.isEmpty());
        bool loopback = false;
        for (const net::InterfaceAddresses &entry : identity.interfaces()) {
            // Passes only if some interface is marked loopback and holds 127.0.0.1.
            if (entry.loopback && entry.addresses.contains(QHostAddress(QHostAddress::LocalHost)))
                loopback = true;
        }
        QVERIFY(loopback);
        QList<QHostAddress> found;
        bool done = false;
        // The answer comes through the callback, with this test object as its context;
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop for up to 20 seconds until done is set.
        identity.lookupHost(name, this, [&](const QList<QHostAddress> &addresses) {
            found = addresses;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // The PC's own name must resolve to at least one address.
        QVERIFY2(!found.isEmpty(), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSeams)
#include "tst_windowsseams.moc"
