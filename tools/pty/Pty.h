// SPDX-License-Identifier: MIT
// Pty: a real pseudo-terminal pair. The program opens the device end as its serial port; a test,
// the simulated module or a benchmark plays the module on the other end and records what
// arrives, with the wall-clock time of arrival of every byte (virtual-time tests read the clock
// they drive instead).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

class Pty : public QObject
{
    Q_OBJECT
public:
    struct Byte
    {
        char value;
        qint64 atMs; // since the Pty was made
    };

    // With `linkPath`, a symbolic link of that name points at the device, so the port keeps
    // one name when a new Pty takes the place of a vanished one.
    explicit Pty(const QString &linkPath = {}, QObject *parent = nullptr);
    ~Pty() override;

    bool isValid() const { return m_master >= 0; }
    QString devicePath() const { return m_device; }
    // The name to open: the link when there is one, else the device.
    QString portName() const { return m_link.isEmpty() ? m_device : m_link; }

    // What the module prints.
    void send(const QByteArray &bytes);
    QByteArray received() const;
    const QList<Byte> &receivedBytes() const { return m_bytes; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // The line settings the program gave the device.
    bool deviceSettings(struct termios *settings) const;

    // The module end goes away, as when a USB adapter is pulled; the link goes with it.
    void vanish();

signals:
    void bytesArrived();

private:
    void readMaster();

    int m_master = -1;
    int m_slaveKeepAlive = -1;
    QString m_device;
    QString m_link;
    QSocketNotifier *m_notifier = nullptr;
    QList<Byte> m_bytes;
    QElapsedTimer m_clock;
};
