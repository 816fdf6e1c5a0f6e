#pragma once

// Looks up server names through the system's resolver (getaddrinfo_a)
// without blocking: the caller starts every look-up at once and polls until
// all have ended, painting its window meanwhile.

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace net {

class NameLookup {
public:
    struct Result {
        std::string name;
        std::string address;  // numeric, the first the system gives; empty on failure
        std::string error;    // why not, in the program's German words
    };

    // Starts looking up every name of `names` at once.
    explicit NameLookup(const std::vector<std::string>& names);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Waits at most `wait` for the look-ups; true when all have ended.
    bool wait(std::chrono::milliseconds wait);
    // Gives up the look-ups still open, which then fail.
    void cancel();
    // The results, once `wait` returned true or after `cancel`.
    std::vector<Result> results() const;

private:
    struct Request;
    std::vector<std::unique_ptr<Request>> requests_;
    bool started_ = false;
};

}  // namespace net
