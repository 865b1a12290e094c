// SPDX-License-Identifier: MIT
#include "tools/pty/Pty.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty(const QString &linkPath, QObject *parent) : QObject(parent)
{
    // The clock starts before anything else, so every byte's atMs counts from construction.
    m_clock.start();
    int slave = -1;
    char name[256] = {};
    termios raw{};
    // Raw settings let bytes pass through unchanged, with no echo or line editing on the device
    // end.
    cfmakeraw(&raw);
    // On failure m_master stays -1, so isValid is false, no notifier exists, and send and vanish
    // do nothing.
    if (openpty(&m_master, &slave, name, &raw, nullptr) != 0)
        return;
    m_device = QString::fromLocal8Bit(name);
    // The test holds the device end open too, so the master never reads EIO while the
    // program has the port closed. It never reads from it, so it takes nothing away.
    m_slaveKeepAlive = slave;
    // Non-blocking reads let readMaster drain everything available and stop at EAGAIN instead of
    // blocking the event loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (!linkPath.isEmpty()) {
        // A stale link of the same name is removed first, because creating the link fails when the
        // name exists. If linking still fails, portName falls back to the device path.
        QFile::remove(linkPath);
        if (QFile::link(m_device, linkPath))
            m_link = linkPath;
    }
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Pty::readMaster);
}

Pty::~Pty()
{
    vanish();
}

void Pty::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    // Partial writes are resumed until every byte is sent. EINTR and EAGAIN are retried at once,
    // and any other error drops the rest.
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        if (n > 0)
            done += n;
    }
}

bool Pty::deviceSettings(struct termios *settings) const
{
    return m_slaveKeepAlive >= 0 && tcgetattr(m_slaveKeepAlive, settings) == 0;
}

QByteArray Pty::received() const
{
    QByteArray all;
    for (const Byte &b : m_bytes)
        all.append(b.value);
    return all;
}

void Pty::readMaster()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // End of file, or an error other than EAGAIN, disables the notifier so a closed end does
        // not fire it again and again. EAGAIN only means the input is drained.
        if (n <= 0) {
            if (n == 0 || errno != EAGAIN)
                m_notifier->setEnabled(false);
            break;
        }
        // All bytes from one read share one timestamp.
        const qint64 at = m_clock.elapsed();
        for (ssize_t i = 0; i < n; ++i)
            m_bytes.append({buffer[i], at});
    }
    // The signal is emitted even when the read found nothing.
    emit bytesArrived();
}

void Pty::vanish()
{
    // This guard makes vanish safe to repeat, so the destructor does nothing after an explicit
    // vanish.
    if (m_master < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_master);
    m_master = -1;
    ::close(m_slaveKeepAlive);
    m_slaveKeepAlive = -1;
    if (!m_link.isEmpty())
        QFile::remove(m_link);
}
