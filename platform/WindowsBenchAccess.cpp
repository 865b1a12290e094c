// SPDX-License-Identifier: MIT
// The bench check's view of a Windows PC: the system's ICMP service needs no right of its own,
// and COM ports have no group.
#include "platform/BenchAccess.h"

namespace {

class WindowsBenchAccess : public BenchAccess
{
public:
    AccessFinding icmp() override { return {true, QStringLiteral("the system's ICMP service needs no rights"), {}}; }
    std::optional<AccessFinding> serialDevice(const QString &) override { return std::nullopt; }
};

} // namespace

BenchAccess::~BenchAccess() = default;

std::unique_ptr<BenchAccess> makeSystemBenchAccess()
{
    return std::make_unique<WindowsBenchAccess>();
}
