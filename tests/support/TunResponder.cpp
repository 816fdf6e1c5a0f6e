#include "TunResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <queue>
#include <span>
#include <vector>

#include "DnsWire.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;

// PrepareNetwork opens its packet tap with the same name as a literal, so both have to change
// together.
constexpr const char* kDeviceName = "lumtun0";
// The shell commands in relayTcp repeat this address and the network as literals; keep them in
// step.
constexpr const char* kLocalAddress = "198.18.0.1";
constexpr const char* kNetmask = "255.254.0.0";
// Lies inside the test network but is not the address a test asks, so a packet from it must be
// told apart by its source alone.
constexpr const char* kStrangerAddress = "198.18.254.254";

// The Internet checksum: the ones' complement of the ones' complement sum of big-endian 16-bit
// words. For the bytes 45 00 00 1C the sum is 0x451C and the result 0xBAE3. The checksum field
// inside `data` must be zero beforehand. The result is in host order, so callers store it with
// PutU16 or htons.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    // Folding can itself carry, hence a loop: 0x1FFFE becomes 0x10000, and that becomes 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Sets the total length from the packet's size and renews the header checksum, so it has to run
// after the last change to the IPv4 header or the packet's length. The checksum covers the header
// alone, not what follows it.
void FinishIp(Packet& packet) {
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    // The old checksum would otherwise be summed into the new one.
    ip->check = 0;
    ip->check = htons(Checksum(packet.data(), ip->ihl * 4u));
}

// Renews the checksum from `icmpOffset` to the end of the packet. Over IPv4 it does not cover the
// addresses, so changing those afterwards needs FinishIp but not this.
void FinishIcmp(Packet& packet, std::size_t icmpOffset) {
    PutU16(packet.data() + icmpOffset + 2, 0);
    PutU16(packet.data() + icmpOffset + 2,
           Checksum(packet.data() + icmpOffset, packet.size() - icmpOffset));
}

// The echo reply to `request`, from the address it was sent to.
Packet ReplyTo(const Packet& request) {
    // Starting from a copy keeps the identifier, sequence number and payload, by which an echo
    // client recognises its reply.
    Packet reply = request;
    auto* ip = reinterpret_cast<iphdr*>(reply.data());
    std::swap(ip->saddr, ip->daddr);
    ip->ttl = 64;
    const std::size_t icmp = ip->ihl * 4u;
    reply[icmp] = ICMP_ECHOREPLY;
    FinishIcmp(reply, icmp);
    FinishIp(reply);
    return reply;
}

