#include "NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace net {

// What the look-up threads and the caller share; a thread that outlives the
// caller's NameLookup keeps it alive.
struct NameLookup::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
    std::vector<bool> ended;
    std::size_t open = 0;
    std::size_t next = 0;  // the first name no thread has taken
    bool cancelled = false;
};

namespace {

// At most this many look-ups at once: a list of hundreds of server names
// must not start as many threads, which a system with a low limit refuses.
constexpr std::size_t kLookupThreads = 8;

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

// Takes the next name not yet taken until none is left, or the caller gave
// up the look-ups.
void Work(NameLookup::Shared& shared) {
    for (;;) {
        std::size_t at = 0;
        std::string name;
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.cancelled || shared.next == shared.results.size())
                return;
            at = shared.next++;
            name = shared.results[at].name;
        }
        NameLookup::Result result = LookUp(name);
        const std::lock_guard lock(shared.mutex);
        if (!shared.cancelled)
            shared.results[at] = std::move(result);
        shared.ended[at] = true;
        --shared.open;
        shared.changed.notify_all();
    }
}

}  // namespace

NameLookup::NameLookup(const std::vector<std::string>& names)
    : shared_(std::make_shared<Shared>()) {
    shared_->results.resize(names.size());
    shared_->ended.assign(names.size(), false);
    shared_->open = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        shared_->results[i].name = names[i];
    const std::size_t workers = std::min(kLookupThreads, names.size());
    std::string refused;
    std::size_t started = 0;
    for (; started < workers; ++started) {
        try {
            std::thread([shared = shared_] { Work(*shared); }).detach();
        } catch (const std::system_error& error) {
            refused = error.what();
            break;
        }
    }
    if (started > 0 || names.empty())
        return;
    // Not one thread: every name says why, and the run goes on without them.
    const std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < names.size(); ++i) {
        shared_->results[i].error =
            "Name " + names[i] + " nicht aufgel\xF6st: das System gibt keinen Thread daf\xFCr (" +
            refused + ")";
        shared_->ended[i] = true;
    }
    shared_->open = 0;
}

NameLookup::~NameLookup() {
    cancel();
}

bool NameLookup::wait(std::chrono::milliseconds wait) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, wait, [&] { return shared_->open == 0; });
}

void NameLookup::cancel() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->open == 0)
        return;
    shared_->cancelled = true;
    for (std::size_t i = 0; i < shared_->results.size(); ++i) {
        if (!shared_->ended[i])
            shared_->results[i].error =
                "Name " + shared_->results[i].name + " nicht rechtzeitig aufgel\xF6st";
    }
}

std::vector<NameLookup::Result> NameLookup::results() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->results;
}

}  // namespace net
