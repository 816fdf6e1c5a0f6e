/*
 * Opens a non-blocking datagram socket and keeps the reason when that fails.
 */
#include "UdpSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/DatagramSocket.h"
#include "engine/RequestClient.h"

namespace net {

// Open writes to openError_ and openErrno_, so both must stay declared before socket_: initialized
// later, they would lose what it stored.
UdpSocket::UdpSocket(int family)
    : family_(family), socket_(Open(family, openError_, openErrno_), family) {}

int UdpSocket::Open(int family, std::string& openError, int& openErrno) {
    KeepReceiveTimestampsOn();
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        openErrno = errno;
        openError = std::string("UDP socket: ") + std::strerror(errno);
    }
    return fd;
}

}  // namespace net
