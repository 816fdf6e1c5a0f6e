#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DnsWire.h"

namespace testing_support {

// How a scripted host in the test network answers an echo request.
struct HostBehaviour {
    enum class Kind {
        Answer,       // an echo reply after `delay`
        Silent,       // nothing
        Unreachable,  // an ICMP destination-unreachable error after `delay`
    };
    Kind kind = Kind::Answer;
    std::chrono::microseconds delay{0};
    // Before the real reply, at half the delay: echo replies with a wrong
    // sequence, a wrong identifier, a wrong payload, and one from another address.
    bool decoys = false;
    // Before the real reply, at half the delay: ICMP messages about the
    // request that are no verdict on it, a Redirect and a Source Quench for
    // IPv4, a Packet Too Big for IPv6, as routers on the way send them.
    bool notices = false;
    // Answers only every n-th request, starting with the first: 2 drops
    // every other one, as a lossy radio link might.
    int answerEvery = 1;
    // The reply to the first request comes this much later than the others,
    // as after a burst of jitter.
    std::chrono::microseconds firstLate{0};

    static HostBehaviour Answer(std::chrono::microseconds delay, bool decoys = false) {
        return {Kind::Answer, delay, decoys, false};
    }
    static HostBehaviour AnswerAfterNotices(std::chrono::microseconds delay) {
        return {Kind::Answer, delay, false, true};
    }
    static HostBehaviour AnswerEveryOther(std::chrono::microseconds delay) {
        HostBehaviour behaviour = Answer(delay);
        behaviour.answerEvery = 2;
        return behaviour;
    }
    static HostBehaviour AnswerFirstLate(std::chrono::microseconds delay,
                                         std::chrono::microseconds firstLate) {
        HostBehaviour behaviour = Answer(delay);
        behaviour.firstLate = firstLate;
        return behaviour;
    }
    static HostBehaviour Silent() { return {Kind::Silent, {}, false, false}; }
    static HostBehaviour Unreachable(std::chrono::microseconds delay = {}) {
        return {Kind::Unreachable, delay, false, false};
    }
};

// How a scripted host in the test network answers a DNS query on UDP port 53.
struct DnsBehaviour {
    enum class Kind {
        Resolve,     // an address for `name`, NXDOMAIN for any other
        Redirect,    // an address for every name, also names that cannot exist
        Refuse,      // REFUSED, with the recursion-available flag set all the same
        Fail,        // SERVFAIL
        NoAddress,   // NOERROR without an answer
        Silent,      // nothing
        PortClosed,  // an ICMP port unreachable error
        Truncate,    // NOERROR with TC set and no answer: ask again over TCP
        Scripted,    // `scripted`, whatever the query asks
    };
    Kind kind = Kind::Silent;
    std::chrono::microseconds delay{0};
    // The one name a resolving host knows, as a query asks for it.
    std::string name = "example.org";
    // Before the real reply, at half the delay: replies with a wrong
    // identifier, a wrong question, from a wrong source port and from
    // another address.
    bool decoys = false;
    // After its first query, every 2.5 ms for 100 ms: ICMP port unreachable
    // errors that name this other IPv4 host's port 53 instead of its own,
    // quoting only the UDP header of the query it got (so no identifier),
    // as a listed server that wants another judged closed might send them.
    std::string forgesErrorsAbout;
    // How much longer a resolving host takes for any other name than `name`:
    // one it must look up, as a resolver does for a name not in its cache.
    std::chrono::microseconds freshNameDelay{0};
    // A resolving host's DNSSEC for the test pair ok.dnssec.test (signed)
    // and bad.dnssec.test (a broken signature): a validator answers the
    // first with AD and refuses the second with SERVFAIL unless the query
    // sets CD; any other host answers both, without AD. An answer for
    // either name carries its RRSIG, as a signed zone's does: a reply some
    // five times the size of a plain one.
    bool validates = false;
    // For Scripted: the reply to every query, with the query's identifier
    // or, with `otherIdentifier`, with the next one.
    DnsAnswer scripted;
    bool otherIdentifier = false;

    static DnsBehaviour Of(Kind kind, std::chrono::microseconds delay = {},
                           std::string name = "example.org") {
        DnsBehaviour behaviour;
        behaviour.kind = kind;
        behaviour.delay = delay;
        behaviour.name = std::move(name);
        return behaviour;
    }
};

// A test network behind a TUN device: 198.18.0.0/15 (the benchmarking range)
// and 2001:db8::/32 (the IPv6 documentation prefix) are routed into it, and a thread answers echo
// requests to each scripted address as its script says. Call Start only inside a private network
// namespace of the calling process (EnterPrivateNetwork), so that nothing
// leaves it.
class TunResponder {
public:
    // The responder, or nothing with `whyNot` set (for instance no /dev/net/tun).
    static std::unique_ptr<TunResponder> Start(std::string& whyNot);
    ~TunResponder();

