// SPDX-License-Identifier: MIT
// SerialPort: the module's console port at its fixed line settings (57600 8N1, no flow control,
// DTR and RTS inactive). A thin adapter over QSerialPort that closes itself when the device
// goes away, so a pulled adapter cannot flood the event loop with errors.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class SerialPort : public QObject
{
    Q_OBJECT
public:
    static constexpr qint32 baudRate = 57600;

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // The name the next open() uses. At creation it names no real port, so the first
    // refresh of the port list selects the first listed one.
    QString Port() const { return m_port; }
    void setPort(const QString &name) { m_port = name; }

    // Opens Port() at the console's line settings; on failure the port stays closed and
    // `error` (when given) says why.
    bool open(QString *error = nullptr);
    void close();
    bool Connected() const;

    // Hands the bytes to the port before returning. Fails when the port is closed or the
    // device refuses them.
    bool write(const QByteArray &bytes, QString *error = nullptr);

signals:
    void received(const QByteArray &chunk);
    // Bytes handed to the device, right after write() took them.
    void sent(const QByteArray &bytes);
    // The port was closed because the device reported a read failure (unplugged, other end gone).
    void lost(const QString &reason);

private:
    void handleError(QSerialPort::SerialPortError error);
    void handleReadyRead();

    QSerialPort m_serial;
    QString m_port = QStringLiteral("COM1000");
    bool m_opening = false;
};
