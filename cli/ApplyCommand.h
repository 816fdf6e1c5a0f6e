#pragma once

#include <QCoreApplication>
#include <iosfwd>
#include <memory>
#include <string>

#include "CommandLine.h"

namespace cli {

// "lumidra apply": shows what it changes on the connection from and to, asks
// on a terminal unless told --yes, and sets it, or puts back what was there.
// 0 done, 1 refused or failed with nothing changed.
int ApplyServers(const ApplyCommand& command, std::ostream& out, std::ostream& err);

// Asks `question` on a terminal; true for a yes ("j", "ja", "y").
bool AnsweredYes(const std::string& question, std::ostream& out);

// The application object Qt's D-Bus wants, a headless one without a GUI;
// nothing when there is one already.
std::unique_ptr<QCoreApplication> ApplicationForDbus();

}  // namespace cli