    // Passes TCP on to real servers: a second TUN device in a network
    // namespace of its own, where every address of the test network is
    // local, so that one server listening on any address answers for every
    // host. What a server sends back reaches the program after its host's
    // delay (the DNS script's, else the echo script's) and the jitter, so
    // that every round trip of a connection (connect, handshake, query) takes
    // that long; packets from an unscripted host are lost. False with
    // `whyNot` when the namespace or device cannot be made.
    bool relayTcp(std::string& whyNot);
    // Passes UDP to `port` on to the real servers as well (DNSCrypt's
    // datagrams); call after relayTcp.
    void relayUdpTo(std::uint16_t port) { relayUdpPort_ = port; }
    // Runs `start` in the servers' namespace (to start servers there).
    void inServerNetwork(const std::function<void()>& start);

    // Routes `prefix` (IPv4, "192.0.2.1/32") into the test network too, so
    // that its scripted hosts answer there; false when the route cannot be set.
    bool routeInto(const std::string& prefix);

    void script(const std::string& address, HostBehaviour behaviour);
    // How `address` answers DNS queries; unscripted hosts stay silent.
    void scriptDns(const std::string& address, DnsBehaviour behaviour);

    // Lets every request reach the hosts only after an uplink of this many
    // kilobits per second would have carried it, one packet after another,
    // like a modem's queue; 0 for no limit.
    void setUplink(int kbitPerSecond);
    // Lets every packet back to the program reach it only after a downlink
    // of this many kilobits per second would have carried it, one after
    // another; 0 for no limit.
    void setDownlink(int kbitPerSecond);
    // The time one request of `bytes` takes on the uplink.
    std::chrono::microseconds transmissionTime(std::size_t bytes) const;
    // Delays every reply by a further uniform 0..`max`, drawn anew for each
    // packet from a generator seeded with `seed`, as Wi-Fi and mobile links
    // do; 0 for none.
    void setJitter(std::chrono::microseconds max, unsigned seed = 1);

    // One echo request or DNS query as it reached its host.
    struct Arrival {
        std::string address;
        std::chrono::steady_clock::time_point at;
        // How long it waited behind earlier requests for the uplink.
        std::chrono::microseconds queued{0};
        // The jitter its reply got on top of the host's delay.
        std::chrono::microseconds late{0};
    };
    // Every echo request so far, in the order they reached their hosts.
    std::vector<Arrival> arrivals();
    void clearArrivals();

    // A TCP segment with data that the delay line passed, as the program's
    // side of the test network saw it: one of the program's leaving (`at`:
    // when it came out of the device) or a server's reaching the program
    // (`at`: when it went into the device).
    struct Segment {
        std::string server;  // the server's address, as text
        std::uint16_t clientPort = 0;
        std::uint16_t serverPort = 0;
        bool fromClient = false;
        std::size_t bytes = 0;  // of data
        int firstByte = -1;     // a TLS record's content type, where one begins
        std::chrono::steady_clock::time_point at;
    };
    // The segments with data since the last clearArrivals.
    std::vector<Segment> segments();

    // How late the responder's own thread wrote each packet it held back
    // (a reply, or a segment the delay line passed on) after the moment its
    // delay ended, since the last clearArrivals: the test network's share
    // of a measured time's error.
    std::vector<std::chrono::microseconds> writeLateness();

    // Lets the delay line's thread run before the program's own threads
    // (real-time scheduling), as another machine's network would; false
    // where this process may not.
    bool runBeforeOthers();

private:
    explicit TunResponder(int fd);
    void serve();

    int fd_;
    int wakeFd_;
    std::atomic<int> relayFd_{-1};       // the servers' TUN device
    std::atomic<int> relayUdpPort_{-1};  // UDP to this port goes there too
    int serverNetwork_ = -1;             // the servers' namespace
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, HostBehaviour> script_;    // by the address's bytes
    std::map<std::string, DnsBehaviour> dnsScript_;  // by the address's bytes
    std::map<std::string, int> requestsTo_;          // by the address's bytes, guarded by mutex_
    std::atomic<int> uplinkKbit_{0};
    std::atomic<int> downlinkKbit_{0};
    std::chrono::microseconds jitter_{0};  // guarded by mutex_
    std::mt19937 random_;                  // guarded by mutex_
    std::vector<Arrival> arrivals_;
    std::vector<std::chrono::microseconds> writeLateness_;  // guarded by mutex_
    std::vector<Segment> segments_;                         // guarded by mutex_
    void recordSegment(const std::vector<std::uint8_t>& packet, bool fromClient);
    std::thread thread_;
};

}  // namespace testing_support
