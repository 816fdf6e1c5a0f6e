/*
 * Gives clients a sequential fallback, where queued hosts are echoed one at a time as results are
 * asked for, and picks the client for a measurement.
 */
#include "EchoClient.h"

namespace net {

void EchoClient::queue(const std::string& host) {
    queued_.push_back(host);
}

void EchoClient::queueSpaced(const std::string& host, int count, std::chrono::milliseconds) {
    for (int i = 0; i < count; ++i)
        queue(host);
}

std::optional<ReplyStatus> EchoClient::nextReply(std::chrono::milliseconds) {
    if (queued_.empty())
        throw std::logic_error("no echo queued");
    const std::string host = std::move(queued_.front());
    // Popped before the echo, so a host whose echo throws is not tried again.
    queued_.pop_front();
    return echo(host);
}

std::string EchoClient::cannotEcho(int) const {
    return {};
}

std::unique_ptr<EchoClient> CreateEchoClient(const Measurement& measurement) {
    if (measurement.method == Method::Dns)
        return CreateDnsQueryClient(measurement.queryName);
    return CreateIcmpEchoClient();
}

}  // namespace net
