#pragma once

#include <string>

#include "Measurement.h"
#include "ScriptedEcho.h"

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

}  // namespace testing_support