// An ICMP error of `type` about `request`, from the address it was sent to,
// quoting its IP header and first eight bytes; `word` is the header's second
// half (a Redirect's gateway).
Packet ErrorFor(const Packet& request, std::uint8_t type, std::uint8_t code,
                std::uint32_t word = 0) {
    const auto* requestIp = reinterpret_cast<const iphdr*>(request.data());
    // The request must hold at least eight bytes after its IP header; serve() drops shorter ones.
    // With a plain 20-byte header 28 bytes are quoted and the error is 20 + 8 + 28 = 56 bytes
    // long.
    const std::size_t quoted = requestIp->ihl * 4u + 8;
    Packet error(20 + 8 + quoted, 0);
    auto* ip = reinterpret_cast<iphdr*>(error.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_ICMP;
    ip->saddr = requestIp->daddr;
    ip->daddr = requestIp->saddr;
    error[20] = type;
    error[21] = code;
    // Copied as it lies in memory, so `word` must already be in network order, as inet_pton leaves
    // a gateway address. ErrorFor6 takes its word in host order instead.
    std::memcpy(error.data() + 24, &word, 4);
    std::memcpy(error.data() + 28, request.data(), quoted);
    FinishIcmp(error, 20);
    FinishIp(error);
    return error;
}

// The error comes from the silent host's own address, since ErrorFor takes its source from the
// request's destination.
Packet UnreachableFor(const Packet& request) {
    return ErrorFor(request, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH);
}

// ICMP messages that concern the request but do not end it: a Redirect and a Source Quench.
// serve() sends them ahead of the real reply, so a client that takes them for a failure gives up
// too early.
std::vector<Packet> NoticesFor(const Packet& request) {
    std::uint32_t gateway = 0;
    ::inet_pton(AF_INET, kStrangerAddress, &gateway);
    return {ErrorFor(request, ICMP_REDIRECT, ICMP_REDIR_HOST, gateway),
            ErrorFor(request, ICMP_SOURCE_QUENCH, 0)};
}

// Replies that each differ from the true one in a single respect: sequence, identifier, payload or
// source. Their checksums are renewed so that the kernel does not discard them as damaged before
// the client has to judge them.
std::vector<Packet> DecoysFor(const Packet& request) {
    const std::size_t icmp = reinterpret_cast<const iphdr*>(request.data())->ihl * 4u;
    std::vector<Packet> decoys;
    Packet wrongSequence = ReplyTo(request);
    // The cast makes the increment wrap, so 65535 becomes 0 and the value still differs from the
    // request's.
    PutU16(wrongSequence.data() + icmp + 6,
           static_cast<std::uint16_t>(GetU16(wrongSequence.data() + icmp + 6) + 1));
    FinishIcmp(wrongSequence, icmp);
    decoys.push_back(wrongSequence);
    Packet wrongIdentifier = ReplyTo(request);
    PutU16(wrongIdentifier.data() + icmp + 4,
           static_cast<std::uint16_t>(GetU16(wrongIdentifier.data() + icmp + 4) + 1));
    FinishIcmp(wrongIdentifier, icmp);
    decoys.push_back(wrongIdentifier);
    // Without a payload the last byte would belong to the ICMP header, and flipping it would spoil
    // the sequence number instead.
    if (request.size() > icmp + 8) {
        Packet wrongPayload = ReplyTo(request);
        wrongPayload.back() ^= 0xFF;
        FinishIcmp(wrongPayload, icmp);
        decoys.push_back(wrongPayload);
    }
    Packet stranger = ReplyTo(request);
    ::inet_pton(AF_INET, kStrangerAddress, &reinterpret_cast<iphdr*>(stranger.data())->saddr);
    // The changed source address affects the IP header checksum only; the ICMP checksum from
    // ReplyTo still holds.
    FinishIp(stranger);
    decoys.push_back(stranger);
    return decoys;
}

// --- IPv6 -------------------------------------------------------------------

constexpr std::size_t kIpv6HeaderSize = 40;
constexpr const char* kLocalAddress6 = "2001:db8::1";
// Must match the 2001:db8::/32 route that relayTcp sets up in the servers' namespace.
constexpr int kPrefixLength6 = 32;
constexpr const char* kStrangerAddress6 = "2001:db8::fffe";
// The smallest MTU an IPv6 link may have, so an error no longer than this needs no fragmenting.
constexpr std::size_t kMinimumMtu6 = 1280;

// The ICMPv6 checksum covers a pseudo-header of both addresses, the length
// and the next-header value 58.
void FinishIcmp6(Packet& packet) {
    const std::size_t length = packet.size() - kIpv6HeaderSize;
    // The IPv6 length field leaves out the fixed 40-byte header. IPv6 has no header checksum, so
    // there is no counterpart to FinishIp.
    PutU16(packet.data() + 4, static_cast<std::uint16_t>(length));
    PutU16(packet.data() + kIpv6HeaderSize + 2, 0);
    // The sum runs over a scratch copy: 32 address bytes, 8 bytes of length and next header, then
    // the message. Addresses therefore have to be final before this is called.
    std::vector<std::uint8_t> sum(packet.begin() + 8, packet.begin() + 40);  // both addresses
    const std::uint8_t tail[8] = {static_cast<std::uint8_t>(length >> 24),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0,
                                  0,
                                  0,
                                  IPPROTO_ICMPV6};
    sum.insert(sum.end(), tail, tail + 8);
    sum.insert(sum.end(), packet.begin() + kIpv6HeaderSize, packet.end());
    PutU16(packet.data() + kIpv6HeaderSize + 2, Checksum(sum.data(), sum.size()));
}

Packet ReplyTo6(const Packet& request) {
    Packet reply = request;
    // Bytes 8 to 23 hold the source and 24 to 39 the destination; this exchanges the two.
    std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
    reply[7] = 64;                 // hop limit
    reply[kIpv6HeaderSize] = 129;  // echo reply
    FinishIcmp6(reply);
    return reply;
}

// An ICMPv6 error of `type` about `request`, quoting as much of it as the
// minimum MTU allows; `word` is the header's second half (an MTU).
Packet ErrorFor6(const Packet& request, std::uint8_t type, std::uint8_t code,
                 std::uint32_t word = 0) {
    // At most 1280 - 40 - 8 = 1232 bytes. A 104-byte request is quoted whole in an error of 152
    // bytes, a 1500-byte one is cut so that the error is exactly 1280 bytes.
    const std::size_t quoted = std::min(request.size(), kMinimumMtu6 - kIpv6HeaderSize - 8);
    Packet error(kIpv6HeaderSize + 8 + quoted, 0);
    // Version 6 in the high nibble; traffic class and flow label stay zero.
    error[0] = 0x60;
    error[6] = IPPROTO_ICMPV6;
    error[7] = 64;
    std::copy(request.begin() + 24, request.begin() + 40, error.begin() + 8);  // from the target
    std::copy(request.begin() + 8, request.begin() + 24, error.begin() + 24);  // to the sender
    error[kIpv6HeaderSize] = type;
    error[kIpv6HeaderSize + 1] = code;
    // `word` is in host order and written as two big-endian halves, so an MTU of 1280 goes out as
    // 00 00 05 00.
    PutU16(error.data() + kIpv6HeaderSize + 4, static_cast<std::uint16_t>(word >> 16));
    PutU16(error.data() + kIpv6HeaderSize + 6, static_cast<std::uint16_t>(word));
    std::copy(request.begin(), request.begin() + quoted, error.begin() + kIpv6HeaderSize + 8);
    FinishIcmp6(error);
    return error;
}

Packet UnreachableFor6(const Packet& request) {
    return ErrorFor6(request, 1, 3);  // destination unreachable: address unreachable
}

// The IPv6 counterpart of NoticesFor: news about the path that leaves the request itself open.
std::vector<Packet> NoticesFor6(const Packet& request) {
    return {ErrorFor6(request, 2, 0, kMinimumMtu6)};  // packet too big
}

// The IPv6 counterpart of DecoysFor, again with one difference per packet.
std::vector<Packet> DecoysFor6(const Packet& request) {
    const std::size_t icmp = kIpv6HeaderSize;
    std::vector<Packet> decoys;
    for (const std::size_t field : {icmp + 6, icmp + 4}) {  // sequence, identifier
        Packet wrong = ReplyTo6(request);
        PutU16(wrong.data() + field, static_cast<std::uint16_t>(GetU16(wrong.data() + field) + 1));
        FinishIcmp6(wrong);
        decoys.push_back(wrong);
    }
    if (request.size() > icmp + 8) {
        Packet wrongPayload = ReplyTo6(request);
        wrongPayload.back() ^= 0xFF;
        FinishIcmp6(wrongPayload);
        decoys.push_back(wrongPayload);
    }
    Packet stranger = ReplyTo6(request);
    ::inet_pton(AF_INET6, kStrangerAddress6, stranger.data() + 8);
    // Unlike in IPv4 the checksum covers the addresses, so a new source needs a new ICMPv6
    // checksum.
    FinishIcmp6(stranger);
    decoys.push_back(stranger);
    return decoys;
}

// The TUN device's IPv6 address and, with it, the route into the test network.
bool Configure6(const char* name, std::string& whyNot) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in6_ifreq request{};
    ::inet_pton(AF_INET6, kLocalAddress6, &request.ifr6_addr);
    request.ifr6_prefixlen = kPrefixLength6;
    // The IPv6 request names the device by index rather than by name, so the device must already
    // exist.
    request.ifr6_ifindex = static_cast<int>(::if_nametoindex(name));
    // When the socket fails the ioctl is skipped, which leaves errno telling of the socket for the
    // message below. The message is made before close() can change errno.
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    if (!ok)
        whyNot = std::string("cannot give the TUN device an IPv6 address: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Best effort: a setting that cannot be opened, as on a kernel without IPv6, is passed over and
// the caller is not told.
void WriteProc(const char* path, const char* value) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!::write(fd, value, std::strlen(value));
    ::close(fd);
}

// Gives the device its IPv4 address and netmask and brings it up. Each step runs only if the one
// before succeeded, so errno still belongs to the first failure when the message is built. A
// failed socket() needs no test of its own, because the ioctl on -1 fails.
bool Configure(const char* name, std::string& whyNot) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // One byte less than the field, so the zero from the initialisation always ends the name.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, kLocalAddress, &address->sin_addr);
    bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    ::inet_pton(AF_INET, kNetmask, &address->sin_addr);
    ok = ok && ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    // The flags share a union with the address in `request`, so they have to be fetched afresh
    // before two bits are added. Otherwise address bytes would be written back as flags.
    ok = ok && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        whyNot = std::string("cannot configure the TUN device: ") + std::strerror(errno);
    ::close(fd);
    return ok;
}

