#include "NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace net {

// What the look-up threads and the caller share; a thread that outlives the
// caller's NameLookup keeps it alive.
struct NameLookup::Shared {
    using Clock = std::chrono::steady_clock;
    enum class State : std::uint8_t { Waiting, Running, Ended, GivenUp };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
    std::vector<State> states;
    std::vector<Clock::time_point> startedAt;
    std::size_t open = 0;
    std::size_t next = 0;  // the first name no thread has taken
    std::size_t workers = 0;
    // Threads still waiting for a name that was given up: the pool is this
    // much larger until each of them is back.
    std::size_t stuck = 0;
    std::size_t started = 0;  // threads ever started
    bool cancelled = false;
};

namespace {

// At most this many look-ups at once: a list of hundreds of server names
// must not start as many threads, which a system with a low limit refuses.
constexpr std::size_t kLookupThreads = 8;
// Threads started in all, those that replace stuck ones included.
constexpr std::size_t kMostThreads = 4 * kLookupThreads;

NameLookup::Result LookUp(const std::string& name) {
    NameLookup::Result result;
    result.name = name;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status == 0 && found != nullptr) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes =
            found->ai_family == AF_INET6
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
        ::inet_ntop(found->ai_family, bytes, text, sizeof text);
        result.address = text;
    } else if (status == EAI_NONAME || status == EAI_NODATA) {
        result.error = "Name " + name + " ist unbekannt";
    } else {
        result.error = "Name " + name + " nicht aufl\xF6sbar (" + ::gai_strerror(status) + ")";
    }
    if (found != nullptr)
        ::freeaddrinfo(found);
    return result;
}

// Takes the next name not yet taken until none is left, the caller gave
// up the look-ups, or a stuck thread's place was taken meanwhile.
void Work(NameLookup::Shared& shared) {
    using State = NameLookup::Shared::State;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        if (shared.cancelled || shared.next == shared.results.size() ||
            shared.workers > kLookupThreads + shared.stuck) {
            --shared.workers;
            return;
        }
        const std::size_t at = shared.next++;
        shared.states[at] = State::Running;
        shared.startedAt[at] = NameLookup::Shared::Clock::now();
        const std::string name = shared.results[at].name;
        lock.unlock();
        NameLookup::Result result = LookUp(name);
        lock.lock();
        if (shared.states[at] == State::GivenUp) {
            --shared.stuck;  // too late: the name stays given up
            continue;
        }
        if (!shared.cancelled)
            shared.results[at] = std::move(result);
        shared.states[at] = State::Ended;
        --shared.open;
        shared.changed.notify_all();
    }
}

}  // namespace

NameLookup::NameLookup(const std::vector<std::string>& names, std::chrono::milliseconds perName)
    : shared_(std::make_shared<Shared>()), perName_(perName) {
    shared_->results.resize(names.size());
    shared_->states.assign(names.size(), Shared::State::Waiting);
    shared_->startedAt.resize(names.size());
    shared_->open = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        shared_->results[i].name = names[i];
    const std::size_t workers = std::min(kLookupThreads, names.size());
    std::string refused;
    std::size_t started = 0;
    while (started < workers && startWorker(&refused))
        ++started;
    if (started > 0 || names.empty())
        return;
    // Not one thread: every name says why, and the run goes on without them.
    const std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < names.size(); ++i) {
        shared_->results[i].error =
            "Name " + names[i] + " nicht aufgel\xF6st: das System gibt keinen Thread daf\xFCr (" +
            refused + ")";
        shared_->states[i] = Shared::State::Ended;
    }
    shared_->open = 0;
}

bool NameLookup::startWorker(std::string* refused) {
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->started >= kMostThreads)
            return false;
        ++shared_->workers;
        ++shared_->started;
    }
    try {
        std::thread([shared = shared_] { Work(*shared); }).detach();
        return true;
    } catch (const std::system_error& error) {
        if (refused)
            *refused = error.what();
        const std::lock_guard lock(shared_->mutex);
        --shared_->workers;
        return false;
    }
}

void NameLookup::expireSlow() {
    std::size_t replace = 0;
    {
        const std::lock_guard lock(shared_->mutex);
        const auto now = Shared::Clock::now();
        for (std::size_t i = 0; i < shared_->results.size(); ++i) {
            if (shared_->states[i] != Shared::State::Running ||
                now - shared_->startedAt[i] < perName_)
                continue;
            shared_->states[i] = Shared::State::GivenUp;
            shared_->results[i].error =
                "Name " + shared_->results[i].name + " nicht rechtzeitig aufgel\xF6st";
            --shared_->open;
            ++shared_->stuck;
            ++replace;
        }
        if (shared_->next == shared_->results.size())
            replace = 0;  // no name left for a new thread
    }
    for (; replace > 0 && startWorker(); --replace) {
    }
}

NameLookup::~NameLookup() {
    cancel();
}

bool NameLookup::wait(std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(shared_->mutex);
        if (shared_->changed.wait_for(lock, wait, [&] { return shared_->open == 0; }))
            return true;
    }
    expireSlow();
    const std::lock_guard lock(shared_->mutex);
    return shared_->open == 0;
}

void NameLookup::cancel() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->open == 0)
        return;
    shared_->cancelled = true;
    for (std::size_t i = 0; i < shared_->results.size(); ++i) {
        if (shared_->states[i] == Shared::State::Waiting ||
            shared_->states[i] == Shared::State::Running)
            shared_->results[i].error =
                "Name " + shared_->results[i].name + " nicht rechtzeitig aufgel\xF6st";
    }
}

std::vector<NameLookup::Result> NameLookup::results() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->results;
}

}  // namespace net
