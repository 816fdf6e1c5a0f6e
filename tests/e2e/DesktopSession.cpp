/*
 * Runs programs as child processes and drives them on a virtual X display of their own. Process
 * spawns a child in its own process group and ends that group on destruction; Run builds on it to
 * collect a command's output within a time limit. DesktopSession keeps an Xvfb server as a Process
 * and does its searching, typing and capturing through Run with command-line tools. StartOnDesktop
 * ties these together: session first, then the program with the session's environment, then the
 * wait for its window, with a fresh session for a second try.
 */
#include "DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer to the strings' own buffers, so the vector must outlive them and stay
// unchanged. The closing null marks the end of the list for the spawn call.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// `argv` must hold at least the program's name. A failed spawn does not throw: pid_ becomes -1 and
// ended() then reports true.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& workingDir, int stdoutFd, const std::string& stderrFile) {
    std::vector<std::string> args = argv;
    // The caller's environment, less every variable `extraEnv` names: a
    // "NAME=value" there replaces it, a bare "NAME" removes it.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // With extraEnv {"DISPLAY=:27", "LANG"}, the inherited DISPLAY and LANG are both left out
    // here, and only DISPLAY=:27 is added back below.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const auto& x) {
            return nameOf(x) == nameOf(entry);
        });
        if (!overridden)
            env.push_back(entry);
    }
    for (const auto& entry : extraEnv) {
        if (entry.find('=') != std::string::npos)
            env.push_back(entry);
    }
    // Taken only after the last change to both vectors, as a later push_back could move the
    // strings.
    auto argp = CStrings(args);
    auto envp = CStrings(env);

    // The child carries these actions out in the order they are added. The directory change comes
    // first, so a relative `stderrFile` is opened inside `workingDir`.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // The duplicate does not inherit close-on-exec, so a descriptor opened with O_CLOEXEC still
    // reaches the child as its standard output.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    // Appending lets several processes in turn write to one log, as the Xvfb attempts do.
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so that ending it ends its children too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's own PID the group's ID, which the destructor relies on when it
    // signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, args[0].c_str(), &actions, &attributes, argp.data(), envp.data()) !=
        0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

// Asks the group to end, allows three seconds, then kills it and waits so that no zombie remains.
// The check on pid_ matters: negating -1 would signal process 1, and 0 would signal the caller's
// own group.
Process::~Process() {
    if (pid_ <= 0 || ended())
        return;
    ::kill(-pid_, SIGTERM);
    if (!WaitFor([this] { return ended(); }, std::chrono::seconds(3))) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Does not block. waitpid hands out a child's status only once, so it is stored for later calls,
// and reaped_ prevents asking again about a PID the system may have reused. `status` receives the
// raw wait status and stays untouched while the child runs or if it was never spawned.
bool Process::ended(int* status) {
    if (pid_ <= 0)
        return true;
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    if (reaped_ && status)
        *status = status_;
    return reaped_;
}

// Returns whatever was written to standard output before the limit, even if the command did not
// finish. `exitCode` becomes -1 if the command was ended by a signal, never started or was still
// running; it is not written if the pipe cannot be made.
std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::chrono::milliseconds limit, int* exitCode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    std::string output;
    // -1 has its low seven bits set, so WIFEXITED is false for it and a status never filled in
    // ends up as exit code -1.
    int status = -1;
    {
        // The parent's copy of the write end is closed right after the spawn; while it stayed
        // open, read would never report the end of the output. Leaving this block destroys the
        // Process, which ends a command still running.
        Process process(argv, extraEnv, {}, fds[1]);
        ::close(fds[1]);
        // One deadline covers all the reads, so a command that keeps printing is cut off as well.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd pfd{fds[0], POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        // The output's end comes before the exit: a sanitizer build still
        // checks for leaks then, which on a busy machine takes seconds.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At least five seconds are granted here, even with the limit used up. A command that
        // hangs under a two-second limit can thus take about ten: two reading, five here and three
        // in the destructor.
        WaitFor([&] { return process.ended(&status); },
                std::max(left, std::chrono::milliseconds(5000)));
    }
    ::close(fds[0]);
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit. A
// slow condition can overrun the limit, since the time is checked only between calls.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

DesktopSession::DesktopSession() {
    // A display that is taken (its server exits at once) or takes no
    // connection within ten seconds is tried under another number.
    for (int attempt = 0; attempt < 5 && !xvfb_; ++attempt) {
        auto [xvfb, display] = startXvfb(attempt);
        if (!xvfb)
            return;
        // The wait also stops when the server has exited, so a taken display does not cost the
        // full ten seconds; that is why ended() is checked again afterwards.
        const bool answers = WaitFor(
            [&] {
                int status = -1;
                Run({"xdpyinfo", "-display", display}, {}, std::chrono::seconds(2), &status);
                return status == 0 || xvfb->ended();
            },
            std::chrono::seconds(10));
        if (answers && !xvfb->ended()) {
            // Set together with xvfb_, so a display name is kept only for a server that answered.
            display_ = display;
            xvfb_ = std::move(xvfb);
        }
    }
}

std::string DesktopSession::serverLog() const {
    std::ifstream in(logFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::pair<std::unique_ptr<Process>, std::string> DesktopSession::startXvfb(int attempt) {
    // One log serves all attempts. mkstemp only reserves the name, as the server opens the file
    // itself by path.
    if (logFile_.empty()) {
        char name[] = "/tmp/lumidra-xvfb-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            logFile_ = name;
        }
    }
    // A display number of this process's own, spread by its PID. Xvfb's
    // -displayfd hands out the lowest free number, which the X server of a
    // test just ended may still be giving up: it removes its socket only
    // after the new server has made it, and every connection then fails.
    const int number = 20 + static_cast<int>((::getpid() * 7 + attempt * 113) % 400);
    // The number lies between 20 and 419. PID 1000 gives 20 + 7000 % 400 = 220 on the first
    // attempt and 20 + 7113 % 400 = 333 on the next.
    const std::string display = ":" + std::to_string(number);
    auto xvfb =
        std::make_unique<Process>(std::vector<std::string>{"Xvfb", display, "-screen", "0",
                                                           "1280x900x24", "-nolisten", "tcp"},
                                  std::vector<std::string>{}, std::string(), -1, logFile_);
    return {std::move(xvfb), display};
}

DesktopSession::~DesktopSession() {
    // The server is ended before its log is deleted.
    xvfb_.reset();
    if (!logFile_.empty())
        ::unlink(logFile_.c_str());
}

// xdotool reads the name as a regular expression, anchored here so that a longer title does not
// match; special characters in `name` keep their meaning. The first of several matches is taken,
// and the result is empty if none appears in time.
std::string DesktopSession::waitForWindow(const std::string& name) {
    std::string id;
    WaitFor([&] {
        const std::string found =
            Run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, env());
        id = found.substr(0, found.find('\n'));
        return !id.empty();
    });
    return id;
}

// Judged by empty output alone, so the display must still be running for the answer to mean
// anything.
bool DesktopSession::windowGone(const std::string& name) {
    return WaitFor([&] {
        return Run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, env())
            .empty();
    });
}

