// SPDX-License-Identifier: MIT
#include "tools/module-sim/ModuleSim.h"

#include "tools/pty/Pty.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// The line ending of every line the simulated loader prints.
const QByteArray crlf("\r\n");

// Accepts only text that parses as IPv4 and that Qt writes back byte for byte. Any other form of
// an address, such as one with spaces around it, is refused as an invalid address.
bool isIpv4(const QByteArray &text)
{
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(text)) && address.protocol() == QAbstractSocket::IPv4Protocol
           && address.toString().toLatin1() == text;
}

// The loader's own lines for a download the server refused.
const QByteArray notFoundLines("\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n");
// Printed instead of downloading when tftpError is set and this module is among those that fail.
const QByteArray accessViolationLines("\r\nTFTP error: 'Access violation' (2)\r\nNot retrying...\r\n");
// curl's exit code when a TFTP server answers "file not found".
constexpr int curlTftpNotFound = 68;

// One character changed, as line noise would: the last, so the name still looks like the file's.
QByteArray mangled(QByteArray name)
{
    // An empty name becomes "q", so even an empty entry is asked for under a changed name. For
    // example, "fw.bin" becomes "fw.biq", and "fw.biq" becomes "fw.biz".
    if (name.isEmpty())
        return "q";
    name.back() = name.back() == 'q' ? 'z' : 'q';
    return name;
}

// Returns the SHA-256 of the whole file. If the file cannot be opened, the result is empty and
// *size keeps the caller's value. downloadFinished reads an empty digest as no file, while an
// empty but readable file still has a digest.
QByteArray fileDigest(const QString &path, qint64 *size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    *size = file.size();
    return hash.result();
}

} // namespace

// The timer paces chunked or slow output. Its interval is at least 5 ms: slowMs 0 with oddChunks
// gives 5 ms, and slowMs 20 gives 20 ms.
ModuleSim::ModuleSim(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    m_outputTimer = new QTimer(this);
    m_outputTimer->setInterval(std::max(m_options.slowMs, 5));
    connect(m_outputTimer, &QTimer::timeout, this, &ModuleSim::flushOutput);
}

ModuleSim::~ModuleSim() = default;

bool ModuleSim::start(QString *error)
{
    // Another simulator's console (several run side by side), a device or a file of the user's is
    // never taken over: the pseudo-terminal would replace it, and leaving would remove it. Only a
    // link whose device has gone, as after a simulator that was killed, is replaced.
    if (QFileInfo::exists(m_options.link)) {
        *error = QStringLiteral("%1 already exists; name a free path for the console link (a simulator running "
                                "on it must be stopped first)")
                     .arg(m_options.link);
        return false;
    }
    // When no link is named, the Pty's own name is accepted. When a link is named, the console
    // must sit at exactly that path.
    m_pty = new Pty(m_options.link, this);
    if (!m_pty->isValid() || (!m_options.link.isEmpty() && m_pty->portName() != m_options.link)) {
        *error = QStringLiteral("cannot make a pseudo-terminal at %1").arg(m_options.link);
        return false;
    }
    // Every byte typed on the console reaches onTyped. Calling boot right away prints the first
    // module's banner before anything is typed.
    connect(m_pty, &Pty::bytesArrived, this, &ModuleSim::onTyped);
    report(QStringLiteral("console at %1").arg(m_pty->portName()));
    boot();
    return true;
}

void ModuleSim::report(const QString &line)
{
    m_out << "module-sim" << (m_options.name.isEmpty() ? QString() : QLatin1Char(' ') + m_options.name) << ": " << line
          << Qt::endl;
}

// Mixed leaves the prompt as written.
QByteArray ModuleSim::prompt(const QByteArray &text) const
{
    switch (m_options.promptCase) {
    case Case::Lower:
        return text.toLower();
    case Case::Upper:
        return text.toUpper();
    case Case::Mixed:
        break;
    }
    return text;
}

