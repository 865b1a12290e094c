// SPDX-License-Identifier: MIT
// The tool's settings: the access word's default, its check, and a settings file that only its
// owner can read once the word is in it.
#include "platform/ToolSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestToolSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void accessWordIsCheckedAndKeptPrivate_data();
    void accessWordIsCheckedAndKeptPrivate();
    void aBrokenStoredWordFallsBackToTheDefault();
    void tftpOptionSettings_data();
    void tftpOptionSettings();

private:
    // The temporary directory stands in for the config home for the whole run, so the settings
    // written here stay out of the user's real files.
    QTemporaryDir m_home;
};

void TestToolSettings::initTestCase()
{
    // This must be set before any QSettings is made; on Unix, QSettings places its file under
    // XDG_CONFIG_HOME, named from the organization and application.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("modflash"));
    QCoreApplication::setApplicationName(QStringLiteral("modflash"));
}

void TestToolSettings::accessWordIsCheckedAndKeptPrivate_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("accepted");
    // Only exactly four lowercase letters pass; the case, the length, a digit and emptiness are
    // each refused in turn.
    QTest::newRow("four letters") << QByteArray("abcd") << true;
    QTest::newRow("upper case") << QByteArray("ABCD") << false;
    QTest::newRow("three") << QByteArray("abc") << false;
    QTest::newRow("five") << QByteArray("abcde") << false;
    QTest::newRow("digit") << QByteArray("ab1d") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestToolSettings::accessWordIsCheckedAndKeptPrivate()
{
    QFETCH(QByteArray, word);
    QFETCH(bool, accepted);
    // Setting a known valid word first makes each row start from "kvrp", whatever the rows before
    // left behind.
    QVERIFY(ToolSettings::setAccessWord("kvrp") == std::nullopt);
    const auto refused = ToolSettings::setAccessWord(word);
    QCOMPARE(!refused.has_value(), accepted);
    // A refused word leaves the one held before.
    QCOMPARE(ToolSettings::accessWord(), accepted ? word : QByteArray("kvrp"));
    // Every bit other than owner or user read and write is masked in; any group, other or execute
    // bit left on makes the comparison fail.
    QCOMPARE(QFile::permissions(ToolSettings::filePath())
                 & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());
}

void TestToolSettings::aBrokenStoredWordFallsBackToTheDefault()
{
    // The word is written past setAccessWord straight into the file; the space makes it fail the
    // check, so the default is read back.
    QSettings().setValue(QStringLiteral("accessWord"), QStringLiteral("no way"));
    QCOMPARE(ToolSettings::accessWord(), ToolSettings::defaultAccessWord);
}

void TestToolSettings::tftpOptionSettings_data()
{
    QTest::addColumn<QVariant>("options");   // stored tftpOptions; invalid: none stored
    QTest::addColumn<QVariant>("blockSize"); // stored tftpMaxBlockSize
    QTest::addColumn<bool>("negotiates");
    QTest::addColumn<int>("cap");
    // With nothing stored, options are negotiated and the block cap is 1468.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << true << 1468;
    QTest::newRow("switched off") << QVariant(QStringLiteral("false")) << QVariant(512) << false << 512;
    QTest::newRow("largest block") << QVariant(QStringLiteral("true")) << QVariant(65464) << true << 65464;
    // Block sizes from 8 to 65464 inclusive are taken as stored; 7, 65465 or a non-number fall
    // back to 1468.
    QTest::newRow("smallest block") << QVariant() << QVariant(8) << true << 8;
    QTest::newRow("block too small") << QVariant() << QVariant(7) << true << 1468;
    QTest::newRow("block too large") << QVariant() << QVariant(65465) << true << 1468;
    QTest::newRow("block not a number") << QVariant() << QVariant(QStringLiteral("big")) << true << 1468;
}

void TestToolSettings::tftpOptionSettings()
{
    QFETCH(QVariant, options);
    QFETCH(QVariant, blockSize);
    QFETCH(bool, negotiates);
    QFETCH(int, cap);
    QSettings settings;
    // Both keys are removed first so no value from an earlier row leaks into this one.
    settings.remove(QStringLiteral("tftpOptions"));
    settings.remove(QStringLiteral("tftpMaxBlockSize"));
    if (options.isValid())
        settings.setValue(QStringLiteral("tftpOptions"), options);
    if (blockSize.isValid())
        settings.setValue(QStringLiteral("tftpMaxBlockSize"), blockSize);
    // Flushes the values to the file before ToolSettings reads them.
    settings.sync();
    QCOMPARE(ToolSettings::tftpOptions(), negotiates);
    QCOMPARE(ToolSettings::tftpMaxBlockSize(), cap);
}

QTEST_GUILESS_MAIN(TestToolSettings)
#include "tst_toolsettings.moc"
