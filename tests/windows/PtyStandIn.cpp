// SPDX-License-Identifier: MIT
// Pty in the Windows build: there is no pseudo-terminal. The tests that need one skip before
// they make one; any other use finds a pair that is not valid.
#include "tools/pty/Pty.h"

Pty::Pty(const QString &, QObject *parent) : QObject(parent) {}
Pty::~Pty() = default;
void Pty::send(const QByteArray &) {}
QByteArray Pty::received() const
{
    return {};
}
bool Pty::deviceSettings(struct termios *) const
{
    return false;
}
void Pty::vanish() {}
void Pty::readMaster() {}
