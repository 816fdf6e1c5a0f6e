#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A real HTTP server on 127.0.0.1 at a free port, in a thread of its own,
// that records every request it is sent. Given a certificate and key, it
// speaks HTTPS.
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string version;
        httplib::Headers headers;

        std::string header(const std::string& name) const;
    };

    HttpTestServer();
    HttpTestServer(const std::string& certificateFile, const std::string& keyFile);
    ~HttpTestServer();

    httplib::Server& routes() { return *server_; }
    // Starts serving; call after the routes are set.
    void start();
    std::string url(const std::string& path) const;
    std::vector<Request> requests();

private:
    void recordRequests();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace testing_support
