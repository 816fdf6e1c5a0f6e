#pragma once

// What the ICMP errors the kernel queues for a socket mean for the request
// they are about. An echo, a UDP query and a TCP connection all meet them.

#include <optional>

#include "Reply.h"

namespace net {

// What an ICMP error of `type` says about the request it quotes. Nothing for the
// messages that are no verdict, after which the reply may still come, as ping
// treats them: Redirect and Source Quench (ICMP), Redirect and Packet Too Big
// (ICMPv6; our requests are smaller than any IPv6 link's MTU).
std::optional<ReplyKind> IcmpErrorVerdict(int family, int type);

// Whether an ICMP error of `type` and `code` says the port is closed (the
// host itself answered that nothing listens there).
bool IsPortUnreachable(int family, int type, int code);

}  // namespace net