// Each boot stands for a new module. The count that failModules refers to goes up, the state goes
// back to waiting for the access word, and earlier typing is forgotten.
void ModuleSim::boot()
{
    ++m_module;
    m_state = State::AwaitingWord;
    m_typed.clear();
    QByteArray noise;
    if (m_options.vt100)
        noise += "\x1b[2J\x1b[H\x1b[1;34m";
    noise += "\r\nModule boot loader 1.1.4 (Oct 12 2009 - 10:31:05)\r\n";
    if (m_options.vt100)
        noise += "\x1b[0m";
    noise += "DRAM:  32 MB\r\nFlash:  8 MB\r\n";
    // The explicit length of 16 keeps the null byte inside the line; building it from a C string
    // would stop at the null.
    if (m_options.zeroByte)
        noise += QByteArray("In:    serial\0\r\n", 16);
    noise += "Net:   eth0\r\nType the access word to stop autoboot: ";
    print(noise);
    report(QStringLiteral("module %1 powered on").arg(m_module));
}

// The Pty keeps every byte it has received, and m_consumed counts those already handled, so each
// call handles only the new ones. The typed log gets them in the same batches.
void ModuleSim::onTyped()
{
    const auto &bytes = m_pty->receivedBytes();
    QByteArray fresh;
    for (; m_consumed < bytes.size(); ++m_consumed)
        fresh.append(bytes[m_consumed].value);
    if (!m_options.typedLog.isEmpty()) {
        QFile log(m_options.typedLog);
        if (log.open(QIODevice::Append))
            log.write(fresh);
    }
    for (char c : std::as_const(fresh))
        handle(c);
}

void ModuleSim::handle(char c)
{
    // The unit's own commands are heard whenever the loader is not asking something.
    if (m_state == State::AwaitingWord || m_state == State::Loading || m_state == State::Booted)
        collectScalerLine(c);
    switch (m_state) {
    case State::AwaitingWord:
        m_typed.append(c);
        // The access word is found when the typed text ends with it, so any bytes before it are
        // ignored. With noMenu, the menu never appears.
        if (m_typed.endsWith(m_options.accessWord) && !m_options.noMenu) {
            if (hangsAfter(1))
                break;
            QByteArray menu = "\r\n\r\n##### Boot menu #####\r\n[1] Boot kernel from flash\r\n"
                              "[2] Update kernel from TFTP server\r\n";
            menu += m_options.errChoose ? prompt("ERR CHOOSE") + crlf : prompt("Please choose the operation: ");
            print(menu);
            m_state = State::Menu;
            report(QStringLiteral("module %1 shows its menu").arg(m_module));
        }
        break;
    case State::Menu:
        // Only '2' moves on. Any other key, '1' included, is echoed and followed by an error line
        // and the question again; line ends are ignored.
        if (c == '2') {
            if (hangsAfter(2))
                break;
            print("2\r\n");
            ask(State::Confirm, prompt("Are you sure? (Y/N) "), {});
        } else if (c != '\r' && c != '\n') {
            print(QByteArray(1, c) + crlf + prompt("ERR CHOOSE") + crlf + prompt("Please choose the operation: "));
        }
        break;
    case State::Confirm:
        // Any key other than Y or y is ignored, and the question stays on screen.
        if (c == 'Y' || c == 'y') {
            if (hangsAfter(3))
                break;
            print("Y\r\n");
            ask(State::DeviceAddress, prompt("Input device IP"), m_options.deviceDefault);
        }
        break;
    case State::DeviceAddress:
    case State::ServerAddress:
    case State::FileName:
        editLine(c);
        break;
    case State::Loading:
    case State::Booted:
        break; // a loader busy downloading, or a kernel booting, takes no keys
    case State::Hung:
        break; // a stopped loader reads what is typed and does nothing with it
    }
}

// An empty failModules list makes every module one that fails as asked.
bool ModuleSim::failsHere() const
{
    return m_options.failModules.isEmpty() || m_options.failModules.contains(m_module);
}

// Stages are numbered 1 for the access word, 2 for the menu choice, 3 for the confirmation and 4
// to 6 for the three typed lines. In Hung, keys are neither answered nor collected as scaler
// lines.
bool ModuleSim::hangsAfter(int stage)
{
    if (m_options.hangAfterStage != stage || !failsHere())
        return false;
    m_state = State::Hung;
    report(QStringLiteral("module %1 stops answering after the answer of stage %2").arg(m_module).arg(stage));
    return true;
}

