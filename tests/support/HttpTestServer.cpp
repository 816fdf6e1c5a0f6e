/*
 * Serves HTTP or HTTPS on loopback from a background thread and keeps a record of the requests.
 * Both constructors install the recording hook, start binds a port and launches the thread, and
 * the destructor stops and joins it. The record is shared between the server's threads and the
 * test, so a mutex guards it.
 */
#include "HttpTestServer.h"

#include <chrono>
#include <stdexcept>

namespace testing_support {

std::string HttpTestServer::Request::header(const std::string& name) const {
    // The marker tells a header that was not sent from one sent empty.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
}

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()) {
    recordRequests();
}

HttpTestServer::HttpTestServer(const std::string& certificateFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())),
      tls_(true) {
    if (!server_->is_valid())
        throw std::runtime_error("TLS test server: unusable certificate or key");
    recordRequests();
}

void HttpTestServer::recordRequests() {
    // Recorded before the answer goes out, so a client that has its answer
    // finds its request in the record.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.version, request.headers});
        // Unhandled passes the request on to the routes; the hook only records.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

HttpTestServer::~HttpTestServer() {
    // Stop comes before join because the thread stays in its listening loop until told to end. If
    // start was never called there is nothing to join.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void HttpTestServer::start() {
    // Bound in the caller's thread, so the port that url needs is known when start returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the loop to run, at most 500 times 2 ms, about a second.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string HttpTestServer::url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace testing_support
