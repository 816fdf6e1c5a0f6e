#include "TunResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>
#include <vector>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;

constexpr const char* kDeviceName = "lumtun0";
constexpr const char* kLocalAddress = "198.18.0.1";
constexpr const char* kNetmask = "255.254.0.0";
constexpr const char* kStrangerAddress = "198.18.254.254";

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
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

void FinishIp(Packet& packet) {
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ip->check = 0;
    ip->check = htons(Checksum(packet.data(), ip->ihl * 4u));
}

void FinishIcmp(Packet& packet, std::size_t icmpOffset) {
    PutU16(packet.data() + icmpOffset + 2, 0);
    PutU16(packet.data() + icmpOffset + 2,
           Checksum(packet.data() + icmpOffset, packet.size() - icmpOffset));
}

// The echo reply to `request`, from the address it was sent to.
Packet ReplyTo(const Packet& request) {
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

Packet UnreachableFor(const Packet& request) {
    const auto* requestIp = reinterpret_cast<const iphdr*>(request.data());
    const std::size_t quoted = requestIp->ihl * 4u + 8;
    Packet error(20 + 8 + quoted, 0);
    auto* ip = reinterpret_cast<iphdr*>(error.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_ICMP;
    ip->saddr = requestIp->daddr;
    ip->daddr = requestIp->saddr;
    error[20] = ICMP_DEST_UNREACH;
    error[21] = ICMP_HOST_UNREACH;
    std::memcpy(error.data() + 28, request.data(), quoted);
    FinishIcmp(error, 20);
    FinishIp(error);
    return error;
}

std::vector<Packet> DecoysFor(const Packet& request) {
    const std::size_t icmp = reinterpret_cast<const iphdr*>(request.data())->ihl * 4u;
    std::vector<Packet> decoys;
    Packet wrongSequence = ReplyTo(request);
    PutU16(wrongSequence.data() + icmp + 6,
           static_cast<std::uint16_t>(GetU16(wrongSequence.data() + icmp + 6) + 1));
    FinishIcmp(wrongSequence, icmp);
    decoys.push_back(wrongSequence);
    Packet wrongIdentifier = ReplyTo(request);
    PutU16(wrongIdentifier.data() + icmp + 4,
           static_cast<std::uint16_t>(GetU16(wrongIdentifier.data() + icmp + 4) + 1));
    FinishIcmp(wrongIdentifier, icmp);
    decoys.push_back(wrongIdentifier);
    if (request.size() > icmp + 8) {
        Packet wrongPayload = ReplyTo(request);
        wrongPayload.back() ^= 0xFF;
        FinishIcmp(wrongPayload, icmp);
        decoys.push_back(wrongPayload);
    }
    Packet stranger = ReplyTo(request);
    ::inet_pton(AF_INET, kStrangerAddress, &reinterpret_cast<iphdr*>(stranger.data())->saddr);
    FinishIp(stranger);
    decoys.push_back(stranger);
    return decoys;
}

bool Configure(const char* name, std::string& whyNot) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, kLocalAddress, &address->sin_addr);
    bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    ::inet_pton(AF_INET, kNetmask, &address->sin_addr);
    ok = ok && ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    ok = ok && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        whyNot = std::string("cannot configure the TUN device: ") + std::strerror(errno);
    ::close(fd);
    return ok;
}

struct Pending {
    Clock::time_point due;
    Packet packet;
    bool operator>(const Pending& other) const { return due > other.due; }
};

}  // namespace

std::unique_ptr<TunResponder> TunResponder::Start(std::string& whyNot) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        whyNot = std::string("no /dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        whyNot = std::string("cannot create a TUN device: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!Configure(kDeviceName, whyNot)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TunResponder>(new TunResponder(fd));
}

TunResponder::TunResponder(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { serve(); });
}

TunResponder::~TunResponder() {
    stop_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    ::close(fd_);
}

void TunResponder::script(const std::string& address, HostBehaviour behaviour) {
    in_addr parsed{};
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    std::lock_guard lock(mutex_);
    script_[parsed.s_addr] = behaviour;
}

void TunResponder::setUplink(int kbitPerSecond) {
    uplinkKbit_ = kbitPerSecond;
}

std::chrono::microseconds TunResponder::transmissionTime(std::size_t bytes) const {
    const int kbit = uplinkKbit_;
    if (kbit <= 0)
        return {};
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 8 * 1000 / kbit);
}

std::vector<TunResponder::Arrival> TunResponder::arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

void TunResponder::serve() {
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    Clock::time_point uplinkFree;
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        const auto now = Clock::now();
        while (!pending.empty() && pending.top().due <= now) {
            const Packet& packet = pending.top().packet;
            (void)!::write(fd_, packet.data(), packet.size());
            pending.pop();
        }
        timespec wait{1, 0};
        if (!pending.empty()) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(pending.top().due - now)
                    .count();
            wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::ppoll(fds, 2, &wait, nullptr) <= 0 || !(fds[0].revents & POLLIN))
            continue;

        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < static_cast<ssize_t>(sizeof(iphdr) + 8))
            continue;
        const Packet request(buffer.begin(), buffer.begin() + n);
        const auto* ip = reinterpret_cast<const iphdr*>(request.data());
        const std::size_t icmp = ip->ihl * 4u;
        if (ip->version != 4 || ip->protocol != IPPROTO_ICMP || request.size() < icmp + 8 ||
            request[icmp] != ICMP_ECHO) {
            continue;
        }
        // Behind a slow uplink a request first waits for the ones before it,
        // then takes its own transmission time.
        const auto read = Clock::now();
        const auto onLink = std::max(read, uplinkFree);
        const auto arrived = onLink + transmissionTime(request.size());
        uplinkFree = arrived;
        HostBehaviour behaviour = HostBehaviour::Silent();
        {
            std::lock_guard lock(mutex_);
            if (const auto it = script_.find(ip->daddr); it != script_.end())
                behaviour = it->second;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &ip->daddr, text, sizeof text);
            arrivals_.push_back(
                {text, arrived,
                 std::chrono::duration_cast<std::chrono::microseconds>(onLink - read)});
        }
        switch (behaviour.kind) {
            case HostBehaviour::Kind::Silent:
                break;
            case HostBehaviour::Kind::Unreachable:
                pending.push({arrived, UnreachableFor(request)});
                break;
            case HostBehaviour::Kind::Answer:
                if (behaviour.decoys) {
                    for (auto& decoy : DecoysFor(request))
                        pending.push({arrived + behaviour.delay / 2, decoy});
                }
                pending.push({arrived + behaviour.delay, ReplyTo(request)});
                break;
        }
    }
}

}  // namespace testing_support