// Comes before keys() and type(), which name no window and so reach whichever one has the focus.
void DesktopSession::focus(const std::string& window) {
    Run({"xdotool", "windowfocus", "--sync", window}, env());
}

// Each entry is one xdotool key or combination, sent by a process of its own; the pause gives the
// program time to react before the next.
void DesktopSession::keys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        Run({"xdotool", "key", "--clearmodifiers", key}, env());
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
}

// With 30 ms per character, a text of 100 takes about three seconds, which has to fit within Run's
// default limit.
void DesktopSession::type(const std::string& text) {
    Run({"xdotool", "type", "--delay", "30", text}, env());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Under X the program that owns the selection delivers its contents, so it must still be running
// and responding.
std::string DesktopSession::clipboard() {
    return Run({"xclip", "-o", "-selection", "clipboard"}, env(), std::chrono::seconds(5));
}

void DesktopSession::screenshot(const std::string& window, const std::string& file) {
    Run({"import", "-window", window, file}, env(), std::chrono::seconds(20));
}

// An empty `window` in the result means no start succeeded. `failures` can hold the first start's
// report even when the second one worked.
StartedProgram StartOnDesktop(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extraEnv, const std::string& folder,
                              const std::string& logFolder, const std::string& title) {
    StartedProgram started;
    for (int attempt = 0; attempt < 2 && started.window.empty(); ++attempt) {
        // The old program goes before the session whose display it uses is replaced.
        started.program.reset();
        started.session = std::make_unique<DesktopSession>();
        if (!started.session->ok())
            return started;
        std::vector<std::string> env = started.session->env();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // Each start has its own file. `logFolder` should be absolute if `folder` is set: the
        // child opens the path after changing directory, while the reading below starts from the
        // caller's.
        const std::string errors =
            logFolder + "/lumidra-stderr-" + std::to_string(attempt) + ".txt";
        started.program = std::make_unique<Process>(argv, env, folder, -1, errors);
        started.window = started.session->waitForWindow(title);
        if (started.window.empty()) {
            std::ifstream said(errors);
            const std::string program((std::istreambuf_iterator<char>(said)),
                                      std::istreambuf_iterator<char>());
            started.failures += "start " + std::to_string(attempt + 1) + " on " +
                                started.session->display() + ", the program said:\n" + program +
                                "\nthe X server said:\n" + started.session->serverLog() + "\n";
            std::cerr << started.failures;
        }
    }
    return started;
}

}  // namespace e2e
