// SPDX-License-Identifier: MIT
// The rules of a port list refresh: repeats, order, selection and when the port is closed.
#include "platform/PortListRefresh.h"

#include <QTest>

// Each row gives the list shown before, the names just found and the port's name and state, and
// states the plan expected back.
class TestPortListRefresh : public QObject
{
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
};

void TestPortListRefresh::plan_data()
{
    // The first four columns are the inputs to planPortListRefresh; the last four are the plan it
    // must return.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("closed");

    const QStringList none;
    // Nothing was shown, so any names found are a change; COM1000 is not among them, so the first
    // entry is selected.
    QTest::newRow("first refresh selects the first port") << none << QStringList{"COM3", "COM4"} << "COM1000" << false
                                                          << true << QStringList{"COM3", "COM4"} << 0 << false;
    // Names that differ only in case collapse to one entry, and the first spelling met is the one
    // kept.
    QTest::newRow("repeats in any case give one entry")
        << none << QStringList{"COM3", "com3", "COM4", "Com4"} << "COM1000" << false << true
        << QStringList{"COM3", "COM4"} << 0 << false;
    // The -1 in this row is never compared, because plan() checks the selection only when the list
    // changed.
    QTest::newRow("same set in another order is no change")
        << QStringList{"COM3", "COM4"} << QStringList{"COM4", "COM3"} << "COM4" << true << false
        << QStringList{"COM3", "COM4"} << -1 << false;
    QTest::newRow("same set in another case is no change")
        << QStringList{"COM3"} << QStringList{"com3"} << "COM3" << true << false << QStringList{"COM3"} << -1 << false;
    QTest::newRow("a new port keeps the open one selected")
        << QStringList{"COM3"} << QStringList{"COM1", "COM3"} << "COM3" << true << true << QStringList{"COM1", "COM3"}
        << 1 << false;
    // The entry keeps the found spelling "com3", yet the open port "COM3" is still matched to it
    // at index 1.
    QTest::newRow("the port's name in another case is found")
        << QStringList{"COM3"} << QStringList{"COM1", "com3"} << "COM3" << true << true << QStringList{"COM1", "com3"}
        << 1 << false;
    // The open port is missing from the new list, so the plan closes it and selection falls back
    // to index 0.
    QTest::newRow("the open port vanishes") << QStringList{"COM3", "COM4"} << QStringList{"COM4"} << "COM3" << true
                                            << true << QStringList{"COM4"} << 0 << true;
    // The same loss with the port already closed asks for no closing.
    QTest::newRow("a closed port vanishes") << QStringList{"COM3", "COM4"} << QStringList{"COM4"} << "COM3" << false
                                            << true << QStringList{"COM4"} << 0 << false;
    QTest::newRow("one port swapped for another") << QStringList{"COM3", "COM4"} << QStringList{"COM3", "COM5"}
                                                  << "COM4" << true << true << QStringList{"COM3", "COM5"} << 0 << true;
    // With no entries left there is nothing to select, so the index is -1 and the open port is
    // closed.
    QTest::newRow("every port gone") << QStringList{"COM3"} << none << "COM3" << true << true << none << -1 << true;
    QTest::newRow("still nothing") << none << none << "COM1000" << false << false << none << -1 << false;
    // The port's name is held while it is closed; when it reappears, its place in the found order
    // (index 1) is selected, and the list is not sorted.
    QTest::newRow("the vanished port comes back") << QStringList{"COM4"} << QStringList{"COM4", "COM3"} << "COM3"
                                                  << false << true << QStringList{"COM4", "COM3"} << 1 << false;
}

void TestPortListRefresh::plan()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, found);
    QFETCH(QString, portName);
    QFETCH(bool, portOpen);
    QFETCH(bool, changed);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(bool, closed);

    const PortListPlan plan = planPortListRefresh(shown, found, portName, portOpen);
    QCOMPARE(plan.changed, changed);
    QCOMPARE(plan.entries, entries);
    // An unchanged list keeps its current selection, so the index only matters when the list
    // changed.
    if (changed)
        QCOMPARE(plan.selectIndex, selected);
    QCOMPARE(plan.closePort, closed);
}

QTEST_GUILESS_MAIN(TestPortListRefresh)
#include "tst_portlistrefresh.moc"
