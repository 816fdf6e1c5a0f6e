#include "NameLookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <mutex>

namespace net {

struct NameLookup::Request {
    std::string name;
    addrinfo hints{};
    gaicb block{};
    bool cancelled = false;
};

NameLookup::NameLookup(const std::vector<std::string>& names) {
    std::vector<gaicb*> blocks;
    for (const std::string& name : names) {
        auto request = std::make_unique<Request>();
        request->name = name;
        request->hints.ai_socktype = SOCK_STREAM;
        request->block.ar_name = request->name.c_str();
        request->block.ar_request = &request->hints;
        blocks.push_back(&request->block);
        requests_.push_back(std::move(request));
    }
    if (!blocks.empty())
        started_ = ::getaddrinfo_a(GAI_NOWAIT, blocks.data(), static_cast<int>(blocks.size()),
                                   nullptr) == 0;
}

NameLookup::~NameLookup() {
    cancel();
    // A look-up the system could not cancel still runs in glibc's worker and
    // writes into its block later: the block is kept for the rest of the
    // process rather than waited for, so that no window waits on a resolver.
    static std::mutex abandonedMutex;
    static std::vector<std::unique_ptr<Request>> abandoned;
    for (auto& request : requests_) {
        if (started_ && ::gai_error(&request->block) == EAI_INPROGRESS) {
            const std::lock_guard lock(abandonedMutex);
            abandoned.push_back(std::move(request));
            continue;
        }
        if (request->block.ar_result != nullptr)
            ::freeaddrinfo(request->block.ar_result);
    }
}

bool NameLookup::wait(std::chrono::milliseconds wait) {
    if (!started_)
        return true;
    std::vector<const gaicb*> open;
    for (const auto& request : requests_) {
        if (::gai_error(&request->block) == EAI_INPROGRESS)
            open.push_back(&request->block);
    }
    if (open.empty())
        return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    ::gai_suspend(open.data(), static_cast<int>(open.size()), &timeout);
    for (const auto& request : requests_) {
        if (::gai_error(&request->block) == EAI_INPROGRESS)
            return false;
    }
    return true;
}

void NameLookup::cancel() {
    for (const auto& request : requests_) {
        if (started_ && ::gai_error(&request->block) == EAI_INPROGRESS) {
            ::gai_cancel(&request->block);
            request->cancelled = true;
        }
    }
}

std::vector<NameLookup::Result> NameLookup::results() const {
    std::vector<Result> results;
    for (const auto& request : requests_) {
        Result result;
        result.name = request->name;
        const int status = started_ ? ::gai_error(&request->block) : EAI_SYSTEM;
        if (status == 0 && request->block.ar_result != nullptr) {
            char text[INET6_ADDRSTRLEN] = {};
            const addrinfo* first = request->block.ar_result;
            const void* bytes =
                first->ai_family == AF_INET6
                    ? static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(first->ai_addr)->sin6_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr);
            ::inet_ntop(first->ai_family, bytes, text, sizeof text);
            result.address = text;
        } else if (status == EAI_INPROGRESS || status == EAI_CANCELED || request->cancelled) {
            result.error = "Name " + request->name + " nicht rechtzeitig aufgel\xF6st";
        } else if (status == EAI_NONAME || status == EAI_NODATA) {
            result.error = "Name " + request->name + " ist unbekannt";
        } else {
            result.error =
                "Name " + request->name + " nicht aufl\xF6sbar (" + ::gai_strerror(status) + ")";
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace net
