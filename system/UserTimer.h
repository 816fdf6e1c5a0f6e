#pragma once

// The daily run in the background: the user's systemd manager, asked and
// told over the session bus, enables or disables the timer that starts
// "lumidra test --history-only".

#include <stdexcept>
#include <string>

namespace systemdns {

inline constexpr const char* kHistoryTimer = "lumidra-verlauf.timer";

struct TimerState {
    // Whether the timer can be switched here: a systemd manager of the
    // user's answers and knows the timer's unit file.
    bool switchable = false;
    bool enabled = false;
    std::string why;  // why it cannot be switched (Windows-1252)
};

// A change the manager refused or did not answer; the words name why
// (Windows-1252).
class UserTimerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks the manager on the session bus, or on the bus at `busAddress`.
TimerState ReadTimer(const std::string& busAddress = {});

// Enables and starts the timer, or stops and disables it, then reads back
// what is in place. Raises UserTimerError when the manager refuses or does
// not answer; what is in place then is read back into its words.
TimerState SwitchTimer(bool on, const std::string& busAddress = {});

}  // namespace systemdns
