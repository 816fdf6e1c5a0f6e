// Loaded into a test's DNS server (LD_PRELOAD): every TCP connection it
// accepts gets TCP_NODELAY, as current unbound releases set on their TLS
// sockets. Debian 12's unbound 1.17 does not, so a small reply written after
// a TLS session ticket waits for the client's acknowledgement of the ticket
// (Nagle's algorithm): a whole extra round trip that belongs to that server
// release, not to the network the tests model.

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

void NoDelay(int fd) {
    int on = 1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

extern "C" {

int accept(int fd, sockaddr* address, socklen_t* length) {
    static int (*real)(int, sockaddr*, socklen_t*);
    if (!real)
        real = reinterpret_cast<int (*)(int, sockaddr*, socklen_t*)>(dlsym(RTLD_NEXT, "accept"));
    int client = real(fd, address, length);
    NoDelay(client);
    return client;
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static int (*real)(int, sockaddr*, socklen_t*, int);
    if (!real)
        real =
            reinterpret_cast<int (*)(int, sockaddr*, socklen_t*, int)>(dlsym(RTLD_NEXT, "accept4"));
    int client = real(fd, address, length, flags);
    NoDelay(client);
    return client;
}

}  // extern "C"
