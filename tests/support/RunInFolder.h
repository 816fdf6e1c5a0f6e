#pragma once

#include <string>

#include "Measurement.h"
#include "ScriptedEcho.h"
#include "TestRun.h"

namespace testing_support {

struct FolderRun {
    RecordingView view;
    // The checked list the run wrote, or "<none>".
    std::string checkedList;
};

// Runs the response test in a fresh current folder holding `serverList` as
// nameserver.txt and `settings` as the settings file.
FolderRun RunInFolder(const std::string& serverList, const std::string& settings,
                      const net::RequestClientFactory& createEchoClient);

class TempDir;

// A run by DNS query for www.zone.test of `entries`, written as the list in
// `dir` beside an empty settings file, with the authorities of
// `authorityFile` trusted besides the system's.
nameserver::RunSetup DnsRunSetup(const TempDir& dir, const std::vector<std::string>& entries,
                                 int rounds, int timeoutMs, const std::string& authorityFile);

}  // namespace testing_support