void ModuleSim::collectScalerLine(char c)
{
    // At most 32 characters of a line are kept, and the rest are dropped. Empty lines are skipped,
    // so with "dg 13 0\r\n" the CR answers the command and the LF finds nothing.
    static constexpr qsizetype longestCommand = 32;
    if (c != '\r' && c != '\n') {
        if (m_scalerLine.size() < longestCommand)
            m_scalerLine.append(c);
        return;
    }
    if (!m_scalerLine.isEmpty())
        answerScaler(m_scalerLine);
    m_scalerLine.clear();
}

void ModuleSim::answerScaler(const QByteArray &line)
{
    // Power commands get no reply, only a report.
    static const QByteArray quiet[] = {"POFF", "PF", "PON", "PN"};
    if (std::find(std::begin(quiet), std::end(quiet), line) != std::end(quiet))
        return report(QStringLiteral("scaler power command %1").arg(QString::fromLatin1(line)));
    const auto answers = [this](int input) { return !m_options.scalerSilent.contains(input); };
    QByteArray reply;
    // The inputs are numbered 1 to 4 but tagged [0] to [3], and any input listed in scalerSilent
    // stays quiet. For example, "dg 19 0" gets "[0]Ver:1.00" through "[3]Ver:1.03", while "dg 14
    // 2" gets only "[1]Adc Auto OK".
    for (int input = 1; input <= 4; ++input) {
        const QByteArray tag = "[" + QByteArray::number(input - 1) + "]";
        if (line == "dg 19 0" && answers(input))
            reply += tag + "Ver:1.0" + QByteArray::number(input - 1) + crlf;
        else if (line == "dg 13 0" && answers(input))
            reply += tag + "Scaler Done" + crlf;
        else if (line == "dg 14 " + QByteArray::number(input) && answers(input))
            reply += tag + "Adc Auto OK" + crlf;
    }
    if (line.startsWith("dg "))
        report(QStringLiteral("scaler command %1").arg(QString::fromLatin1(line)));
    // The unit's application prints its replies at the start of a line, never after a prompt.
    if (!reply.isEmpty() && !m_atLineStart)
        reply.prepend(crlf);
    print(reply);
}

void ModuleSim::ask(State state, const QByteArray &question, const QByteArray &prefill)
{
    m_state = state;
    m_line = prefill;
    if (state == State::Confirm)
        print(question);
    else
        print(question + (prefill.isEmpty() ? QByteArray(": ") : " ==:" + prefill));
}

void ModuleSim::editLine(char c)
{
    if (c == '\n' || c == '\r') {
        const int stage = m_state == State::DeviceAddress ? 4 : m_state == State::ServerAddress ? 5 : 6;
        // The hang is checked before the echo, so a module that hangs never prints the line end.
        if (hangsAfter(stage))
            return;
        print(crlf);
        return lineEntered();
    }
    if (c == '\b' || c == '\x7f') {
        // Line editors erase on screen with backspace, blank, backspace.
        if (!m_line.isEmpty()) {
            m_line.chop(1);
            print("\b \b");
        }
        return;
    }
    m_line.append(c);
    print(QByteArray(1, c));
}

void ModuleSim::lineEntered()
{
    switch (m_state) {
    case State::DeviceAddress:
        m_device = m_line;
        ask(State::ServerAddress, prompt("Input server IP"), m_options.serverDefault);
        break;
    case State::ServerAddress:
        m_server = m_line;
        ask(State::FileName, prompt("Input Linux Kernel filename"), {});
        break;
    // The default case is the file name, the third line.
    default:
        // Only modules that fail as asked change the name. m_line keeps the typed name for the
        // report.
        m_nameMangled = m_options.mangleName && failsHere();
        m_fileName = m_nameMangled ? mangled(m_line) : m_line;
        m_state = State::Loading;
        report(QStringLiteral("module %1: device %2, server %3, file %4")
                   .arg(m_module)
                   .arg(QString::fromLatin1(m_device), QString::fromLatin1(m_server), QString::fromLatin1(m_fileName)));
        if (m_nameMangled)
            report(QStringLiteral("module %1: asks for %2 instead of the typed %3")
                       .arg(m_module)
                       .arg(QString::fromLatin1(m_fileName), QString::fromLatin1(m_line)));
        print("TFTP from server " + m_server + "; our IP address is " + m_device + "\r\nFilename '" + m_fileName
              + "'.\r\nLoad address: 0x80060000\r\nLoading: ");
        download();
        break;
    }
}

