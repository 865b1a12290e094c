// SPDX-License-Identifier: MIT
// icmp_responder: a host that answers echo requests wrongly, for the probe's acceptance rule.
// Runs inside a test namespace whose kernel ignores echo; writes its replies whole (IP_HDRINCL)
// so it can also answer from an address that was not asked.
//   icmp_responder SUBNET N=size:BYTES | N=from:M ...
//   e.g. icmp_responder 10.213.1 11=size:16 12=from:13
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

struct Answer
{
    int size = -1;      // data bytes of the reply; -1: as many as asked
    in_addr_t from = 0; // source of the reply; 0: the address asked
};

uint16_t checksum(const unsigned char *bytes, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2)
        sum += uint32_t(bytes[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

in_addr_t address(const std::string &subnet, const std::string &host)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, (subnet + "." + host).c_str(), &parsed) != 1) {
        std::fprintf(stderr, "icmp_responder: bad host %s\n", host.c_str());
        std::exit(2);
    }
    return parsed.s_addr;
}

std::map<in_addr_t, Answer> parseRules(int argc, char **argv)
{
    std::map<in_addr_t, Answer> answers;
    for (int i = 2; i < argc; ++i) {
        const std::string rule = argv[i];
        const size_t equals = rule.find('='), colon = rule.find(':');
        if (equals == std::string::npos || colon == std::string::npos || colon < equals) {
            std::fprintf(stderr, "icmp_responder: bad rule %s\n", rule.c_str());
            std::exit(2);
        }
        const std::string kind = rule.substr(equals + 1, colon - equals - 1), value = rule.substr(colon + 1);
        Answer &answer = answers[address(argv[1], rule.substr(0, equals))];
        if (kind == "size")
            answer.size = std::atoi(value.c_str());
        else
            answer.from = address(argv[1], value);
    }
    return answers;
}

// The reply to `request` (an IPv4 packet carrying an echo request), as `answer` wants it.
std::vector<unsigned char> reply(const unsigned char *request, size_t size, const Answer &answer, in_addr_t asked)
{
    const size_t header = size_t(request[0] & 0x0f) * 4;
    const size_t asksData = size - header - 8;
    const size_t data = answer.size < 0 ? asksData : size_t(answer.size);
    std::vector<unsigned char> packet(20 + 8 + data, '#');
    std::fill_n(packet.begin(), 28, 0);
    packet[0] = 0x45;
    packet[2] = uint8_t(packet.size() >> 8);
    packet[3] = uint8_t(packet.size());
    packet[8] = 64;
    packet[9] = IPPROTO_ICMP;
    const in_addr_t from = answer.from ? answer.from : asked;
    std::memcpy(&packet[12], &from, 4);
    std::memcpy(&packet[16], request + 12, 4); // back to the asker
    unsigned char *icmp = &packet[20];
    icmp[0] = 0; // echo reply
    icmp[1] = 0;
    std::memcpy(icmp + 4, request + header + 4, 4); // identifier and sequence
    std::memcpy(icmp + 8, request + header + 8, std::min(data, asksData));
    const uint16_t sum = checksum(icmp, 8 + data);
    icmp[2] = uint8_t(sum >> 8);
    icmp[3] = uint8_t(sum);
    return packet;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: icmp_responder SUBNET N=size:BYTES|N=from:M ...\n");
        return 2;
    }
    const std::map<in_addr_t, Answer> answers = parseRules(argc, argv);
    const int in = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int out = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (in < 0 || out < 0) {
        std::perror("icmp_responder: socket");
        return 1;
    }
    for (;;) {
        unsigned char packet[2048];
        const ssize_t got = recv(in, packet, sizeof packet, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 28)
            continue;
        const size_t header = size_t(packet[0] & 0x0f) * 4;
        in_addr_t asked;
        std::memcpy(&asked, packet + 16, 4);
        const auto answer = answers.find(asked);
        if (size_t(got) < header + 8 || packet[header] != 8 || answer == answers.end())
            continue;
        const std::vector<unsigned char> response = reply(packet, size_t(got), answer->second, asked);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, packet + 12, 4);
        if (sendto(out, response.data(), response.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
            std::perror("icmp_responder: sendto");
    }
}