// --- DNS over UDP --------------------------------------------------------------

constexpr std::uint16_t kDnsPort = 53;

// Where a UDP datagram's header starts, or 0 when `request` is no UDP
// datagram to port 53.
std::size_t DnsQueryOffset(const Packet& request, bool v6) {
    // Zero can mean "no query" because an IP header always comes before the UDP header.
    std::size_t udp = 0;
    if (v6) {
        if (request.size() < kIpv6HeaderSize + 8 || request[6] != IPPROTO_UDP)
            return 0;
        udp = kIpv6HeaderSize;
    } else {
        const auto* ip = reinterpret_cast<const iphdr*>(request.data());
        udp = ip->ihl * 4u;
        if (ip->protocol != IPPROTO_UDP || request.size() < udp + 8)
            return 0;
    }
    // Bytes 2 and 3 of the UDP header are the destination port.
    return GetU16(request.data() + udp + 2) == kDnsPort ? udp : 0;
}

// A UDP datagram carrying `payload` back to the sender of `request`, from
// the address and port it was sent to, or from `fromPort` and `fromAddress`.
Packet UdpReplyTo(const Packet& request, bool v6, std::span<const std::uint8_t> payload,
                  std::uint16_t fromPort = kDnsPort, const char* fromAddress = nullptr) {
    // `request` must be a query that DnsQueryOffset recognises; with an offset of 0 there would be
    // no IP header to copy.
    const std::size_t udp = DnsQueryOffset(request, v6);
    // The IP header is taken over from the request and adjusted below; the UDP header is new.
    Packet reply(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(udp));
    reply.resize(udp + 8);
    PutU16(reply.data() + udp, fromPort);
    // The query's source port becomes the destination port, which leads the datagram back to the
    // asking socket.
    PutU16(reply.data() + udp + 2, GetU16(request.data() + udp));
    // The UDP length counts its own eight header bytes, so a 40-byte payload gives 48.
    PutU16(reply.data() + udp + 4, static_cast<std::uint16_t>(8 + payload.size()));
    reply.insert(reply.end(), payload.begin(), payload.end());
    if (v6) {
        // The swap comes first, then the optional foreign source over it, and the checksum last,
        // since it covers both addresses.
        std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
        if (fromAddress)
            ::inet_pton(AF_INET6, fromAddress, reply.data() + 8);
        reply[7] = 64;
        const std::size_t length = reply.size() - kIpv6HeaderSize;
        PutU16(reply.data() + 4, static_cast<std::uint16_t>(length));
        // The checksum over the pseudo-header, required for UDP over IPv6.
        std::vector<std::uint8_t> sum(reply.begin() + 8, reply.begin() + 40);
        const std::uint8_t tail[8] = {0,
                                      0,
                                      static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length),
                                      0,
                                      0,
                                      0,
                                      IPPROTO_UDP};
        sum.insert(sum.end(), tail, tail + 8);
        sum.insert(sum.end(), reply.begin() + kIpv6HeaderSize, reply.end());
        std::uint16_t checksum = Checksum(sum.data(), sum.size());
        // A transmitted zero means "no checksum", which UDP over IPv6 does not permit, so a
        // computed zero is sent as its ones' complement equal 0xFFFF.
        PutU16(reply.data() + udp + 6, checksum == 0 ? 0xFFFF : checksum);
    } else {
        auto* ip = reinterpret_cast<iphdr*>(reply.data());
        std::swap(ip->saddr, ip->daddr);
        if (fromAddress)
            ::inet_pton(AF_INET, fromAddress, &ip->saddr);
        ip->ttl = 64;
        PutU16(reply.data() + udp + 6, 0);  // no checksum, which IPv4 allows
        FinishIp(reply);
    }
    return reply;
}

