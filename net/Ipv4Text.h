// SPDX-License-Identifier: MIT
// Ipv4Text: dotted-decimal IPv4 texts, the form every address takes in the tool. Addresses are
// host-order 32-bit numbers here; the socket layers convert at their edge.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace net::Ipv4Text {

// Four decimal numbers from 0 to 255 joined by dots. A leading zero is read as decimal, never as
// octal, so "10.0.0.010" names 10.0.0.10, as an operator would read it.
std::optional<quint32> parse(QStringView text);

// The form the system itself writes: parse() succeeds and no number has a leading zero. Only
// such a text can equal the replying address of an echo.
bool isCanonical(QStringView text);

QString toText(quint32 address);

} // namespace net::Ipv4Text
