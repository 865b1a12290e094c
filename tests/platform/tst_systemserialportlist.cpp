// SPDX-License-Identifier: MIT
// The system's port list on this platform: configured device paths join the list while they
// exist, after the system's own ports.
#include "platform/SerialPortList.h"
#include "support/Pty.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

class TestSystemSerialPortList : public QObject
{
    Q_OBJECT
private slots:
    void configuredPathsAreListedWhileTheyExist();
};

void TestSystemSerialPortList::configuredPathsAreListedWhileTheyExist()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyModule");
    const QString missing = dir.filePath("ttyNothing");
    auto pty = std::make_unique<Pty>(link);
    Pty plain;
    auto list = makeSystemSerialPortList({link, missing, plain.devicePath()});

    QStringList system;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        system.append(info.systemLocation());

    PortNames names = list->portNames();
    QVERIFY(names.error.isEmpty());
    QCOMPARE(names.names, system + QStringList({link, plain.devicePath()}));

    pty->vanish(); // the link is left dangling, then removed: either way it is no port
    QVERIFY(QFile::link("/dev/modflash-no-such-device", link));
    names = list->portNames();
    QCOMPARE(names.names, system + QStringList{plain.devicePath()});
}

QTEST_GUILESS_MAIN(TestSystemSerialPortList)
#include "tst_systemserialportlist.moc"