// A packet and the time it leaves the host, counted by serve() from the query's arrival there,
// that is after the uplink.
struct Timed {
    std::chrono::microseconds after;
    Packet packet;
};

// A port unreachable error about the IPv4 query `request`, as if the query
// had gone to `victim`'s port 53: the quoted header names the victim, and
// the quote ends after the UDP header.
Packet ForgedErrorAbout(const Packet& request, const std::string& victim) {
    Packet quoted = request;
    // ErrorFor takes its source from the quoted destination, so the error also appears to come
    // from the victim itself. The query's own source port stays in the quote.
    auto* ip = reinterpret_cast<iphdr*>(quoted.data());
    ::inet_pton(AF_INET, victim.c_str(), &ip->daddr);
    // The changed destination would leave the quoted header with a wrong checksum.
    FinishIp(quoted);
    return ErrorFor(quoted, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH);
}

// What a host that `behaves` so sends back for the DNS query in `request`,
// its `requestNumber`th.
std::vector<Timed> DnsAnswerFor(const Packet& request, bool v6, const DnsBehaviour& behaves,
                                int requestNumber) {
    const std::size_t udp = DnsQueryOffset(request, v6);
    const std::span<const std::uint8_t> query(request.data() + udp + 8, request.size() - udp - 8);
    // A payload in which no queried name can be found gets no answer at all.
    const auto asked = QueriedName(query);
    if (!asked)
        return {};
    // Brought to lower case with a final dot for the comparison with the queried name:
    // "Example.Test" becomes "example.test.".
    std::string wanted = behaves.name;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (wanted.empty() || wanted.back() != '.')
        wanted += '.';
    const std::string address = *asked + " 60 IN A 192.0.2.53";
    // A signed zone's answer carries the RRSIG of its address: an RSA-2048
    // signature, as many zones still have.
    static const std::string kSignature = [] {
        std::string base64;
        // 86 times four characters make 344, the length of a 256-byte signature in base64.
        for (int i = 0; i < 86; ++i)
            base64 += "AbCd";
        return base64;
    }();
    const std::string signature = *asked + " 60 IN RRSIG A 8 3 60 20300101000000 " +
                                  "20200101000000 12345 dnssec.test. " + kSignature;
    DnsAnswer answer;
    switch (behaves.kind) {
        case DnsBehaviour::Kind::Silent:
            return {};
        case DnsBehaviour::Kind::PortClosed:
            // Port unreachable in either family: type 1 code 4 in ICMPv6, type 3 code 3 in ICMP.
            // It returns here, so forged errors and decoys are not added for a closed port.
            return {{behaves.delay, v6 ? ErrorFor6(request, 1, 4) : ErrorFor(request, 3, 3)}};
        case DnsBehaviour::Kind::Resolve:
            // Two names stand for signed zones, one intact and one broken, and are answered
            // whatever name the script holds.
            if (*asked == "ok.dnssec.test.") {
                answer = DnsAnswer::With(0, {address, signature});
                answer.authenticated = behaves.validates;
            } else if (*asked == "bad.dnssec.test.") {
                constexpr std::uint8_t kCheckingDisabled = 0x10;
                // The flag sits in the fourth byte of the DNS header. A client that sets it asks
                // for the data even if validation fails.
                const bool unchecked = query.size() > 3 && (query[3] & kCheckingDisabled) != 0;
                // A validating resolver reports the broken zone as a server failure (2); one that
                // does not validate, or was told not to, hands the records out.
                answer = behaves.validates && !unchecked ? DnsAnswer::With(2)
                                                         : DnsAnswer::With(0, {address, signature});
            } else {
                // Any name but the scripted one does not exist (3). The Redirect kind below
                // answers every name with the address instead.
                answer = *asked == wanted ? DnsAnswer::With(0, {address}) : DnsAnswer::With(3);
            }
            break;
        case DnsBehaviour::Kind::Redirect:
            answer = DnsAnswer::With(0, {address});
            break;
        case DnsBehaviour::Kind::Refuse:
            answer = DnsAnswer::With(5);  // recursion available all the same
            break;
        case DnsBehaviour::Kind::Fail:
            answer = DnsAnswer::With(2);
            break;
        case DnsBehaviour::Kind::NoAddress:
            answer = DnsAnswer::With(0);
            break;
        case DnsBehaviour::Kind::Truncate:
            answer = DnsAnswer::With(0);
            answer.truncated = true;
            break;
        case DnsBehaviour::Kind::Scripted:
            answer = behaves.scripted;
            if (behaves.otherIdentifier)
                answer.id = static_cast<std::uint16_t>(GetU16(query.data()) + 1);
            break;
    }
    std::vector<Timed> sent;
    // Only a host's first request sets these off, and only over IPv4, the family ForgedErrorAbout
    // can build.
    if (!behaves.forgesErrorsAbout.empty() && !v6 && requestNumber == 0) {
        for (int i = 0; i < 40; ++i) {
            // Forty errors, 2.5 ms apart, from 0.5 ms to 500 + 2500 * 39 = 98000 microseconds
            // after the query, so that some fall while a query to the victim is under way.
            sent.push_back({std::chrono::microseconds(500 + 2500 * i),
                            ForgedErrorAbout(request, behaves.forgesErrorsAbout)});
        }
    }
    if (behaves.decoys) {
        // Half the host's delay puts the decoys ahead of the true answer, so a client that accepts
        // the first datagram it sees picks a wrong one. They differ in turn by identifier,
        // question, source port and source address.
        const auto half = behaves.delay / 2;
        DnsAnswer wrongId = answer;
        wrongId.id = static_cast<std::uint16_t>(GetU16(query.data()) + 1);
        sent.push_back({half, UdpReplyTo(request, v6, DnsReply(query, wrongId))});
        DnsAnswer wrongQuestion = answer;
        wrongQuestion.questionName = "decoy." + wanted;
        sent.push_back({half, UdpReplyTo(request, v6, DnsReply(query, wrongQuestion))});
        sent.push_back({half, UdpReplyTo(request, v6, DnsReply(query, answer), 5353)});
        sent.push_back({half, UdpReplyTo(request, v6, DnsReply(query, answer), kDnsPort,
                                         v6 ? kStrangerAddress6 : kStrangerAddress)});
    }
    // Names other than the scripted one take longer. With a delay of 20 ms and a freshNameDelay of
    // 30 ms the scripted name is answered after 20 ms and another after 50 ms.
    const auto delay =
        behaves.delay + (*asked == wanted ? std::chrono::microseconds{0} : behaves.freshNameDelay);
    sent.push_back({delay, UdpReplyTo(request, v6, DnsReply(query, answer))});
    return sent;
}

