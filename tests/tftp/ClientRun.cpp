// SPDX-License-Identifier: MIT
#include "ClientRun.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>

namespace clientfiles {

QByteArray randomBytes(qint64 size)
{
    // Each generated 32-bit word fills up to four bytes, low byte first. For size 6 the first word
    // fills bytes 0 to 3, and the low two bytes of a second word fill bytes 4 and 5.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 word = QRandomGenerator::global()->generate();
        for (qint64 j = i; j < std::min(size, i + 4); ++j)
            bytes[j] = char(word >> (8 * (j - i)));
    }
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // On a failed open the marker text comes back instead of an empty array, so a comparison with
    // expected bytes fails and shows why.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // False when the file cannot be opened or fewer bytes than given were written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace clientfiles

namespace clients {

QList<Client> all()
{
    return {Client::Curl, Client::CurlBigBlocks, Client::TftpHpa, Client::Atftp, Client::Busybox};
}

QList<Client> verbatimNames()
{
    return {Client::TftpHpa, Client::Atftp, Client::Busybox};
}

const char *name(Client client)
{
    switch (client) {
    case Client::Curl:
        return "curl";
    case Client::CurlBigBlocks:
        return "curl asking for 1024-byte blocks";
    case Client::TftpHpa:
        return "tftp-hpa";
    case Client::Atftp:
        return "atftp";
    case Client::Busybox:
        return "busybox";
    }
    // Reached only by a value outside the enum.
    return "?";
}

QString missingProgram()
{
    // The programs are checked in this order and the first one absent is returned; "tftp" is the
    // program the TftpHpa calls run.
    for (const char *program : {"curl", "tftp", "atftp", "busybox"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return QLatin1String(program);
    }
    return {};
}

ClientCall get(Client client, quint16 port, const QString &remote, const QString &local, const QString &host)
{
    const QString portText = QString::number(port);
    switch (client) {
    case Client::Curl:
    case Client::CurlBigBlocks: {
        // curl asks for options (RFC 2347) that the server ignores; plain DATA must do.
        QStringList arguments{"-sS", "-o", local};
        // The big-block variant differs only by asking for 1024-byte blocks.
        if (client == Client::CurlBigBlocks)
            arguments << "--tftp-blksize"
                      << "1024";
        arguments << QStringLiteral("tftp://%1:%2/%3").arg(host, portText, remote);
        return {"curl", arguments};
    }
    case Client::TftpHpa:
        // tftp-hpa takes host and port as positional arguments; -c runs the one get command, and
        // "-m binary" sets octet mode.
        return {"tftp", {"-m", "binary", host, portText, "-c", "get", remote, local}};
    case Client::Atftp:
        return {"atftp", {"--get", "-r", remote, "-l", local, host, portText}};
    case Client::Busybox:
        return {"busybox", {"tftp", "-g", "-r", remote, "-l", local, host, portText}};
    }
    // An empty call, with no program, for a value outside the enum.
    return {};
}

ClientCall put(Client client, quint16 port, const QString &local, const QString &remote, const QString &host)
{
    const QString portText = QString::number(port);
    switch (client) {
    case Client::Curl:
    case Client::CurlBigBlocks: {
        // -T sends the local file; the URL's path names it on the server.
        QStringList arguments{"-sS", "-T", local};
        if (client == Client::CurlBigBlocks)
            arguments << "--tftp-blksize"
                      << "1024";
        arguments << QStringLiteral("tftp://%1:%2/%3").arg(host, portText, remote);
        return {"curl", arguments};
    }
    case Client::TftpHpa:
        return {"tftp", {"-m", "binary", host, portText, "-c", "put", local, remote}};
    case Client::Atftp:
        return {"atftp", {"--put", "-l", local, "-r", remote, host, portText}};
    case Client::Busybox:
        return {"busybox", {"tftp", "-p", "-l", local, "-r", remote, host, portText}};
    }
    // An empty call, with no program, for a value outside the enum.
    return {};
}

bool reported(Client client, int exitCode, const QString &output, const QString &message)
{
    if (client == Client::Curl || client == Client::CurlBigBlocks) {
        // curl names TFTP errors by exit status: 68 for code 1, 71 for code 0 and the rest.
        return exitCode == (message == QStringLiteral("file not found") ? 68 : 71);
    }
    // Every other client is judged by the message appearing in its merged output.
    return output.contains(message);
}

} // namespace clients

ClientRun::ClientRun(const ClientCall &call) : m_process(std::make_unique<QProcess>())
{
    // Used only by describe(): the arguments are joined by spaces without quoting, so it is for
    // reading, not for running again.
    m_command = call.program + u' ' + call.arguments.join(u' ');
    // stdout and stderr share one channel, so m_output holds both in the order they came.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Output is collected whenever the event loop runs, so it is current while wait() turns the
    // loop.
    QObject::connect(m_process.get(), &QProcess::readyRead,
                     [this] { m_output += QString::fromLocal8Bit(m_process->readAll()); });
    // start() does not block; a program that fails to start leaves the state NotRunning, which
    // finished() and wait() then report as ended.
    m_process->start(call.program, call.arguments);
}

ClientRun::~ClientRun()
{
    // A child still running is killed and given up to 5 seconds to end, so it does not outlive the
    // test.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool ClientRun::finished() const
{
    return m_process->state() == QProcess::NotRunning;
}

bool ClientRun::wait(int timeoutMs)
{
    // An event loop, not a polling wait: a poll sleeps between looks, and a lock-step
    // transfer served from this process would wait that long for every block.
    if (!finished()) {
        QSignalSpy ended(m_process.get(), &QProcess::finished);
        // The spy returns at the finished signal or at the timeout; its result is ignored because
        // finished() below decides.
        ended.wait(timeoutMs);
    }
    // Picks up output still buffered after the last readyRead.
    m_output += QString::fromLocal8Bit(m_process->readAll());
    return finished();
}

QString ClientRun::describe() const
{
    // The exit code shown is only meaningful once the process has finished.
    return m_command + QStringLiteral(" (exit %1): ").arg(m_process->exitCode()) + m_output;
}
