// SPDX-License-Identifier: MIT
// NameRule: which requested names the served folder answers to, and when two names are one
// file, as a pure function of the name and the platform, so that every build can check every
// platform's rule. The transfer table uses the rule of the platform it was built for.
#pragma once

#include <QString>

namespace tftp {

enum class Platform { Posix, Windows };

class NameRule
{
public:
#ifdef Q_OS_WIN
    static constexpr Platform buildPlatform = Platform::Windows;
#else
    static constexpr Platform buildPlatform = Platform::Posix;
#endif

    explicit constexpr NameRule(Platform platform = buildPlatform) : m_platform(platform) {}

    Platform platform() const
    {
        return m_platform;
    }
    // Whether `name`, decoded, may name a file of the served folder.
    bool allows(const QString &name) const;
    // Whether two allowed names reach the same file.
    bool same(const QString &a, const QString &b) const;

private:
    Platform m_platform;
};

} // namespace tftp
