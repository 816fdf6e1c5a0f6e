#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// Runs `body` in a forked child and returns what it returned: "" for success,
// a text starting with "skip: " when the child lacks the rights it needs, any
// other text for a failure. A child that outlives `limit` is killed.
std::string RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit);

// In the calling process: a network namespace of its own with loopback up, so
// that nothing the test sends leaves it. "" or a "skip: " reason.
std::string EnterPrivateNetwork();

// Whether this process may open an ICMP socket of either kind.
bool CanOpenIcmpSocket();

// Writes a value into /proc/sys (for the calling process's network namespace).
bool WriteSysctl(const std::string& path, const std::string& value);

}  // namespace testing_support

// In a test body: runs the check in a child and reports its verdict.
#define EXPECT_CHILD_PASSES(body, limit)                                      \
    do {                                                                      \
        const std::string verdict = testing_support::RunInChild(body, limit); \
        if (verdict.rfind("skip: ", 0) == 0)                                  \
            GTEST_SKIP() << verdict.substr(6);                                \
        EXPECT_EQ(verdict, "");                                               \
    } while (false)
