// SPDX-License-Identifier: MIT
// The port list from the registry's device map, against entries the test writes there with
// reg.exe (the system's own tool; under wine, wine's) and removes again.
#include "platform/RegistrySerialPortList.h"

#include <QProcess>
#include <QTest>

namespace {

// The serial-port device map under HKLM, in reg.exe's form of a root abbreviation and a
// backslashed path; the doubled backslashes are only C++ escaping.
const QString deviceMap = QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");

// Counts as success only if reg.exe ends on its own within 30 seconds with exit code 0; a crash, a
// hang or a refusal such as no right to write under HKLM all give false.
bool reg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("reg.exe"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One value of the device map for as long as it lives.
struct Entry
{
    QString name;
    Entry(const QString &valueName, const QString &type, const QString &data) : name(valueName)
    {
        // The /f switch overwrites a value of the same name without a prompt; on failure the name
        // is cleared, so written() reports false and the destructor deletes nothing.
        if (!reg({"add", deviceMap, "/v", name, "/t", type, "/d", data, "/f"}))
            name.clear();
    }
    ~Entry()
    {
        // Deletes only values this Entry wrote, so a value of that name that it could not write is
        // left in place.
        if (!name.isEmpty())
            reg({"delete", deviceMap, "/v", name, "/f"});
    }
    bool written() const { return !name.isEmpty(); }
};

} // namespace

class TestRegistryPortList : public QObject
{
    Q_OBJECT
private slots:
    void portsInTheRegistrysOrderThenTheConfiguredOnes()
    {
        // Added in this order, then expected in the list as COM7 before COM12. The list follows
        // the registry's order: a text sort would put "COM12" first.
        const Entry first("\\Device\\ModflashTest0", "REG_SZ", "COM7");
        const Entry second("\\Device\\ModflashTest1", "REG_SZ", "COM12");
        QVERIFY2(first.written() && second.written(), "reg.exe could not write the device map");
        RegistrySerialPortList list({"\\\\.\\COM40"});
        const PortNames ports = list.portNames();
        QVERIFY2(ports.error.isEmpty(), qPrintable(ports.error));
        QVERIFY2(ports.names.contains("COM7") && ports.names.contains("COM12"), qPrintable(ports.names.join(' ')));
        QVERIFY(ports.names.indexOf("COM7") < ports.names.indexOf("COM12"));
        QCOMPARE(ports.names.last(), QString("\\\\.\\COM40"));
    }

    void removedEntryLeavesTheList()
    {
        {
            const Entry entry("\\Device\\ModflashTest2", "REG_SZ", "COM9");
            QVERIFY(entry.written());
            QVERIFY(RegistrySerialPortList({}).portNames().names.contains("COM9"));
        }
        // The Entry's scope has ended and its destructor has deleted the value, so a fresh list no
        // longer holds COM9.
        QVERIFY(!RegistrySerialPortList({}).portNames().names.contains("COM9"));
    }

    void entryOfAnotherTypeIsAnError()
    {
        const Entry good("\\Device\\ModflashTest3", "REG_SZ", "COM8");
        // A REG_DWORD value beside a good REG_SZ one: the error names the bad value, and the
        // configured port is then left out too.
        const Entry bad("\\Device\\ModflashTest4", "REG_DWORD", "5");
        QVERIFY(good.written() && bad.written());
        const PortNames ports = RegistrySerialPortList({"\\\\.\\COM40"}).portNames();
        QVERIFY2(ports.error.contains("ModflashTest4"), qPrintable(ports.error));
        QVERIFY(!ports.names.contains("\\\\.\\COM40")); // an error lists nothing configured
    }

    void longNameIsReadWhole()
    {
        // A value name of 208 characters: 8 for "\Device\" plus 200 L's. Its data, COM33, must
        // still be listed.
        const QString name = "\\Device\\" + QString(200, 'L');
        const Entry entry(name, "REG_SZ", "COM33");
        QVERIFY(entry.written());
        QVERIFY(RegistrySerialPortList({}).portNames().names.contains("COM33"));
    }
};

QTEST_GUILESS_MAIN(TestRegistryPortList)
#include "tst_registryportlist.moc"
