#pragma once

// A datagram socket's sending and receiving as the engines need them: every
// send gets an outcome with a home, every received datagram the kernel's
// arrival stamp, and ICMP errors about our own requests come from the error
// queue (IP_RECVERR) with the start of the request they are about. ICMP
// echo sockets and UDP sockets for DNS queries share it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "IpAddress.h"

namespace net {

// What became of one send. Every outcome has a home: the caller sends again
// later, ends the request, or reads the stale errors and tries once more.
enum class SendOutcome {
    Sent,
    // The system's queue or memory is full for now (ENOBUFS, ENOMEM, EAGAIN):
    // the request was not sent and may be sent again after a pause.
    TryLater,
    // The kernel's own verdict on this request: no route, a prohibited route,
    // a filter, no IPv6 on this host and the like. `error` holds the errno.
    Refused,
    // The send failed with an ICMP error about an earlier request, which the
    // kernel keeps pending on the socket until the next call. The errors are
    // now waiting for `read`; the request itself was not sent.
    StaleError,
};

struct SendResult {
    SendOutcome outcome = SendOutcome::Sent;
    int error = 0;
};

class DatagramSocket {
public:
    // Takes over `fd`, an open socket of `family`, and asks the kernel for
    // arrival stamps, the error queue and a receive buffer for a whole
    // window of replies; -1 for none.
    DatagramSocket(int fd, int family);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int family() const { return family_; }

    // Sends `message` to `to`, to `port` for a socket that has ports.
    SendResult send(std::span<const std::uint8_t> message, const IpAddress& to,
                    std::uint16_t port = 0);

    // For a socket whose kernel keeps a full device queue's ENOBUFS to
    // itself (an IPv6 ping socket): a send that neither left (its departure
    // stamp came at once) nor waits in a queue was dropped on the way out,
    // so it ends as TryLater like the ENOBUFS other sockets get. A route
    // whose device never stamps is judged at most a few times per
    // destination, then trusted.
    void confirmDepartures();

    struct Datagram {
        std::size_t size = 0;
        IpAddress from;
        std::uint16_t fromPort = 0;  // for a socket that has ports
        timespec arrived{};          // CLOCK_REALTIME, from the kernel where it gave one
        // From the error queue: an error about one of our requests, whose
        // start the datagram holds. `from` and `fromPort` are then the
        // request's destination. A Departure is no error but the kernel's
        // stamp (`arrived`) of the moment one of our requests left through
        // the device, with the packet as it left, ending with our message.
        bool isError = false;
        enum class Origin { Icmp, Local, Departure, Other } origin = Origin::Other;
        int errorType = 0;  // the ICMP type, for Origin::Icmp
        int errorCode = 0;  // and its code
    };
    enum class ReadResult { Got, Empty, Retry };
    // Reads one datagram without waiting: errors first, then data.
    ReadResult read(std::span<std::uint8_t> buffer, Datagram& out);
    // The reads between these two are one drain: once the error queue was
    // found empty, the drain's later reads skip it (an error that comes
    // meanwhile waits for the next drain), so that a read of data is one
    // system call, not two. Outside a drain every read asks it.
    void beginDrain() {
        draining_ = true;
        errorQueueEmpty_ = false;
    }
    void endDrain() { draining_ = false; }

private:
    // An error-queue entry read during a send, kept for the next `read`.
    struct HeldError {
        Datagram datagram;
        // The quoted request's start, or the whole packet that left.
        std::vector<std::uint8_t> bytes;
    };
    ReadResult readErrorQueue(std::span<std::uint8_t> buffer, Datagram& out);
    // Moves what waits on the error queue into held_; whether there was any
    // error (departures are held, but no error).
    bool holdQueuedErrors();
    // The bytes of our requests that the kernel still holds (in a queue on
    // the way out, or not yet freed by the device); -1 when it will not say.
    long unsentBytes() const;
    // Notes whether the departure of `packet` is the request being sent.
    void takeDeparture(std::span<const std::uint8_t> packet);
    // Whether a send that seems dropped was: false once `destination` (its
    // address bytes) has been judged so often that its route's device is
    // taken not to stamp.
    bool judgeDropped(const std::string& destination);

    int fd_ = -1;
    int family_;
    bool draining_ = false;
    bool errorQueueEmpty_ = false;  // found so in the current drain
    std::deque<HeldError> held_;
    bool stampsDepartures_ = false;
    bool confirmDepartures_ = false;
    // The request being sent, and whether its departure stamp has come.
    std::span<const std::uint8_t> sending_;
    bool sendingDeparted_ = false;
    int departuresTaken_ = 0;  // during the send
    // Drops judged in a row per destination (by its address bytes), since
    // a request to it was seen leaving.
    std::unordered_map<std::string, int> dropsInARow_;
};

// The software stamp of an error-queue message's SCM_TIMESTAMPING part (a
// departure stamp), if `part` is one that carries it.
std::optional<timespec> SoftwareStampOf(const cmsghdr& part);

// The kernel stamps received packets only while some socket asks for it, and
// switches stamping on a little after the first one does, from a worker of
// its own. Called early (the program does at start-up), this keeps stamping on
// for the whole process, so that even the first echoes of a run get the
// kernel's arrival time.
void KeepReceiveTimestampsOn();

}  // namespace net
