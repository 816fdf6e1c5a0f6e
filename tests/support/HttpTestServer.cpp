#include "HttpTestServer.h"

#include <chrono>
#include <stdexcept>

namespace testing_support {

std::string HttpTestServer::Request::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
}

HttpTestServer::HttpTestServer() {
    // Recorded before the answer goes out, so a client that has its answer
    // finds its request in the record.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.version, request.headers});
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

HttpTestServer::~HttpTestServer() {
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void HttpTestServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace testing_support
