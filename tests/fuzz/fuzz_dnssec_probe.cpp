// The DNSSEC probe over a client whose answers the input decides: it takes
// exactly the answers to what it asked, gives each resolver a verdict, and
// never judges a resolver whose signed name never came back.

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "DnssecProbe.h"
#include "FuzzCheck.h"
#include "dns/DnsMessage.h"

namespace {

using nameserver::DnssecVerdict;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What each resolver was asked and answered.
struct Record {
    bool signedAnswered = false;     // a signed name came back with an address
    bool bogusRefused = false;       // a bogus name without CD got SERVFAIL
    bool uncheckedAnswered = false;  // a bogus name with CD came back with an address
    int questions = 0;
};

// Answers in queue order, each made from the input's next two bytes.
class ScriptedClient final : public net::RequestClient {
public:
    ScriptedClient(Input& input, const std::vector<nameserver::DnssecPair>& pairs)
        : input_(input), pairs_(pairs) {}

    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string&) override { throw std::logic_error("not used"); }
    void queueQuestion(const std::string& host, const std::string& name, net::QuestionFlags flags,
                       net::Timing timing) override {
        FUZZ_CHECK(timing == net::Timing::Untimed);
        FUZZ_CHECK(flags.dnssecOk);
        queued_.push_back({host, name, flags});
        ++records[host].questions;
    }
    std::optional<net::ReplyStatus> nextReply(std::chrono::milliseconds) override {
        if (queued_.empty())
            throw std::logic_error("no request queued");
        const Question question = queued_.front();
        queued_.pop_front();
        const std::uint8_t shape = input_.byte();
        net::ReplyStatus reply{shape % 4 == 0 ? net::ReplyKind::TimedOut : net::ReplyKind::Replied,
                               input_.byte()};
        static constexpr int kRcodes[] = {0, 0, net::dns::kRcodeServFail, 3, 5};
        reply.rcode = kRcodes[(shape >> 2) % 5];
        reply.dns = reply.rcode == 0 && (shape & 0x40) ? net::DnsVerdict::Answered
                                                       : net::DnsVerdict::Failed;
        reply.authenticated = shape & 0x80;
        if (reply.rcode == net::dns::kRcodeServFail)
            reply.edeCode = shape;
        const bool answered =
            reply.kind == net::ReplyKind::Replied && reply.dns == net::DnsVerdict::Answered;
        Record& record = records[question.host];
        bool isSigned = false;
        for (const auto& pair : pairs_)
            isSigned = isSigned || pair.signedName == question.name;
        if (isSigned)
            record.signedAnswered = record.signedAnswered || answered;
        else if (question.flags.checkingDisabled)
            record.uncheckedAnswered = record.uncheckedAnswered || answered;
        else if (reply.kind == net::ReplyKind::Replied && reply.rcode == net::dns::kRcodeServFail)
            record.bogusRefused = true;
        return reply;
    }

    bool drained() const { return queued_.empty(); }
    std::map<std::string, Record> records;

private:
    struct Question {
        std::string host, name;
        net::QuestionFlags flags;
    };
    Input& input_;
    const std::vector<nameserver::DnssecPair>& pairs_;
    std::deque<Question> queued_;
};

class SilentView final : public nameserver::TestRunView {
public:
    void clearOutput() override {}
    void appendOutputLine(const std::string&) override {}
    void setPanelText(int, const std::string&) override {}
    void repaintStatusBar() override {}
    void setProgress(int) override {}
    void showProgress() override {}
    void hideProgress() override {}
    void repaintProgress() override {}
};

}  // namespace

// The first byte: how many resolvers (up to 16) and pairs (one to three);
// then two bytes for each answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t shape = input.byte();
    const std::size_t resolvers = shape % 16 + 1;
    std::vector<nameserver::DnssecPair> pairs;
    for (int p = 0; p <= (shape >> 4) % 3; ++p)
        pairs.push_back({"ok" + std::to_string(p) + ".test", "bad" + std::to_string(p) + ".test"});

    ScriptedClient client(input, pairs);
    SilentView view;
    std::vector<nameserver::DnssecFinding> findings(resolvers + 1);
    nameserver::DnssecProbe probe(pairs, client, view, findings);
    // Every other place is a resolver, so that places and order differ.
    for (std::size_t i = 0; i < resolvers; ++i)
        probe.take(resolvers - i, "10.0.0." + std::to_string(i));
    probe.finish();

    FUZZ_CHECK(client.drained());
    FUZZ_CHECK(findings[0].verdict == DnssecVerdict::NotProbed);
    for (std::size_t i = 0; i < resolvers; ++i) {
        const auto& finding = findings[resolvers - i];
        const Record& record = client.records["10.0.0." + std::to_string(i)];
        FUZZ_CHECK(finding.verdict != DnssecVerdict::NotProbed);
        // Each pair at most twice: once more after a question got no answer.
        FUZZ_CHECK(record.questions >= 3 && record.questions <= 6 * static_cast<int>(pairs.size()));
        if (finding.verdict != DnssecVerdict::Unknown)
            FUZZ_CHECK(record.signedAnswered);
        if (finding.verdict == DnssecVerdict::Validates)
            FUZZ_CHECK(record.bogusRefused && record.uncheckedAnswered);
        if (finding.edeCode)
            FUZZ_CHECK(record.bogusRefused);
    }
    return 0;
}
