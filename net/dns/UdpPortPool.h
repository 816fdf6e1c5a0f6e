#pragma once

// The UDP sockets of one address family for DNS queries, each on a port the
// kernel picked at random, and each lent to one query in flight at a time
// (RFC 5452). A reply or an ICMP error then names its query by the socket it
// arrives on: an error that quotes only the UDP header (IPv4's port
// unreachable) still names exactly one query, and a forged reply has to guess
// the port as well as the identifier.
//
// A socket serves a few queries and is then closed, so that ports keep
// changing; one that was sent an error about no query of its own is closed
// as soon as it is free, since whoever sent it knows its port. All sockets
// sit in one epoll set, so the engine waits on one descriptor and reads only
// the sockets that have something.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "UdpSocket.h"

namespace net {

class UdpPortPool {
public:
    // The query a socket is lent to: its key in the in-flight table and the
    // engine's serial of that use of the key.
    struct Holder {
        std::uint16_t key = 0;
        std::uint32_t serial = 0;
    };

    explicit UdpPortPool(int family = AF_INET);
    ~UdpPortPool();
    UdpPortPool(const UdpPortPool&) = delete;
    UdpPortPool& operator=(const UdpPortPool&) = delete;

    // Whether this family has UDP sockets at all (a host without IPv6 has
    // none), and why not.
    bool isOpen() const { return epoll_ >= 0 && !slots_.empty(); }
    const std::string& openError() const { return openError_; }
    int family() const { return family_; }
    // The descriptor to poll: readable when any socket has a datagram or error.
    int fd() const { return epoll_; }

    // Lends a free socket, picked at random, to `holder`; nothing when no
    // socket can be opened now (`error` holds the errno).
    std::optional<int> lease(Holder holder, int& error);
    // The query of socket `slot` has ended.
    void release(int slot);
    // Socket `slot` was sent an error about no query of its own: its port
    // is known, so it is closed once it is free.
    void taint(int slot);

    UdpSocket& socket(int slot) { return *slots_[static_cast<std::size_t>(slot)].socket; }
    std::optional<Holder> holderOf(int slot) const {
        return slots_[static_cast<std::size_t>(slot)].holder;
    }

    // Calls `visit(slot, socket)` for each socket with something to read.
    template <typename Visit>
    void eachReady(const Visit& visit) {
        for (int batch = 0; batch < kMaxBatches; ++batch) {
            const int ready = waitReady();
            for (int i = 0; i < ready; ++i) {
                const int slot = readySlots_[static_cast<std::size_t>(i)];
                if (slots_[static_cast<std::size_t>(slot)].socket)
                    visit(slot, *slots_[static_cast<std::size_t>(slot)].socket);
            }
            if (ready < kBatch)
                break;
        }
        closeSpent();
    }

private:
    static constexpr int kBatch = 64;
    static constexpr int kMaxBatches = 64;

    struct Slot {
        std::unique_ptr<UdpSocket> socket;
        std::optional<Holder> holder;
        int uses = 0;
        bool tainted = false;
    };

    // Opens a socket into a new or emptied slot; its slot, or nothing.
    std::optional<int> open(int& error);
    // Closes the sockets that are done. Never while a socket is being read:
    // a reply read from it may end its query and spend it.
    void closeSpent();
    // Fills readySlots_ with the slots epoll finds ready; how many.
    int waitReady();

    int family_;
    int epoll_ = -1;
    std::string openError_;
    std::vector<Slot> slots_;
    std::vector<int> free_;   // open sockets lent to no query
    std::vector<int> spent_;  // sockets done with, to be closed
    std::vector<int> empty_;  // slots whose socket was closed
    std::vector<int> readySlots_;
    std::mt19937 random_;
};

}  // namespace net
