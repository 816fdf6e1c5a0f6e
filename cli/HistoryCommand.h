#pragma once

#include <iosfwd>

#include "CommandLine.h"

namespace cli {

// "lumidra history": the kept runs per network, or one entry's times run by
// run, as text, CSV or JSON; or, with --forget, deletes runs after asking.
// 0 something shown or deleted, 1 nothing stored, 2 a wrong call, 3 a
// history that cannot be read.
int ShowHistory(const HistoryCommand& command, std::ostream& out, std::ostream& err);

}  // namespace cli
