// SPDX-License-Identifier: MIT
// The bench check's view of a Linux PC: ICMP sockets (net.ipv4.ping_group_range, CAP_NET_RAW)
// and the serial device's group.
#include "platform/BenchAccess.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the C library's message for errno in the locale's encoding.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    // Falls back to the numeric id when the group database has no name for it.
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

QString userName()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::getuid());
}

// Checks the effective group first and then the supplementary groups. If getgroups reports zero
// groups or fails, the answer is no.
bool inGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // The second call may return fewer groups than the first counted, or -1, so the loop runs only
    // over `got`.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    }
    return false;
}

// Opens and closes at once: a socket of this kind is allowed, or errno says why not.
bool canOpen(int type, int *error)
{
    // With IPPROTO_ICMP, SOCK_DGRAM is the unprivileged ping socket that the kernel allows for
    // groups in ping_group_range; SOCK_RAW needs root or CAP_NET_RAW. SOCK_CLOEXEC keeps the probe
    // descriptor out of any child process.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

QString pingGroupRange()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    // Returns an empty text when the file cannot be read, so the report then shows empty quotes.
    return range.open(QIODevice::ReadOnly) ? QString::fromLatin1(range.readAll()).simplified() : QString();
}

class PosixBenchAccess : public BenchAccess
{
public:
    AccessFinding icmp() override
    {
        int datagramError = 0;
        int rawError = 0;
        // The datagram socket is tried first. The raw socket is tried only when that is refused,
        // and both errno values go into the failure text.
        if (canOpen(SOCK_DGRAM, &datagramError)) {
            return {true,
                    QStringLiteral("your group may open ICMP datagram sockets (net.ipv4.ping_group_range \"%1\")")
                        .arg(pingGroupRange()),
                    {}};
        }
        if (canOpen(SOCK_RAW, &rawError))
            return {true, QStringLiteral("raw ICMP socket allowed (root or cap_net_raw)"), {}};
        // The program's own path, for setcap to act on; the fixed name is used only when no
        // application object exists.
        const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                             : QStringLiteral("modflash");
        // The real group id fills both ends of the suggested range; gid 1000 gives "1000 1000".
        const QString gid = QString::number(::getgid());
        return {false,
                QStringLiteral("no ICMP socket for this user: the program lacks cap_net_raw (%1) and group %2 is "
                               "outside net.ipv4.ping_group_range \"%3\" (%4)")
                    .arg(systemError(rawError), gid, pingGroupRange(), systemError(datagramError)),
                QStringLiteral("sudo setcap cap_net_bind_service,cap_net_raw+ep %1, or sudo sysctl -w "
                               "net.ipv4.ping_group_range=\"%2 %2\", "
                               "or run modflash as root")
                    .arg(program, gid)};
    }

    std::optional<AccessFinding> serialDevice(const QString &path) override
    {
        const QByteArray native = QFile::encodeName(path);
        struct stat info
        {};
        if (::stat(native.constData(), &info) != 0) {
            // errno is saved at once, before any later call can overwrite it.
            const int error = errno;
            return AccessFinding{false, QStringLiteral("%1: %2").arg(path, systemError(error)),
                                 QStringLiteral("plug the adapter in, or name another port (ls /dev/ttyUSB* "
                                                "/dev/ttyACM* /dev/serial/by-id)")};
        }
        const QString group = groupName(info.st_gid);
        // access() checks against the real user and group, the ones the rest of these findings
        // name.
        if (::access(native.constData(), R_OK | W_OK) == 0) {
            return AccessFinding{
                true, QStringLiteral("%1 is readable and writable by you (group %2)").arg(path, group), {}};
        }
        // Joining a group that guards more than serial ports (root's, or tty's: every terminal)
        // is no remedy.
        const bool serialGroup = info.st_gid != 0 && group != QLatin1String("tty");
        // usermod is suggested only when the user is outside a group that serves serial devices. A
        // user already in the group but still refused has a mode problem, which the last finding
        // covers.
        if (!inGroup(info.st_gid) && serialGroup) {
            return AccessFinding{
                false, QStringLiteral("%1 belongs to group %2, which you (%3) are not in").arg(path, group, userName()),
                QStringLiteral("sudo usermod -aG %1 %2, then log out and in again").arg(group, userName())};
        }
        // Only the permission bits, in octal: a device with mode crw-rw---- shows "660".
        return AccessFinding{false,
                             QStringLiteral("%1 (group %2, mode %3) is not readable and writable by you")
                                 .arg(path, group, QString::number(info.st_mode & 07777, 8)),
                             QStringLiteral("ask the administrator for a udev rule that gives the adapter to a group "
                                            "you are in (such as dialout), with read and write access")};
    }
};

} // namespace

BenchAccess::~BenchAccess() = default;

std::unique_ptr<BenchAccess> makeSystemBenchAccess()
{
    return std::make_unique<PosixBenchAccess>();
}
