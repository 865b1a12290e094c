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

private:
    QTemporaryDir m_home;
};

void TestToolSettings::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("modflash"));
    QCoreApplication::setApplicationName(QStringLiteral("modflash"));
}

void TestToolSettings::accessWordIsCheckedAndKeptPrivate_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("accepted");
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
    QVERIFY(ToolSettings::setAccessWord("kvrp") == std::nullopt);
    const auto refused = ToolSettings::setAccessWord(word);
    QCOMPARE(!refused.has_value(), accepted);
    // A refused word leaves the one held before.
    QCOMPARE(ToolSettings::accessWord(), accepted ? word : QByteArray("kvrp"));
    QCOMPARE(QFile::permissions(ToolSettings::filePath())
                 & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());
}

void TestToolSettings::aBrokenStoredWordFallsBackToTheDefault()
{
    QSettings().setValue(QStringLiteral("accessWord"), QStringLiteral("no way"));
    QCOMPARE(ToolSettings::accessWord(), ToolSettings::defaultAccessWord);
}

QTEST_GUILESS_MAIN(TestToolSettings)
#include "tst_toolsettings.moc"
