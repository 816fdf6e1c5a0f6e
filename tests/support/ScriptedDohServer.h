#pragma once

// A DNS-over-HTTPS server that behaves as a test scripts it: TLS with ALPN
// "h2" (OpenSSL), HTTP/2 frames from nghttp2's server side, one connection
// at a time on a thread of its own. Every POST gets the DNS reply to its
// query: an address for a name under zone.test, NXDOMAIN for any other.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScriptedDohServer {
public:
    static constexpr int kNever = -1;

    struct Script {
        // The reply's content-type.
        std::string contentType = "application/dns-message";
        // After this many answers on a connection, a GOAWAY that takes no
        // further stream; the TCP connection stays open. 0: right after the
        // server's settings, before any stream; kNever: never.
        int goawayAfter = kNever;
        // Every stream is refused (RST_STREAM REFUSED_STREAM), unanswered.
        bool refuseStreams = false;
    };

    // Listens on `address`:443 with the PEM certificate and key.
    ScriptedDohServer(const std::string& address, const std::string& certificate,
                      const std::string& key, Script script);
    ~ScriptedDohServer();
    ScriptedDohServer(const ScriptedDohServer&) = delete;
    ScriptedDohServer& operator=(const ScriptedDohServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    int connections() const { return connections_; }
    int answers() const { return answers_; }

private:
    void serve();
    void serveConnection(int fd);

    Script script_;
    std::string certificate_, key_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> answers_{0};
    std::thread thread_;
    std::vector<std::thread> connectionThreads_;  // joined when serving stops
};

}  // namespace testing_support
