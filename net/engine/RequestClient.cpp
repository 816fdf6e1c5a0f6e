/*
 * Default behaviour for a client that sends one request at a time: the queueing variants all
 * reduce to queue(), dropping spacing, start time and question, and nextReply() sends the oldest
 * host through ask(). The calls to queue() are virtual, so an override receives them too.
 */
#include "RequestClient.h"

#include <stdexcept>

namespace net {

void RequestClient::queue(const std::string& host) {
    queued_.push_back(host);
}

void RequestClient::queueAt(const std::string& host, std::chrono::steady_clock::time_point,
                            std::optional<std::chrono::milliseconds>) {
    queue(host);
}

void RequestClient::queueNetworkCheck(const std::string& host) {
    queue(host);
}

void RequestClient::queueQuestion(const std::string& host, const std::string&, QuestionFlags,
                                  Timing) {
    queue(host);
}

void RequestClient::queueSpaced(const std::string& host, int count, std::chrono::milliseconds) {
    for (int i = 0; i < count; ++i)
        queue(host);
}

std::optional<ReplyStatus> RequestClient::nextReply(std::chrono::milliseconds) {
    if (queued_.empty())
        throw std::logic_error("no request queued");
    const std::string host = std::move(queued_.front());
    // Removed before ask() runs, so a request whose ask() throws is not tried again.
    queued_.pop_front();
    return ask(host);
}

std::string RequestClient::cannotSend(int) const {
    return {};
}

void RequestClient::knowAddress(const std::string&, const std::string&) {}

}  // namespace net
