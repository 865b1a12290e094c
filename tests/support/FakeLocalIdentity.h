// SPDX-License-Identifier: MIT
// FakeLocalIdentity: the PC's name, the addresses of that name and its interfaces, as the test
// sets them; the name lookup answers from the event loop, as the system's does.
#pragma once

#include "net/LocalIdentity.h"

#include <QTimer>

#include <memory>

class FakeLocalIdentity : public net::LocalIdentity
{
public:
    struct State
    {
        QString name = QStringLiteral("bench-pc");
        QList<QHostAddress> ofName;
        QList<net::InterfaceAddresses> interfaces;
        int lookups = 0;
    };
    explicit FakeLocalIdentity(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QString hostName() override { return m_state->name; }
    void lookupHost(const QString &, QObject *context, LookupDone done) override
    {
        ++m_state->lookups;
        QTimer::singleShot(0, context, [state = m_state, done = std::move(done)] { done(state->ofName); });
    }
    QList<net::InterfaceAddresses> interfaces() override { return m_state->interfaces; }

private:
    std::shared_ptr<State> m_state;
};

