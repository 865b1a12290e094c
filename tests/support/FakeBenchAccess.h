// SPDX-License-Identifier: MIT
// FakeBenchAccess: what the system allows this user, as the test sets it.
#pragma once

#include "platform/BenchAccess.h"

#include <memory>

class FakeBenchAccess : public BenchAccess
{
public:
    struct State
    {
        AccessFinding icmp{true, QStringLiteral("raw ICMP socket allowed"), {}};
        std::optional<AccessFinding> serialDevice{AccessFinding{true, QStringLiteral("yours to open"), {}}};
    };
    explicit FakeBenchAccess(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    AccessFinding icmp() override { return m_state->icmp; }
    std::optional<AccessFinding> serialDevice(const QString &) override { return m_state->serialDevice; }

private:
    std::shared_ptr<State> m_state;
};
