#include "TestNetwork.h"

#include <linux/capability.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <regex>

#include "ChildProcess.h"
#include "base/DatagramSocket.h"
#include "engine/RequestClient.h"
#include "icmp/IcmpEchoClient.h"

namespace testing_support {

std::string Name(SocketKind kind) {
    return kind == SocketKind::Raw ? "RawSocket" : "PingSocket";
}

void PrintTo(SocketKind kind, std::ostream* os) {
    *os << Name(kind);
}

std::string PrepareNetwork(SocketKind kind, TestNetworkSetUp& setUp) {
    if (auto reason = EnterPrivateNetwork(); !reason.empty())
        return reason;
    net::KeepReceiveTimestampsOn();
    // Timing checks of a few milliseconds must not depend on how busy the
    // machine is: the client and the responder thread, which inherits it,
    // run with real-time priority.
    sched_param realTime{};
    realTime.sched_priority = 10;
    ::sched_setscheduler(0, SCHED_FIFO, &realTime);
    std::string whyNot;
    setUp.responder = TunResponder::Start(whyNot);
    if (!setUp.responder)
        return "skip: " + whyNot;
    setUp.tap = PacketTap::Open("lumtun0", whyNot);
    if (!setUp.tap)
        return "skip: " + whyNot;
    const bool ping = kind == SocketKind::Ping;
    if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", ping ? "0 2147483647" : "1 0"))
        return "skip: cannot set ping_group_range";
    if (ping) {
        DropCapabilitiesForGood({CAP_NET_RAW});
    }
    // The first packet through a new device and a just-started responder
    // thread can be late by milliseconds on a busy machine; measure after it.
    setUp.responder->script("198.18.0.99", HostBehaviour::Answer(std::chrono::microseconds(0)));
    auto warmUp = net::CreateIcmpEchoClient();
    warmUp->setReceiveTimeout(1000);
    warmUp->ask("198.18.0.99");
    return "";
}

int TimeOf(const std::string& line, const std::string& entry) {
    // With several rounds the median is followed by the spread and the loss.
    static const std::regex answered(R"(^(.*?): (\d+)ms(?: \(.*\)|, aber .*)?$)");
    std::smatch match;
    if (!std::regex_match(line, match, answered) || match[1] != entry)
        return -1;
    return std::stoi(match[2]);
}

std::optional<TunResponder::Arrival> FirstArrival(
    const std::vector<TunResponder::Arrival>& arrivals, const std::string& address) {
    const auto it = std::find_if(arrivals.begin(), arrivals.end(),
                                 [&](const auto& a) { return a.address == address; });
    return it == arrivals.end() ? std::nullopt : std::optional(*it);
}

std::string ListOf(const std::vector<std::string>& entries) {
    std::string list;
    for (const auto& entry : entries)
        list += entry + "\r\n";
    return list;
}

std::string CheckTime(const RecordingView& view, std::size_t i, const std::string& entry,
                      int delayMs, int slackMs) {
    const std::string& line = view.lines.at(i);
    const int t = TimeOf(line, entry);
    if (t < delayMs || t > delayMs + slackMs)
        return "[" + line + "] expected " + std::to_string(delayMs) + "ms; ";
    return "";
}

}  // namespace testing_support
