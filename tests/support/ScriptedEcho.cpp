/*
 * Plays a request client without a network: each request takes its host's next scripted outcome
 * and turns it into a reply status or an exception. What was asked goes into a log that the test
 * shares, so it can be read after the client is gone.
 */
#include "ScriptedEcho.h"
#include "Measurement.h"

namespace testing_support {

ScriptedEchoClient::ScriptedEchoClient(std::map<std::string, std::deque<EchoOutcome>> script,
                                       std::shared_ptr<EchoLog> log)
    : script_(std::move(script)), log_(std::move(log)) {
    ++log_->created;
}

ScriptedEchoClient::~ScriptedEchoClient() {
    // Equal counts of created and released show that the run freed its clients.
    ++log_->released;
}

void ScriptedEchoClient::setReceiveTimeout(int milliseconds) {
    log_->timeout = milliseconds;
}

net::ReplyStatus ScriptedEchoClient::ask(const std::string& host) {
    log_->hosts.push_back(host);
    // An unscripted host gets an empty queue here and so times out.
    auto& outcomes = script_[host];
    if (outcomes.empty())
        return {net::ReplyKind::TimedOut, 0};
    const EchoOutcome outcome = outcomes.front();
    // The last outcome stays and repeats: after Reply(10) and Silent, the first request is
    // answered and all later ones time out.
    if (outcomes.size() > 1)
        outcomes.pop_front();
    switch (outcome.kind) {
        case EchoOutcome::Kind::Reply:
            return {net::ReplyKind::Replied, outcome.ms};
        case EchoOutcome::Kind::Dns: {
            net::ReplyStatus status{net::ReplyKind::Replied, outcome.ms};
            status.dns = outcome.dns;
            status.rcode = outcome.rcode;
            // Zero leaves the status field as it was constructed, here and for the two checks
            // below.
            if (outcome.uncachedMs > 0)
                status.msUncached = outcome.uncachedMs;
            if (outcome.ttl > 0)
                status.ttl = outcome.ttl;
            if (outcome.connectUs > 0) {
                status.connect = std::chrono::microseconds(outcome.connectUs);
                status.handshake = std::chrono::microseconds(outcome.handshakeUs);
            }
            return status;
        }
        case EchoOutcome::Kind::Unreachable:
            return {net::ReplyKind::Unreachable, 3};
        case EchoOutcome::Kind::Raise:
            throw net::RequestError("scripted failure");
        case EchoOutcome::Kind::Silent:
            break;
    }
    return {net::ReplyKind::TimedOut, 0};
}

net::RequestClientFactory ScriptedEchoFactory(std::map<std::string, std::deque<EchoOutcome>> script,
                                              std::shared_ptr<EchoLog> log) {
    // The captured script is copied into each client, so a second client starts again at the first
    // outcomes. The log is shared, and its measurement is that of the latest call.
    return [script = std::move(script), log = std::move(log)](const net::Measurement& measurement) {
        log->measurement = measurement;
        return std::make_unique<ScriptedEchoClient>(script, log);
    };
}

}  // namespace testing_support
