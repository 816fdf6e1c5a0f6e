#pragma once

// A run kept in the history, as the results window shows a run.

#include "HistoryStore.h"
#include "RunResults.h"

namespace ui {

// What the history keeps of a run: its entries in list order, the proposal
// with the entries' times, how it asked, the confidence statement and where
// it ran. The list's details and the lines' reasons are not kept, so their
// columns stay empty.
RunResults ResultsOfStoredRun(const history::RunRecord& run);

}  // namespace ui
