// SPDX-License-Identifier: MIT
// BenchAccess: the seam to what the system lets this user do, for the bench check: send ICMP
// echo, and open the serial device. One implementation per OS (PosixBenchAccess,
// WindowsBenchAccess) and a fake in the tests. Each answer is found without changing anything.
#pragma once

#include <QString>

#include <memory>
#include <optional>

struct AccessFinding
{
    bool ok = false;
    QString finding; // what holds, or what stands in the way
    QString fix;     // what the operator can do about it; empty when ok
};

class BenchAccess
{
public:
    virtual ~BenchAccess();

    // Whether this user may open an ICMP socket, and which kind.
    virtual AccessFinding icmp() = 0;
    // Whether the device's owner, group and mode let this user read and write it; std::nullopt
    // where the system has no such rule (Windows).
    virtual std::optional<AccessFinding> serialDevice(const QString &path) = 0;
};

std::unique_ptr<BenchAccess> makeSystemBenchAccess();