// A packet waiting in serve()'s queue for its moment to be written.
struct Pending {
    Clock::time_point due;
    Packet packet;
    int fd;                // the device it goes out on
    bool carried = false;  // it has passed the downlink
    // Used by std::greater to turn the priority queue round, so that the earliest due time is on
    // top. Packets due at the same instant leave in no fixed order.
    bool operator>(const Pending& other) const { return due > other.due; }
};

bool IsTcp(const Packet& packet, bool v6) {
    return v6 ? packet.size() >= kIpv6HeaderSize && packet[6] == IPPROTO_TCP
              : reinterpret_cast<const iphdr*>(packet.data())->protocol == IPPROTO_TCP;
}

// Whether `packet` is a UDP datagram to `port`.
bool IsUdpTo(const Packet& packet, bool v6, int port) {
    if (port < 0)
        return false;
    std::size_t header = kIpv6HeaderSize;
    if (v6) {
        if (packet.size() < kIpv6HeaderSize + 8 || packet[6] != IPPROTO_UDP)
            return false;
    } else {
        const auto* ip = reinterpret_cast<const iphdr*>(packet.data());
        header = static_cast<std::size_t>(ip->ihl) * 4;
        if (ip->protocol != IPPROTO_UDP || packet.size() < header + 8)
            return false;
    }
    return (packet[header + 2] << 8 | packet[header + 3]) == port;
}

// A packet's source address bytes.
std::string SourceOf(const Packet& packet) {
    const bool v6 = (packet[0] >> 4) == 6;
    return v6 ? std::string(packet.begin() + 8, packet.begin() + 24)
              : std::string(packet.begin() + 12, packet.begin() + 16);
}

