// SPDX-License-Identifier: MIT
#include "platform/PortListRefresh.h"

// A linear scan that returns the first case-insensitive match; for {"COM3", "com4"} and "COM4" it
// returns 1.
int indexOfPort(const QStringList &entries, const QString &name)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList withoutDuplicatePorts(const QStringList &names)
{
    QStringList unique;
    for (const QString &name : names) {
        // The first spelling wins: {"COM3", "com3", "COM4"} becomes {"COM3", "COM4"}.
        if (indexOfPort(unique, name) < 0)
            unique.append(name);
    }
    return unique;
}

PortListPlan planPortListRefresh(const QStringList &shown, const QStringList &found, const QString &portName,
                                 bool portOpen)
{
    PortListPlan plan;
    plan.entries = withoutDuplicatePorts(found);
    // The same names in another order are no change.
    plan.changed = plan.entries.size() != shown.size();
    for (int i = 0; !plan.changed && i < plan.entries.size(); ++i)
        plan.changed = indexOfPort(shown, plan.entries.at(i)) < 0;
    if (!plan.changed) {
        // When nothing changed, `shown` is kept with its own order and spelling.
        plan.entries = shown;
        return plan;
    }
    // While the port's name is still listed, the selection follows it and the port stays open.
    // Otherwise an open port is closed and the first entry is selected, or none when the list is
    // empty.
    plan.selectIndex = indexOfPort(plan.entries, portName);
    if (plan.selectIndex < 0) {
        plan.closePort = portOpen;
        plan.selectIndex = plan.entries.isEmpty() ? -1 : 0;
    }
    return plan;
}
