// SPDX-License-Identifier: MIT
// modflash-lossy-relay: a UDP relay that plays a bad link between TFTP clients and a server.
// Clients send to LISTEN; each client gets a socket of its own towards SERVER, so the server
// sees one peer per client, and what the server sends back to that socket goes to the client
// from LISTEN. Every datagram, in both directions, is dropped, repeated, delayed and held back
// (so that later ones overtake it) at the rates given, drawn from a random source seeded with
// SEED: the same seed and the same traffic make the same faults.
//
//   modflash-lossy-relay --listen PORT --server HOST:PORT [--loss P] [--repeat P]
//                        [--reorder P] [--delay MS] [--seed N] [--verbose 1]
//
// P are fractions from 0 to 1. --delay is the most a datagram waits on its way (uniform from 0);
// one held back waits that long again and 20 ms more. On SIGTERM or SIGINT it prints how many
// datagrams it passed, dropped, repeated and held back, and ends.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

using Clock = std::chrono::steady_clock;

struct Options
{
    int listenPort = 0;
    sockaddr_in server{};
    double loss = 0;
    double repeat = 0;
    double reorder = 0;
    int delayMs = 0;
    unsigned seed = 1;
    bool verbose = false; // one line per datagram on standard error
};

struct Pending
{
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<char> bytes;
};

struct Counts
{
    long passed = 0, dropped = 0, repeated = 0, heldBack = 0;
};

bool parseAddress(const std::string &text, sockaddr_in *address)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    *address = {};
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<unsigned short>(std::atoi(text.c_str() + colon + 1)));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &address->sin_addr) == 1;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: modflash-lossy-relay --listen PORT --server HOST:PORT [--loss P] [--repeat P] "
                         "[--reorder P] [--delay MS] [--seed N]\n");
    std::exit(2);
}

std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    bool haveServer = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--listen")
            options.listenPort = std::atoi(value);
        else if (name == "--server")
            haveServer = parseAddress(value, &options.server);
        else if (name == "--loss")
            options.loss = std::atof(value);
        else if (name == "--repeat")
            options.repeat = std::atof(value);
        else if (name == "--reorder")
            options.reorder = std::atof(value);
        else if (name == "--delay")
            options.delayMs = std::atoi(value);
        else if (name == "--verbose")
            options.verbose = std::atoi(value) != 0;
        else if (name == "--seed")
            options.seed = unsigned(std::strtoul(value, nullptr, 10));
        else
            return {};
    }
    if (argc % 2 != 1 || !haveServer || options.listenPort <= 0 || options.listenPort > 65535)
        return {};
    return options;
}

int udpSocket(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("modflash-lossy-relay: bind");
        std::exit(1);
    }
    return fd;
}

// The relay's state: one socket towards the server per client, and the datagrams on their way.
class Relay
{
public:
    explicit Relay(const Options &options)
        : m_options(options), m_random(options.seed), m_listen(udpSocket(options.listenPort))
    {
    }

    void run()
    {
        std::vector<char> buffer(65536);
        while (!stopRequested) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const auto &[key, upstream] : m_upstreams)
                fds.push_back({upstream.fd, POLLIN, 0});
            int timeout = -1;
            if (!m_pending.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_pending.begin()->first
                                                                                        - Clock::now());
                timeout = int(std::max<long long>(0, wait.count()));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                std::perror("modflash-lossy-relay: poll");
                std::exit(1);
            }
            for (const pollfd &p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(p.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                             &length);
                if (n < 0)
                    continue;
                const std::vector<char> bytes(buffer.begin(), buffer.begin() + n);
                if (p.fd == m_listen)
                    pass(upstreamFor(from), m_options.server, bytes);
                else
                    pass(m_listen, clientOf(p.fd), bytes);
            }
            sendDue();
        }
        std::fprintf(stderr, "relay: %ld passed, %ld dropped, %ld repeated, %ld held back\n", m_counts.passed,
                     m_counts.dropped, m_counts.repeated, m_counts.heldBack);
    }

private:
    struct Upstream
    {
        int fd;
        sockaddr_in client;
    };

    static long long keyOf(const sockaddr_in &address)
    {
        return (static_cast<long long>(address.sin_addr.s_addr) << 16) | address.sin_port;
    }

    int upstreamFor(const sockaddr_in &client)
    {
        const auto found = m_upstreams.find(keyOf(client));
        if (found != m_upstreams.end())
            return found->second.fd;
        const int fd = udpSocket(0);
        m_upstreams[keyOf(client)] = {fd, client};
        return fd;
    }

    sockaddr_in clientOf(int fd) const
    {
        for (const auto &[key, upstream] : m_upstreams)
            if (upstream.fd == fd)
                return upstream.client;
        return {};
    }

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    std::chrono::milliseconds delay()
    {
        if (m_options.delayMs <= 0)
            return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, m_options.delayMs)(m_random));
    }

    // "c>s 3/7" for a DATA block 7 from a client: the first four bytes as TFTP reads them.
    void note(int fd, const std::vector<char> &bytes, const char *fate) const
    {
        if (!m_options.verbose)
            return;
        const auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U; };
        std::fprintf(stderr, "%s %u/%u %zu bytes: %s\n", fd == m_listen ? "s>c" : "c>s", byte(0) << 8 | byte(1),
                     byte(2) << 8 | byte(3), bytes.size(), fate);
    }

    void pass(int fd, const sockaddr_in &to, const std::vector<char> &bytes)
    {
        if (chance(m_options.loss)) {
            ++m_counts.dropped;
            note(fd, bytes, "dropped");
            return;
        }
        const int copies = chance(m_options.repeat) ? 2 : 1;
        note(fd, bytes, copies == 2 ? "repeated" : "passed");
        m_counts.repeated += copies - 1;
        for (int i = 0; i < copies; ++i) {
            auto wait = delay();
            if (chance(m_options.reorder)) {
                // Held back: whatever follows soon overtakes it.
                wait += std::chrono::milliseconds(m_options.delayMs + 20);
                ++m_counts.heldBack;
            }
            m_pending.emplace(Clock::now() + wait, Pending{Clock::now() + wait, fd, to, bytes});
        }
        ++m_counts.passed;
        sendDue();
    }

    void sendDue()
    {
        const auto now = Clock::now();
        while (!m_pending.empty() && m_pending.begin()->first <= now) {
            const Pending &p = m_pending.begin()->second;
            ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&p.to), sizeof p.to);
            m_pending.erase(m_pending.begin());
        }
    }

    Options m_options;
    std::mt19937 m_random;
    int m_listen;
    std::map<long long, Upstream> m_upstreams;
    std::multimap<Clock::time_point, Pending> m_pending; // equal times keep their order
    Counts m_counts;
};

} // namespace

int main(int argc, char **argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options)
        usage();
    struct sigaction action
    {};
    action.sa_handler = requestStop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    Relay relay(*options);
    std::printf("relay: listening on 127.0.0.1:%d\n", options->listenPort);
    std::fflush(stdout);
    relay.run();
    return 0;
}
