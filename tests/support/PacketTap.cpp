/*
 * Watches a network device and reports the ICMP and ICMPv6 echo requests leaving it, each with its
 * destination and the kernel's time stamp. Open binds a non-blocking packet socket to the device;
 * packets then queue in the kernel until take drains them, so each call returns what has gathered
 * since the one before.
 */
#include "PacketTap.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace testing_support {

std::unique_ptr<PacketTap> PacketTap::Open(const std::string& device, std::string& whyNot) {
    // SOCK_DGRAM strips the link-layer header, so a received packet begins with its IP header.
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        whyNot = std::string("no packet socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
    const int on = 1;
    // Index 0 means there is no such device, and binding to it would match every interface.
    if (where.sll_ifindex == 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        // The text is built before close, which could overwrite errno.
        whyNot = "cannot tap " + device + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PacketTap>(new PacketTap(fd));
}

PacketTap::~PacketTap() {
    ::close(fd_);
}

std::vector<PacketTap::Request> PacketTap::take() {
    std::vector<Request> requests;
    std::array<unsigned char, 2048> packet{};
    alignas(cmsghdr) std::array<char, 256> control{};
    // Built afresh each round, since recvmsg overwrites the name and control lengths. The loop
    // ends when the queue is empty or another error occurs; only an interrupted call is retried.
    for (;;) {
        sockaddr_ll from{};
        iovec part{packet.data(), packet.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t size = ::recvmsg(fd_, &message, 0);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return requests;
        }
        // Loopback shows a packet twice, once going out and once coming in; counting only the
        // outgoing one avoids duplicates.
        if (from.sll_pkttype != PACKET_OUTGOING || size < 1)
            continue;
        timespec stamp{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        }
        const int version = packet[0] >> 4;
        char text[INET6_ADDRSTRLEN] = {};
        // 28 bytes are the smallest IPv4 header, 20, plus the 8 of an ICMP header. A first byte of
        // 0x45 gives version 4 and 5 * 4 = 20, so the ICMP type is at packet[20]; options move it
        // further back. Type 8 is an echo request, and the destination starts at byte 16.
        if (version == 4 && size >= 28) {
            const std::size_t header = (packet[0] & 0x0f) * 4u;
            if (packet[9] != IPPROTO_ICMP || static_cast<std::size_t>(size) <= header ||
                packet[header] != 8)
                continue;
            ::inet_ntop(AF_INET, &packet[16], text, sizeof text);
        } else if (version == 6 && size >= 48) {
            // The IPv6 header has a fixed 40 bytes, so the type is at byte 40, where 128 is an
            // echo request. Byte 6 names the next header, so a packet with extension headers
            // before ICMPv6 is passed over.
            if (packet[6] != IPPROTO_ICMPV6 || packet[40] != 128)
                continue;
            ::inet_ntop(AF_INET6, &packet[24], text, sizeof text);
        } else {
            continue;
        }
        requests.push_back(
            {text, std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)});
    }
}

}  // namespace testing_support
