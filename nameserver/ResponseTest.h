#pragma once

#include <cstddef>
#include <string>

#include "EchoClient.h"
#include "TestRunView.h"

namespace nameserver {

// Tests every entry of "nameserver.txt" in `listFolder` (ending in "/", or
// "" for the current directory) with one ICMP echo, reports through `view`,
// proposes DNS1 and DNS2, and writes "nameserver_checked.txt" into the same
// folder when the settings ask for it. File errors end the run with an
// exception; echo errors count as no answer.
void RunResponseTest(TestRunView& view, const net::EchoClientFactory& createEchoClient,
                     const std::string& settingsFile, const std::string& listFolder);

// The echo timeout when the settings store none.
inline constexpr int kDefaultTimeoutMs = 100;

// The progress position for line `k` of `total`: round((99 / total) * k) in
// extended precision, halves to even.
int ProgressPosition(std::size_t k, std::size_t total);

}  // namespace nameserver
