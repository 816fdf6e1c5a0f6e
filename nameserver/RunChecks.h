#pragma once

// What a run checks before it can trust its servers' answers: the user's
// own setup (a certificate file, the rights for echoes), named before any
// server is asked, and a network that answers DNS itself.

#include <string>
#include <vector>

#include "RunEntries.h"
#include "TestRunView.h"
#include "engine/RequestClient.h"

namespace nameserver {

// A certificate file that cannot serve throws SetupFault, in words that
// name the file (UTF-8, as its path is).
void CheckAuthorities(const std::string& path, const std::string& setIn = {});

// Without the rights for echoes every server would look silent: throws
// EchoRightsMissing for a family the entries need (encrypted entries only
// when `echoes` goes to them too).
void CheckEchoRights(const net::RequestClient& client, const std::vector<ListEntry>& entries,
                     bool echoes);

// The interception checks a list needs: one for each family of its plain
// servers beyond this machine, whose queries cross a network that could
// answer them itself.
std::vector<std::string> InterceptionChecksFor(const std::vector<ListEntry>& entries);

// Takes the interception checks' results, queued first; the first answer
// names the interception.
TestRunView::Interception TakeInterceptionChecks(const std::vector<std::string>& checks,
                                                 net::RequestClient& client, TestRunView& view);

}  // namespace nameserver
