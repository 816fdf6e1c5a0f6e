/*
 * Runs checks in a forked process, so that a crash, a hang or a changed network namespace stays
 * out of the test program. The child sends its verdict through a pipe; the parent collects it
 * until the pipe closes or time runs out, then reaps the child and judges its exit status. The
 * other functions prepare or probe the network environment for such checks.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

namespace testing_support {

std::string RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // The child leaves through _exit, so it never returns into the parent's test run or
        // flushes output buffers copied by fork.
        std::string verdict;
        try {
            verdict = body();
        } catch (const std::exception& e) {
            verdict = std::string("exception: ") + e.what();
        }
        (void)!::write(fds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string verdict;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool done = false;
    // The pipe reports its end once the child has exited, and only that sets done. A poll that
    // times out or is interrupted comes back to the deadline check.
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            verdict.append(buffer, static_cast<std::size_t>(n));
        done = n <= 0;
    }
    ::close(fds[0]);
    if (!done) {
        ::kill(pid, SIGKILL);
        verdict = "child did not finish in time";
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child exits with 0 after writing its verdict, so another status means it died on the way
    // and replaces whatever arrived. A child killed for lateness keeps its own message.
    if (done && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        verdict = WIFSIGNALED(status)
                      ? "child crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
                      : "child crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return verdict;
}

std::string EnterPrivateNetwork() {
    // Must come before the socket is made, since a socket belongs to the namespace it was opened
    // in. A new namespace starts with loopback down.
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("skip: cannot make a network namespace: ") + std::strerror(errno);
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up ? "" : "cannot bring loopback up";
}

bool CanOpenIcmpSocket() {
    // The two kinds are allowed separately: datagram ICMP by a group range, raw sockets by a
    // capability. One that opens is enough.
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

bool WriteSysctl(const std::string& path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    // The kernel may refuse the value only when the buffer is written out, so flush before looking
    // at the stream's state.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace testing_support
