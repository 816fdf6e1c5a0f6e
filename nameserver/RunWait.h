#pragma once

// Waiting within a run without freezing its view: every wait is cut into
// slices, and the view may paint (or the command line see Ctrl+C) between them.

#include <chrono>

#include "Measurement.h"
#include "TestRunView.h"

namespace nameserver {

// How long one look for an answer may keep the view from painting.
inline constexpr std::chrono::milliseconds kWaitSlice{15};

// Waits for the result of the oldest queued request. A request that could
// not be made counts as one without an answer.
net::ReplyStatus NextResult(net::RequestClient& client, TestRunView& view);

// Waits `span`.
void WaitResponsive(std::chrono::milliseconds span, TestRunView& view);

inline bool Replied(const net::ReplyStatus& reply) {
    return reply.kind == net::ReplyKind::Replied;
}

}  // namespace nameserver
