// SPDX-License-Identifier: MIT
// What a refresh of the port list does to the drop-down list and the open port, decided
// without touching either, so that the rules can be tested on their own.
#pragma once

#include <QString>
#include <QStringList>

// The names without repeats; letter case does not tell ports apart. The first spelling stays.
QStringList withoutDuplicatePorts(const QStringList &names);

// Whether `entries` holds `name`, without regard to letter case; -1 when it does not.
int indexOfPort(const QStringList &entries, const QString &name);

struct PortListPlan
{
    bool changed = false;   // when false, the entries, the selection and the port stay as they are
    QStringList entries;    // the new entries, in order
    int selectIndex = -1;   // the entry to select, -1 for none
    bool closePort = false; // the port's name is gone from the list
};

// `shown`: the list's entries now; `found`: the names just read; `portName`: the name the port
// opens with; `portOpen`: whether it is open.
PortListPlan planPortListRefresh(const QStringList &shown, const QStringList &found, const QString &portName,
                                 bool portOpen);
