// SPDX-License-Identifier: MIT
#include "platform/SerialPort.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSerial, "modflash.platform.serial", QtInfoMsg)

SerialPort::SerialPort(QObject *parent) : QObject(parent)
{
    connect(&m_serial, &QSerialPort::readyRead, this, &SerialPort::handleReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &SerialPort::handleError);
}

SerialPort::~SerialPort() = default;

// Any open port is closed first, so calling open() again after changing the port name reopens it
// under the new name.
bool SerialPort::open(QString *error)
{
    m_serial.close();
    m_serial.setPortName(m_port);
    // While set, handleError ignores errors, so a failure during opening is reported by the return
    // value rather than as a lost port.
    m_opening = true;
    const bool opened = m_serial.open(QIODevice::ReadWrite);
    if (opened) {
        // The chain stops at the first setting the device refuses, giving the baud rate with 8
        // data bits, no parity, 1 stop bit and no flow control.
        const bool settled = m_serial.setBaudRate(baudRate) && m_serial.setDataBits(QSerialPort::Data8)
                             && m_serial.setParity(QSerialPort::NoParity) && m_serial.setStopBits(QSerialPort::OneStop)
                             && m_serial.setFlowControl(QSerialPort::NoFlowControl);
        if (!settled) {
            // The error text is read before close(), which may replace it; a port that opened but
            // could not be configured does not stay open.
            const QString why = m_serial.errorString();
            m_serial.close();
            m_opening = false;
            if (error)
                *error = why;
            return false;
        }
        // A pseudo-terminal has no modem lines and refuses these; that is no reason to fail.
        if (!m_serial.setDataTerminalReady(false) || !m_serial.setRequestToSend(false))
            qCDebug(lcSerial) << m_port << "has no modem control lines:" << m_serial.errorString();
        // Clears the error left by refused modem-line calls, so the error() check in write() is
        // not tripped by it.
        m_serial.clearError();
    } else if (error) {
        *error = m_serial.errorString();
    }
    m_opening = false;
    return opened;
}

void SerialPort::close()
{
    m_serial.close();
}

bool SerialPort::Connected() const
{
    return m_serial.isOpen();
}

bool SerialPort::write(const QByteArray &bytes, QString *error)
{
    if (!m_serial.isOpen()) {
        if (error)
            *error = tr("The serial port %1 is not open.").arg(m_port);
        return false;
    }
    if (m_serial.write(bytes) != bytes.size() || !m_serial.flush()) {
        // flush() is false also when the bytes are merely queued behind a full device buffer;
        // only a port that reports an error has refused them.
        if (m_serial.error() != QSerialPort::NoError || !m_serial.isOpen()) {
            if (error)
                *error = tr("Writing to the serial port %1 failed: %2").arg(m_port, m_serial.errorString());
            return false;
        }
    }
    // Emitted both when the bytes have been written and when they are only queued behind a full
    // buffer.
    emit sent(bytes);
    return true;
}

void SerialPort::handleReadyRead()
{
    const QByteArray chunk = m_serial.readAll();
    // A read that returns nothing emits nothing.
    if (!chunk.isEmpty())
        emit received(chunk);
}

void SerialPort::handleError(QSerialPort::SerialPortError error)
{
    // Errors during open() or on a closed port, such as those raised by closing it, are not a
    // loss.
    if (m_opening || !m_serial.isOpen())
        return;
    // Only read and resource errors end the connection. A failed write is reported by write()
    // itself.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    // After a hang-up the system's error text is often stale, so say what happened instead.
    const QString reason = error == QSerialPort::ResourceError ? tr("the device is no longer available")
                                                               : tr("reading from the device failed");
    qCInfo(lcSerial) << m_port << "closed after a read failure:" << reason;
    // The port is closed before `lost` is emitted, so listeners already see Connected() as false.
    m_serial.close();
    emit lost(reason);
}