// Creates the device in the calling thread's network namespace and returns its descriptor, or -1
// with the reason in `whyNot`. The device is not persistent: it disappears when the descriptor is
// closed, so the caller owns both.
int OpenTun(const char* name, std::string& whyNot) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        whyNot = std::string("no /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    // IFF_NO_PI leaves out the four-byte prefix, so what is read and written starts with the IP
    // header. The rest of the code relies on finding the version in the first byte.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        whyNot = std::string("cannot create a TUN device: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Returns null and fills `whyNot` when the device cannot be created or configured. On success the
// descriptor belongs to the new object, whose destructor closes it.
std::unique_ptr<TunResponder> TunResponder::Start(std::string& whyNot) {
    // A new IPv6 address is first checked for duplicates for a second or
    // two and unusable meanwhile; on a device of its own nothing can clash.
    WriteProc("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    WriteProc("/proc/sys/net/ipv6/conf/all/accept_dad", "0");
    // The settings above come first because a new device takes its values from them on creation.
    const int fd = OpenTun(kDeviceName, whyNot);
    if (fd < 0)
        return nullptr;
    if (!Configure(kDeviceName, whyNot) || !Configure6(kDeviceName, whyNot)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TunResponder>(new TunResponder(fd));
}

// The thread starts in the body, once the members are initialised, as serve() uses them at once.
// It inherits the creator's network namespace and scheduling, so PrepareNetwork sets the real-time
// priority before calling Start.
TunResponder::TunResponder(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { serve(); });
}

// Priority 20 is above the 10 that PrepareNetwork gives the process, so a due reply is written
// even while the client is busy. Returns false if the system does not allow it.
bool TunResponder::runBeforeOthers() {
    const sched_param priority{.sched_priority = 20};
    return ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &priority) == 0;
}

// Stops the thread before closing anything it uses. Packets still queued are dropped, and closing
// the descriptors removes the devices.
TunResponder::~TunResponder() {
    stop_ = true;
    // Wakes the thread from ppoll; without it the join would last until the current wait runs out.
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    ::close(fd_);
    if (relayFd_ >= 0)
        ::close(relayFd_);
    if (serverNetwork_ >= 0)
        ::close(serverNetwork_);
}

// Sends a further IPv4 prefix through the device, so that hosts outside the test network can be
// scripted too. The text becomes part of a shell command, hence the narrow set of characters; an
// IPv6 prefix is turned down for its colons.
bool TunResponder::routeInto(const std::string& prefix) {
    if (prefix.find_first_not_of("0123456789./") != std::string::npos)
        return false;
    return std::system(("ip route add " + prefix + " dev " + kDeviceName).c_str()) == 0;
}

// Builds a second namespace in which TCP servers can listen on test addresses, joined to the first
// by a second TUN device whose packets serve() carries across. unshare and setns affect the
// calling thread alone, so the responder thread stays where it is. The new descriptor nevertheless
// works from any thread, because it is bound to its device and not to the reader's namespace.
bool TunResponder::relayTcp(std::string& whyNot) {
    // Keeps the way back; thread-self rather than self, since a thread may be in another namespace
    // than its process.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0 || ::unshare(CLONE_NEWNET) != 0) {
        whyNot = std::string("cannot make the servers' namespace: ") + std::strerror(errno);
        if (home >= 0)
            ::close(home);
        return false;
    }
    // A new namespace has settings of its own, so those made in Start do not reach this far.
    WriteProc("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    WriteProc("/proc/sys/net/ipv6/conf/all/accept_dad", "0");
    const int fd = OpenTun("lumtun1", whyNot);
    // Every test address is local here; only the program's own addresses
    // are reached through the device.
    const bool routed =
        fd >= 0 && std::system(
                       "ip link set lo up && ip link set lumtun1 up && "
                       "ip route add local 198.18.0.0/15 dev lo && "
                       "ip route add 198.18.0.1/32 dev lumtun1 table local && "
                       "ip -6 route add local 2001:db8::/32 dev lo && "
                       "ip -6 route add 2001:db8::1/128 dev lumtun1 table local") == 0;
    // The open descriptor keeps the namespace alive after this thread has left it and lets
    // inServerNetwork return to it.
    serverNetwork_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // The return comes before the results are examined, so that a failed set-up also ends in the
    // old namespace.
    const bool back = ::setns(home, CLONE_NEWNET) == 0;
    ::close(home);
    if (!routed || !back) {
        // OpenTun may already have given a more precise reason.
        if (whyNot.empty())
            whyNot = "cannot route the servers' namespace";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Set last: from here on serve() passes TCP packets on, so routes and device must be ready.
    relayFd_ = fd;
    // The thread may be in a ppoll that does not yet include the new descriptor; this makes it
    // start over with it.
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return true;
}

// Runs `start` at once, on the calling thread, inside the servers' namespace; relayTcp must have
// succeeded before. Sockets opened there stay in that namespace after the return, and threads
// started there inherit it.
void TunResponder::inServerNetwork(const std::function<void()>& start) {
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ::setns(serverNetwork_, CLONE_NEWNET);
    start();
    ::setns(home, CLONE_NEWNET);
    ::close(home);
}

namespace {

// An address's bytes, as a packet holds them.
std::string AddressKey(const std::string& address) {
    std::array<std::uint8_t, 16> parsed{};
    std::string key;
    if (::inet_pton(AF_INET6, address.c_str(), parsed.data()) == 1)
        key.assign(parsed.begin(), parsed.begin() + 16);
    else if (::inet_pton(AF_INET, address.c_str(), parsed.data()) == 1)
        key.assign(parsed.begin(), parsed.begin() + 4);
    return key;
}

}  // namespace

// Replaces the host's earlier script for requests read from now on; replies already queued still
// go out. The count of requests to the host goes on, so firstLate does not apply a second time.
void TunResponder::script(const std::string& address, HostBehaviour behaviour) {
    const std::string key = AddressKey(address);
    std::lock_guard lock(mutex_);
    script_[key] = behaviour;
}

// Kept apart from the echo script, so one host can have both. For relayed TCP the delay given here
// takes precedence.
void TunResponder::scriptDns(const std::string& address, DnsBehaviour behaviour) {
    const std::string key = AddressKey(address);
    std::lock_guard lock(mutex_);
    dnsScript_[key] = std::move(behaviour);
}

// Zero or a negative rate means no limit.
void TunResponder::setUplink(int kbitPerSecond) {
    uplinkKbit_ = kbitPerSecond;
}

// Applies to packets that have not yet passed the downlink, including those already queued; zero
// or less means no limit.
void TunResponder::setDownlink(int kbitPerSecond) {
    downlinkKbit_ = kbitPerSecond;
}

std::chrono::microseconds TunResponder::transmissionTime(std::size_t bytes) const {
    // Read once, so that the test and the division see the same rate even if a test changes it
    // meanwhile.
    const int kbit = uplinkKbit_;
    if (kbit <= 0)
        return {};
    // Bits times 1000 over kbit/s gives microseconds: 1250 bytes at 1000 kbit/s are 10000 bits and
    // take 10000 microseconds. The 64-bit factor keeps the product from overflowing.
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 8 * 1000 / kbit);
}

// Each packet then gets an extra delay drawn evenly from 0 to `max`. Reseeding makes the draws
// repeatable for the same order of packets; a `max` of zero turns jitter off.
void TunResponder::setJitter(std::chrono::microseconds max, unsigned seed) {
    std::lock_guard lock(mutex_);
    jitter_ = max;
    random_.seed(seed);
}

std::vector<TunResponder::Arrival> TunResponder::arrivals() {
    // The log is copied under the lock, because the responder thread may be appending to it.
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::vector<TunResponder::Segment> TunResponder::segments() {
    std::lock_guard lock(mutex_);
    return segments_;
}

// Logs a relayed TCP segment if it carries data; bare handshakes and acknowledgements are left
// out. It takes the mutex itself, so serve() calls it without holding the lock.
void TunResponder::recordSegment(const Packet& packet, bool fromClient) {
    const bool v6 = (packet[0] >> 4) == 6;
    // The IPv4 header length is the low nibble in units of four bytes; the TCP data offset below
    // is a high nibble in the same unit.
    const std::size_t ip = v6 ? kIpv6HeaderSize : std::size_t{4} * (packet[0] & 0x0F);
    if (packet.size() < ip + 20)
        return;
    const std::size_t tcp = std::size_t{4} * (packet[ip + 12] >> 4);
    if (packet.size() <= ip + tcp)
        return;
    Segment segment;
    // The server is the destination of a client's segment and the source of its own: offsets 24
    // and 8 in IPv6, 16 and 12 in IPv4.
    const std::size_t address = v6 ? (fromClient ? 24 : 8) : (fromClient ? 16 : 12);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, packet.data() + address, text, sizeof text);
    segment.server = text;
    const std::uint16_t source = static_cast<std::uint16_t>(packet[ip] << 8 | packet[ip + 1]);
    const std::uint16_t destination =
        static_cast<std::uint16_t>(packet[ip + 2] << 8 | packet[ip + 3]);
    segment.clientPort = fromClient ? source : destination;
    segment.serverPort = fromClient ? destination : source;
    segment.fromClient = fromClient;
    // Payload only: a 569-byte packet with a 20-byte IP and a 32-byte TCP header counts as 517.
    segment.bytes = packet.size() - ip - tcp;
    segment.firstByte = packet[ip + tcp];
    // For a client's segment the moment it was read, before the uplink; for a server's, just after
    // it was written to the program.
    segment.at = Clock::now();
    std::lock_guard lock(mutex_);
    segments_.push_back(std::move(segment));
}

// Empties the logs but leaves the scripts and the request counts per host, so the next request
// does not count as a first one again.
void TunResponder::clearArrivals() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
    writeLateness_.clear();
    segments_.clear();
}