void ModuleSim::download()
{
    // An invalid address counts as a failure. The asked-for refusal does not count as a failure. A
    // stalled download stays in Loading with no further output and no next module.
    if (!isIpv4(m_device) || !isIpv4(m_server)) {
        print("\r\n*** ERROR: invalid IP address\r\n");
        ++m_failures;
        report(QStringLiteral("module %1: FAILED: invalid address typed").arg(m_module));
        return finishModule();
    }
    if (m_options.tftpError && failsHere()) {
        print(accessViolationLines);
        report(QStringLiteral("module %1: refuses the download as asked (access violation)").arg(m_module));
        return finishModule();
    }
    if (m_options.stallDownload) {
        report(QStringLiteral("module %1: the download stalls").arg(m_module));
        return;
    }
    // The temporary folder holds the download and is deleted by the finished handler. While the
    // client runs, a '#' is printed every 250 ms.
    auto *dir = new QTemporaryDir;
    const QString target = dir->filePath(QStringLiteral("download"));
    auto *hashes = new QTimer(this);
    connect(hashes, &QTimer::timeout, this, [this] { print("#"); });
    hashes->start(250);

    auto *client = new QProcess(this);
    client->setProcessChannelMode(QProcess::MergedChannels);
    // downloadFinished runs before the folder is deleted, because it has to read the downloaded
    // file.
    connect(client, &QProcess::finished, this, [this, client, dir, target, hashes](int exitCode) {
        hashes->deleteLater();
        downloadFinished(exitCode, QString::fromLocal8Bit(client->readAll()).trimmed(), target);
        client->deleteLater();
        delete dir;
    });
    const QString device = QString::fromLatin1(m_device);
    const QString server = QString::fromLatin1(m_server);
    const auto runClient = [this, client, device, server, target] {
        if (m_options.client == Client::Curl) {
            QUrl url;
            url.setScheme(QStringLiteral("tftp"));
            url.setHost(server);
            url.setPath(QLatin1Char('/') + QString::fromLatin1(m_fileName));
            client->start(QStringLiteral("curl"),
                          {QStringLiteral("-sS"), QStringLiteral("--tftp-no-options"), QStringLiteral("--interface"),
                           device, QStringLiteral("-o"), target, url.toString(QUrl::FullyEncoded)});
        } else {
            // tftp-hpa cannot bind an address; the interface holds only the device address.
            client->start(QStringLiteral("tftp"),
                          {QStringLiteral("-m"), QStringLiteral("binary"), server, QStringLiteral("-c"),
                           QStringLiteral("get"), QString::fromLatin1(m_fileName), target});
        }
    };
    // Without an interface, the client starts at once. Otherwise the device address is first put
    // on the interface with a /24 prefix, and the client starts when ip ends, whatever its exit
    // code.
    if (m_options.interface.isEmpty())
        return runClient();
    auto *ip = new QProcess(this);
    connect(ip, &QProcess::finished, this, [ip, runClient] {
        ip->deleteLater();
        runClient();
    });
    ip->start(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"), device + QStringLiteral("/24"),
                                     QStringLiteral("dev"), m_options.interface});
}

