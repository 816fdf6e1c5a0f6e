#pragma once

// Looks up server names through the system's resolver without blocking the
// caller: a few threads of their own take the names one after another, and
// the caller polls until all have ended, painting its window meanwhile.
// (glibc's getaddrinfo_a would do the same, but runs its look-ups on
// threads with a minimal stack.) When the system gives no thread at all,
// every name gets the reason at once.
//
// Each name has a deadline of its own, from when a thread takes it: a name
// the resolver is slow with is given up then, and a new thread takes the
// place of the one still waiting for it, so slow names cost their own time
// and the number of names only the threads' turns.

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

    // Starts looking up the names of `names`, each for `perName` at most.
    explicit NameLookup(const std::vector<std::string>& names,
                        std::chrono::milliseconds perName = std::chrono::seconds(5));
    // Look-ups still running are left to end on their own.
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Waits at most `wait` for the look-ups; true when all have ended. A
    // look-up past its deadline ends here, its result saying so.
    bool wait(std::chrono::milliseconds wait);
    // Gives up the look-ups still open: their results say so.
    void cancel();
    // The results, once `wait` returned true or after `cancel`.
    std::vector<Result> results() const;

    // What the look-up threads and the caller share.
    struct Shared;

private:
    // Gives up the look-ups past their deadline and puts new threads in
    // place of those still waiting for them.
    void expireSlow();
    // Starts one more look-up thread; false when the system refuses it.
    bool startWorker(std::string* refused = nullptr);

    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds perName_;
};

}  // namespace net
