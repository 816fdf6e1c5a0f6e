#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Measurement.h"

namespace cli {

// Exit statuses a shell sees.
inline constexpr int kExitProposal = 0;    // update: the list was updated
inline constexpr int kExitNoProposal = 1;  // update: no list obtained
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFileError = 3;
inline constexpr int kExitNoEchoRights = 4;  // test: the system lets it send no echoes
inline constexpr int kExitInterrupted = 130;

// Runs the command the arguments (without the program name) ask for, without
// any window: results on `out`, messages and the progress line on `err`.
// Only for a non-empty argument list; none opens the window instead.
int RunCommandLine(const std::vector<std::string>& arguments,
                   const net::RequestClientFactory& createEchoClient, std::ostream& out,
                   std::ostream& err);

}  // namespace cli