void ModuleSim::downloadFinished(int exitCode, const QString &output, const QString &file)
{
    qint64 got = -1;
    qint64 want = -1;
    const QByteArray gotDigest = fileDigest(file, &got);
    const QByteArray wantDigest = fileDigest(m_options.firmware, &want);
    // A non-zero exit or no readable file is a failure, unless the name was changed and the server
    // answered "not found". That outcome was asked for and is not counted.
    if (exitCode != 0 || gotDigest.isEmpty()) {
        if (m_nameMangled
            && (exitCode == curlTftpNotFound || output.contains(QLatin1String("not found"), Qt::CaseInsensitive))) {
            print(notFoundLines);
            report(QStringLiteral("module %1: the server has no %2, as asked")
                       .arg(m_module)
                       .arg(QString::fromLatin1(m_fileName)));
            return finishModule();
        }
        print("\r\nTFTP error: download failed\r\n");
        ++m_failures;
        report(QStringLiteral("module %1: FAILED: the TFTP client ended with %2: %3")
                   .arg(m_module)
                   .arg(exitCode)
                   .arg(output));
        return finishModule();
    }
    // A cut image is counted short; the rest of the boot goes on, so the count is the only sign.
    const qint64 counted = m_options.shortDownload >= 0 && failsHere() ? m_options.shortDownload : got;
    print("\r\ndone\r\nBytes transferred = " + QByteArray::number(counted) + " (" + QByteArray::number(counted, 16)
          + " hex)\r\n");
    if (counted != got)
        report(QStringLiteral("module %1: counts %2 of the %3 bytes, as asked").arg(m_module).arg(counted).arg(got));
    // A changed name that still downloads counts as a failure, because the server was expected to
    // have no such file.
    if (m_nameMangled) {
        ++m_failures;
        report(QStringLiteral("module %1: FAILED: the server had a file for the changed name %2")
                   .arg(m_module)
                   .arg(QString::fromLatin1(m_fileName)));
    } else if (gotDigest == wantDigest) {
        report(QStringLiteral("module %1: downloaded %2 bytes, identical to %3")
                   .arg(m_module)
                   .arg(got)
                   .arg(m_options.firmware));
    } else {
        ++m_failures;
        report(QStringLiteral("module %1: FAILED: downloaded %2 bytes that differ from %3 (%4 bytes)")
                   .arg(m_module)
                   .arg(got)
                   .arg(m_options.firmware)
                   .arg(want));
    }
    // The kernel's boot lines follow 300 ms later, and only then does the next module come.
    QTimer::singleShot(300, this, [this] {
        print("## Booting kernel from Legacy Image at 80060000 ...\r\n   Verifying Checksum ... OK\r\n"
              "Starting kernel ...\r\n\r\nLinux version 2.6.21 (build@module) #1\r\n");
        finishModule();
    });
}

void ModuleSim::finishModule()
{
    m_state = State::Booted;
    // Once the count given by modules is reached, done follows after 500 ms. With modules at 0 or
    // below, modules keep booting forever.
    if (m_options.modules > 0 && m_module >= m_options.modules) {
        QTimer::singleShot(500, this, &ModuleSim::done);
        return;
    }
    QTimer::singleShot(m_options.nextModuleDelayMs, this, &ModuleSim::boot);
}

void ModuleSim::print(const QByteArray &text)
{
    if (m_options.silent)
        return;
    // m_atLineStart tracks whether the output so far ends a line, which answerScaler uses. Empty
    // text leaves it unchanged. silent drops output before this point.
    if (!text.isEmpty())
        m_atLineStart = text.endsWith('\n');
    m_pending += text;
    // Without chunking or slowness, flushOutput runs at once and sends everything pending as one
    // chunk.
    if (!m_options.oddChunks && m_options.slowMs == 0)
        return flushOutput();
    if (!m_outputTimer->isActive())
        m_outputTimer->start();
}

// Each tick sends one chunk: everything, the next size from the cycle, or one byte when slow. The
// timer stops on the first tick that finds nothing pending. For example, "Loading: " (9 bytes)
// with the cycle at its start goes out as 1, 3 and 5 bytes.
void ModuleSim::flushOutput()
{
    if (m_pending.isEmpty()) {
        m_outputTimer->stop();
        return;
    }
    static constexpr int oddSizes[] = {1, 3, 7, 2, 5, 11, 4};
    qsizetype size = m_pending.size();
    if (m_options.oddChunks)
        size = std::min<qsizetype>(size, oddSizes[m_chunkStep++ % std::size(oddSizes)]);
    else if (m_options.slowMs > 0)
        size = 1;
    const QByteArray chunk = m_pending.left(size);
    m_pty->send(chunk);
    m_pending.remove(0, size);
    // Logged as sent, chunk by chunk, so the log is exactly what the tool's side could read.
    if (!m_options.printedLog.isEmpty()) {
        QFile log(m_options.printedLog);
        if (log.open(QIODevice::Append))
            log.write(chunk);
    }
}
