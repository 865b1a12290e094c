// SPDX-License-Identifier: MIT
// ClientRun: the real TFTP clients Debian ships (curl, tftp-hpa's tftp, atftp, busybox tftp),
// each run as the test's child while the event loop turns, so an in-process server keeps
// serving. Downloads and uploads spelled the way each client wants them.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

enum class Client { Curl, CurlBigBlocks, TftpHpa, Atftp, Busybox };

struct ClientCall
{
    QString program;
    QStringList arguments;
};

namespace clients {
// Every client, and the ones that pass a file name on exactly as given (curl cleans up "..").
QList<Client> all();
QList<Client> verbatimNames();
const char *name(Client client);
// The program missing from this machine, or an empty text.
QString missingProgram();

ClientCall get(Client client, quint16 port, const QString &remote, const QString &local,
               const QString &host = QStringLiteral("127.0.0.1"));
ClientCall put(Client client, quint16 port, const QString &local, const QString &remote,
               const QString &host = QStringLiteral("127.0.0.1"));

// How the client shows the server's ERROR with this message: curl only by its exit status.
bool reported(Client client, int exitCode, const QString &output, const QString &message);
} // namespace clients

// The files the client tests send and compare.
namespace clientfiles {
QByteArray randomBytes(qint64 size);
// The file's bytes, or "(missing)".
QByteArray readAll(const QString &path);
bool writeAll(const QString &path, const QByteArray &bytes);
} // namespace clientfiles

// One client running; it is killed if still running when destroyed.
class ClientRun
{
public:
    explicit ClientRun(const ClientCall &call);
    ~ClientRun();

    // Turns the event loop until the client ends; false if it did not within the time.
    bool wait(int timeoutMs = 60000);
    bool finished() const;
    int exitCode() const { return m_process->exitCode(); }
    QString output() const { return m_output; }
    QString describe() const; // the command and what it printed, for failure messages

private:
    std::unique_ptr<QProcess> m_process;
    QString m_command;
    QString m_output;
};
