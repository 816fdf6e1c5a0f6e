#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Sees the echo requests that leave through a network device, each with the
// kernel's time stamp of its send. A responder notes a request only when its
// thread reads it, which on a busy machine may be long after; the tap's
// stamps are taken as the sender hands the packet to the device.
class PacketTap {
public:
    // The tap on `device`, or nothing with `whyNot` set; needs CAP_NET_RAW.
    static std::unique_ptr<PacketTap> Open(const std::string& device, std::string& whyNot);
    ~PacketTap();

    struct Request {
        std::string destination;          // as inet_ntop writes it
        std::chrono::nanoseconds sentAt;  // CLOCK_REALTIME
    };
    // The echo requests sent since the last call, in send order.
    std::vector<Request> take();

private:
    explicit PacketTap(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace testing_support
