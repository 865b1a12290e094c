// SPDX-License-Identifier: MIT
// FakeSerialPortList: a port list the test writes, standing in for the registry or the system.
// Real devices (pseudo-terminals) can be named in it.
#pragma once

#include "platform/SerialPortList.h"

#include <memory>

class FakeSerialPortList : public SerialPortList
{
public:
    struct State
    {
        QStringList names;
        QString error;
        int reads = 0;
    };
    explicit FakeSerialPortList(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    PortNames portNames() override
    {
        ++m_state->reads;
        return {m_state->names, m_state->error};
    }

private:
    std::shared_ptr<State> m_state;
};