// How long after its due time each packet was written, by which a test can tell a busy machine
// from a slow client. Waiting for the downlink is not part of it, as that moves the due time
// itself.
std::vector<std::chrono::microseconds> TunResponder::writeLateness() {
    std::lock_guard lock(mutex_);
    return writeLateness_;
}

void TunResponder::serve() {
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    Clock::time_point uplinkFree, downlinkFree;
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        const auto now = Clock::now();
        while (!pending.empty() && pending.top().due <= now) {
            // Behind a slow downlink a packet to the program waits for the
            // ones before it, then takes its own transmission time.
            if (const int kbit = downlinkKbit_;
                kbit > 0 && pending.top().fd == fd_ && !pending.top().carried) {
                Pending carried = pending.top();
                pending.pop();
                const auto onLink = std::max(carried.due, downlinkFree);
                downlinkFree = onLink + std::chrono::microseconds(
                                            static_cast<std::int64_t>(carried.packet.size()) * 8 *
                                            1000 / kbit);
                carried.due = downlinkFree;
                carried.carried = true;
                pending.push(std::move(carried));
                continue;
            }
            const Packet& packet = pending.top().packet;
            (void)!::write(pending.top().fd, packet.data(), packet.size());
            if (pending.top().fd == fd_ && IsTcp(packet, (packet[0] >> 4) == 6))
                recordSegment(packet, false);
            const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                Clock::now() - pending.top().due);
            pending.pop();
            std::lock_guard lock(mutex_);
            writeLateness_.push_back(late);
        }
        timespec wait{1, 0};
        if (!pending.empty()) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(pending.top().due - now)
                    .count();
            wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        const int relay = relayFd_;
        pollfd fds[3] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {relay, POLLIN, 0}};
        if (::ppoll(fds, relay >= 0 ? 3 : 2, &wait, nullptr) <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (relay >= 0 && (fds[2].revents & POLLIN)) {
            // From a server: back to the program after its host's delay.
            const ssize_t got = ::read(relay, buffer.data(), buffer.size());
            if (got >= static_cast<ssize_t>(sizeof(iphdr))) {
                const Packet packet(buffer.begin(), buffer.begin() + got);
                std::optional<std::chrono::microseconds> delay;
                std::chrono::microseconds late{0};
                {
                    std::lock_guard lock(mutex_);
                    const std::string source = SourceOf(packet);
                    if (const auto it = dnsScript_.find(source); it != dnsScript_.end())
                        delay = it->second.delay;
                    else if (const auto echo = script_.find(source);
                             echo != script_.end() &&
                             echo->second.kind == HostBehaviour::Kind::Answer)
                        delay = echo->second.delay;
                    if (delay && jitter_.count() > 0)
                        late =
                            std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(
                                0, jitter_.count())(random_));
                }
                if (delay)
                    pending.push({Clock::now() + *delay + late, packet, fd_});
            }
        }
        if (!(fds[0].revents & POLLIN))
            continue;

        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < static_cast<ssize_t>(sizeof(iphdr) + 8))
            continue;
        const Packet request(buffer.begin(), buffer.begin() + n);
        const bool v6 = (request[0] >> 4) == 6;
        if (relay >= 0 && IsUdpTo(request, v6, relayUdpPort_)) {
            const auto onLink = std::max(Clock::now(), uplinkFree);
            uplinkFree = onLink + transmissionTime(request.size());
            pending.push({uplinkFree, request, relay});
            continue;
        }
        if (relay >= 0 && IsTcp(request, v6)) {
            recordSegment(request, true);
            // To a server: after the uplink, as any request.
            const auto onLink = std::max(Clock::now(), uplinkFree);
            uplinkFree = onLink + transmissionTime(request.size());
            pending.push({uplinkFree, request, relay});
            continue;
        }
        // Echo requests of either family; the destination's address bytes
        // find the host's script.
        const bool dns = DnsQueryOffset(request, v6) != 0;
        std::string destination;
        if (v6) {
            if (!dns && (request.size() < kIpv6HeaderSize + 8 || request[6] != IPPROTO_ICMPV6 ||
                         request[kIpv6HeaderSize] != 128)) {
                continue;
            }
            destination.assign(request.begin() + 24, request.begin() + 40);
        } else {
            const auto* ip = reinterpret_cast<const iphdr*>(request.data());
            const std::size_t icmp = ip->ihl * 4u;
            if (ip->version != 4 ||
                (!dns && (ip->protocol != IPPROTO_ICMP || request.size() < icmp + 8 ||
                          request[icmp] != ICMP_ECHO))) {
                continue;
            }
            destination.assign(request.begin() + 16, request.begin() + 20);
        }
        // Behind a slow uplink a request first waits for the ones before it,
        // then takes its own transmission time.
        const auto read = Clock::now();
        const auto onLink = std::max(read, uplinkFree);
        const auto arrived = onLink + transmissionTime(request.size());
        uplinkFree = arrived;
        HostBehaviour behaviour = HostBehaviour::Silent();
        DnsBehaviour dnsBehaviour;
        std::chrono::microseconds late{0};
        int requestNumber = 0;  // of this destination, from 0
        {
            std::lock_guard lock(mutex_);
            if (const auto it = script_.find(destination); it != script_.end())
                behaviour = it->second;
            if (const auto it = dnsScript_.find(destination); it != dnsScript_.end())
                dnsBehaviour = it->second;
            requestNumber = requestsTo_[destination]++;
            if (jitter_.count() > 0) {
                late = std::chrono::microseconds(
                    std::uniform_int_distribution<std::int64_t>(0, jitter_.count())(random_));
            }
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(v6 ? AF_INET6 : AF_INET, destination.data(), text, sizeof text);
            arrivals_.push_back(
                {text, arrived,
                 std::chrono::duration_cast<std::chrono::microseconds>(onLink - read), late});
        }
        if (dns) {
            for (Timed& answer : DnsAnswerFor(request, v6, dnsBehaviour, requestNumber))
                pending.push({arrived + answer.after + late, std::move(answer.packet), fd_});
            continue;
        }
        switch (behaviour.kind) {
            case HostBehaviour::Kind::Silent:
                break;
            case HostBehaviour::Kind::Unreachable:
                pending.push({arrived + behaviour.delay,
                              v6 ? UnreachableFor6(request) : UnreachableFor(request), fd_});
                break;
            case HostBehaviour::Kind::Answer:
                if (requestNumber % behaviour.answerEvery != 0)
                    break;
                if (requestNumber == 0)
                    late += behaviour.firstLate;
                if (behaviour.decoys) {
                    for (auto& decoy : v6 ? DecoysFor6(request) : DecoysFor(request))
                        pending.push({arrived + behaviour.delay / 2, decoy, fd_});
                }
                if (behaviour.notices) {
                    for (auto& notice : v6 ? NoticesFor6(request) : NoticesFor(request))
                        pending.push({arrived + behaviour.delay / 2, notice, fd_});
                }
                pending.push({arrived + behaviour.delay + late,
                              v6 ? ReplyTo6(request) : ReplyTo(request), fd_});
                break;
        }
    }
}

}  // namespace testing_support
