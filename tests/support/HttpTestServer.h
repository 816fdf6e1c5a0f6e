#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A real HTTP server on 127.0.0.1 at a free port, in a thread of its own,
// that records every request it is sent.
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
    ~HttpTestServer();

    httplib::Server& routes() { return server_; }
    // Starts serving; call after the routes are set.
    void start();
    std::string url(const std::string& path) const;
    std::vector<Request> requests();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace testing_support
