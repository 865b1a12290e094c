// SPDX-License-Identifier: MIT
// FakeLocalIdentity: the PC's name, the addresses of that name and its interfaces, as the test
// sets them; the name lookup answers from the event loop, as the system's does.
#pragma once

#include "net/LocalIdentity.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

class FakeLocalIdentity : public net::LocalIdentity
{
public:
    struct State
    {
        QString name = QStringLiteral("bench-pc");
        QList<QHostAddress> ofName;
        QList<net::InterfaceAddresses> interfaces;
        int lookups = 0;
        // While set, a lookup waits until the test calls answerHeld(), as a slow resolver would.
        bool holdLookups = false;
        QList<std::function<void()>> held;

        void answerHeld()
        {
            const auto answers = std::exchange(held, {});
            for (const auto &answer : answers)
                answer();
        }
    };
    explicit FakeLocalIdentity(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QString hostName() override { return m_state->name; }
    void lookupHost(const QString &, QObject *context, LookupDone done) override
    {
        ++m_state->lookups;
        if (m_state->holdLookups) {
            QPointer<QObject> alive(context);
            m_state->held.append([state = m_state, alive, done = std::move(done)] {
                if (alive)
                    done(state->ofName);
            });
            return;
        }
        QTimer::singleShot(0, context, [state = m_state, done = std::move(done)] { done(state->ofName); });
    }
    QList<net::InterfaceAddresses> interfaces() override { return m_state->interfaces; }

private:
    std::shared_ptr<State> m_state;
};
