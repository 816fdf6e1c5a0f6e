#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A process started for the test and ended, with its children, when the
// object goes. It gets the caller's environment with `extraEnv` laid over it:
// "NAME=value" sets a variable, a bare "NAME" removes it.
class Process {
public:
    // `stderrFile`, when given, takes what the process writes to its
    // standard error.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::string& workingDir = {}, int stdoutFd = -1,
            const std::string& stderrFile = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process has ended; its exit status in `status`.
    bool ended(int* status = nullptr);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs a command to its end (at most `limit`) and returns what it printed.
std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                int* exitCode = nullptr);

// Polls `condition` until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

// A virtual X display of its own, with helpers to work windows as a person would.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();

    bool ok() const { return xvfb_ != nullptr; }
    // What the X server wrote to its standard error so far.
    std::string serverLog() const;
    const std::string& display() const { return display_; }
    // What a program on this display needs, whatever the caller's shell has:
    // the X display through Qt's xcb platform, and no Wayland or other Qt
    // settings that would send it elsewhere or change its look.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + display_,
                "QT_QPA_PLATFORM=xcb",
                "XDG_SESSION_TYPE=x11",
                "WAYLAND_DISPLAY",
                "QT_QPA_PLATFORMTHEME",
                "QT_STYLE_OVERRIDE",
                "QT_SCALE_FACTOR",
                "QT_SCREEN_SCALE_FACTORS",
                "QT_AUTO_SCREEN_SCALE_FACTOR",
                "QT_FONT_DPI",
                "QT_ENABLE_HIGHDPI_SCALING",
                "QT_PLUGIN_PATH",
                "QT_QPA_PLATFORM_PLUGIN_PATH"};
    }

    // The id of a visible window whose title matches `name`, waiting for it; "" if none came.
    std::string waitForWindow(const std::string& name);
    bool windowGone(const std::string& name);
    void focus(const std::string& window);
    // Presses keys (xdotool key names) one after the other, with a short pause.
    void keys(const std::vector<std::string>& keys);
    void type(const std::string& text);
    std::string clipboard();
    void screenshot(const std::string& window, const std::string& file);

private:
    // A new Xvfb and the display it took, or nothing.
    std::pair<std::unique_ptr<Process>, std::string> startXvfb(int attempt);

    std::string logFile_;
    std::unique_ptr<Process> xvfb_;
    std::string display_;
};

// A program started on a display of its own until its window `title`
// showed. In a few of many runs of the whole suite a program could not
// reach a display that had just answered xdpyinfo ("could not connect to
// display"); such a start gets one more try on a new display.
struct StartedProgram {
    std::unique_ptr<DesktopSession> session;  // not ok() when no Xvfb started
    std::unique_ptr<Process> program;
    std::string window;    // "" when it never showed
    std::string failures;  // what the program and the X server said then
};
// `extraEnv` goes after the display's own; the program's standard error
// goes to a file in `logFolder`.
StartedProgram StartOnDesktop(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extraEnv, const std::string& folder,
                              const std::string& logFolder, const std::string& title);

}  // namespace e2e
