#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Measurement.h"
#include "TestRunView.h"

namespace testing_support {

// One scripted outcome of a request: a reply after `ms`, no answer, or an
// error; for a DNS query, a reply with its verdict.
struct EchoOutcome {
    enum class Kind { Reply, Silent, Unreachable, Raise, Dns } kind;
    std::uint32_t ms = 0;
    net::DnsVerdict dns = net::DnsVerdict::None;
    int rcode = 0;
    // Over a connection: its connect and handshake, in microseconds; 0 for none.
    int connectUs = 0;
    int handshakeUs = 0;
    // For an answered DNS query: its check's time, 0 for none.
    std::uint32_t uncachedMs = 0;
    // For an answered DNS query: its address's TTL, 0 for none.
    std::uint32_t ttl = 0;

    static EchoOutcome Reply(std::uint32_t ms) { return {Kind::Reply, ms}; }
    static EchoOutcome Silent() { return {Kind::Silent, 0}; }
    static EchoOutcome Unreachable() { return {Kind::Unreachable, 0}; }
    static EchoOutcome Raise() { return {Kind::Raise, 0}; }
    static EchoOutcome Dns(net::DnsVerdict verdict, std::uint32_t ms, int rcode = 0) {
        return {Kind::Dns, ms, verdict, rcode};
    }
    // An answer on a connection that this request opened.
    static EchoOutcome Opened(std::uint32_t ms, int connectUs, int handshakeUs) {
        return {Kind::Dns, ms, net::DnsVerdict::Answered, 0, connectUs, handshakeUs};
    }
    // An address after `ms` that a cache may keep for `ttl` seconds.
    static EchoOutcome Cached(std::uint32_t ms, std::uint32_t ttl) {
        EchoOutcome outcome{Kind::Dns, ms, net::DnsVerdict::Answered};
        outcome.ttl = ttl;
        return outcome;
    }
    // An address after `ms`, and a fresh name after `uncachedMs`.
    static EchoOutcome Resolved(std::uint32_t ms, std::uint32_t uncachedMs) {
        return {Kind::Dns, ms, net::DnsVerdict::Answered, 0, 0, 0, uncachedMs};
    }
};

// What a scripted client was asked, shared with the test after the run released it.
struct EchoLog {
    std::vector<std::string> hosts;
    int timeout = -12345;
    net::Measurement measurement;  // what the run asked the factory for
    int created = 0;
    int released = 0;
};

// Answers each host with its scripted outcomes in turn; an unscripted host
// gets no answer.
class ScriptedEchoClient : public net::RequestClient {
public:
    ScriptedEchoClient(std::map<std::string, std::deque<EchoOutcome>> script,
                       std::shared_ptr<EchoLog> log);
    ~ScriptedEchoClient() override;

    void setReceiveTimeout(int milliseconds) override;
    net::ReplyStatus ask(const std::string& host) override;

private:
    std::map<std::string, std::deque<EchoOutcome>> script_;
    std::shared_ptr<EchoLog> log_;
};

net::RequestClientFactory ScriptedEchoFactory(std::map<std::string, std::deque<EchoOutcome>> script,
                                              std::shared_ptr<EchoLog> log);

// Records what a test run shows.
class RecordingView : public nameserver::TestRunView {
public:
    void clearOutput() override { lines.clear(); }
    void appendOutputLine(const std::string& text) override { lines.push_back(text); }
    void setPanelText(int index, const std::string& text) override { panels[index] = text; }
    void repaintStatusBar() override { ++statusRepaints; }
    void setProgress(int position) override { progress.push_back(position); }
    void showProgress() override { progressVisible = true; }
    void hideProgress() override { progressVisible = false; }
    void repaintProgress() override { ++progressRepaints; }
    void entryTested(const EntryResult& result) override { results.push_back(result); }
    void pairChecked(const PairCheck& result) override { pair = result; }
    void phaseChanged(const std::string& phase) override { phases.push_back(phase); }

    std::vector<std::string> lines;
    std::vector<std::string> phases;
    std::vector<EntryResult> results;
    std::optional<PairCheck> pair;
    std::string panels[2];
    std::vector<int> progress;
    bool progressVisible = false;
    int statusRepaints = 0;
    int progressRepaints = 0;
};

}  // namespace testing_support
