// SPDX-License-Identifier: MIT
// The system's port list on this platform: configured device paths lead the list while they
// exist, and the system's own ports are asked for again only when a serial device comes or goes.
#include "platform/SerialPortList.h"
#include "platform/SystemSerialPortList.h"
#include "tools/pty/Pty.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

class TestSystemSerialPortList : public QObject
{
    Q_OBJECT
private slots:
    void configuredPathsAreListedWhileTheyExist();
    void systemIsAskedAgainOnlyWhenASerialDeviceComesOrGoes();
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
    QCOMPARE(names.names, QStringList({link, plain.devicePath()}) + system);

    pty->vanish(); // the link is left dangling, then removed: either way it is no port
    QVERIFY(QFile::link("/dev/modflash-no-such-device", link));
    names = list->portNames();
    QCOMPARE(names.names, QStringList{plain.devicePath()} + system);
}

void TestSystemSerialPortList::systemIsAskedAgainOnlyWhenASerialDeviceComesOrGoes()
{
    // A stand-in for the kernel's tty class: serial devices have a "device" entry, virtual
    // terminals none.
    QTemporaryDir sys;
    QDir dir(sys.path());
    QVERIFY(dir.mkpath("ttyS0/device") && dir.mkpath("tty1") && dir.mkpath("ptmx"));
    int asked = 0;
    QStringList system{"/dev/ttyS0"};
    SystemSerialPortList list({}, sys.path(), [&] {
        ++asked;
        return system;
    });
    QCOMPARE(list.portNames().names, system);
    QCOMPARE(list.portNames().names, system);
    QCOMPARE(asked, 1);

    QVERIFY(dir.mkpath("tty2")); // another virtual terminal: nothing to ask
    list.portNames();
    QCOMPARE(asked, 1);

    QVERIFY(dir.mkpath("ttyUSB0/device")); // an adapter is plugged in
    system.append("/dev/ttyUSB0");
    QCOMPARE(list.portNames().names, system);
    QCOMPARE(asked, 2);

    QVERIFY(QDir(dir.filePath("ttyUSB0")).removeRecursively()); // and pulled
    system.removeLast();
    QCOMPARE(list.portNames().names, system);
    QCOMPARE(asked, 3);
}

QTEST_GUILESS_MAIN(TestSystemSerialPortList)
#include "tst_systemserialportlist.moc"
