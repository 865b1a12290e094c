// SPDX-License-Identifier: MIT
// RunFlag: whether an update run is in progress, and whether the tool is closing. The window
// mirrors "in progress" on its Stop button; the waits and loops of the workflow test both.
#pragma once

#include <QObject>

class RunFlag : public QObject
{
    Q_OBJECT
public:
    explicit RunFlag(QObject *parent = nullptr);

    bool inProgress() const { return m_inProgress; }
    void setInProgress(bool on);

    // Set once when the tool is asked to close; never cleared.
    bool closing() const { return m_closing; }
    void setClosing();

    // True while work may go on: a run is in progress and the tool is not closing.
    bool mayContinue() const { return m_inProgress && !m_closing; }

signals:
    void inProgressChanged(bool on);
    void closingSet();

private:
    bool m_inProgress = false;
    bool m_closing = false;
};
