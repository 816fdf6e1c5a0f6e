/*
 * Sorts ICMP errors by type and code, choosing the numbering by family first, since type 3 is
 * destination unreachable in ICMPv4 but time exceeded in ICMPv6; any family but AF_INET6 is read
 * as ICMPv4.
 */
#include "IcmpErrors.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

namespace net {

std::optional<ReplyKind> IcmpErrorVerdict(int family, int type) {
    if (family == AF_INET6) {
        switch (type) {
            case ICMP6_DST_UNREACH:
                return ReplyKind::Unreachable;
            case ICMP6_TIME_EXCEEDED:
                return ReplyKind::TimeExceeded;
            case ICMP6_PACKET_TOO_BIG:
            case ND_REDIRECT:
                return std::nullopt;
            default:
                return ReplyKind::OtherError;
        }
    }
    switch (type) {
        case ICMP_DEST_UNREACH:
            return ReplyKind::Unreachable;
        case ICMP_TIME_EXCEEDED:
            return ReplyKind::TimeExceeded;
        case ICMP_REDIRECT:
        case ICMP_SOURCE_QUENCH:
            return std::nullopt;
        default:
            return ReplyKind::OtherError;
    }
}

bool IsPortUnreachable(int family, int type, int code) {
    // A code counts only together with its type, as each type numbers its codes anew; port
    // unreachable is 3 in ICMPv4 but 4 in ICMPv6.
    if (family == AF_INET6)
        return type == ICMP6_DST_UNREACH && code == ICMP6_DST_UNREACH_NOPORT;
    return type == ICMP_DEST_UNREACH && code == ICMP_PORT_UNREACH;
}

}  // namespace net
