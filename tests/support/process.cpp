// End-to-end helpers shared by the tests that run the real binaries.
#include "support/process.h"

#include "support/harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts real programs as child processes and drives them from outside. A child's output goes to a
// file, and the tests learn what it did by polling that text; input reaches its window through
// xdotool. GameProcess joins these steps: its constructor spawns the child, xdo looks up the
// window on first use, and the destructor kills whatever still runs. The waits are bounded polling
// loops, so a child that hangs leads to a failed result.
pid_t spawn_process(const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& out_path, bool debug_log) {
    pid_t pid = fork();
    if(pid == 0) {
        if(chdir(cwd.c_str()) != 0)
            _exit(127);
        // Opened after the chdir, so a relative out_path lands in the child's working directory.
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if(debug_log)
            setenv("TORVANE_LOG_LEVEL", "DEBUG", 1);
        std::vector<char*> argv;
        for(const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Gives the child 1000 polls of 10 ms, about 10 seconds, to end after the signal, then kills it.
// The result is the exit status, or -1 when a signal ended it or there was no child. Setting pid
// to -1 makes a second stop, such as the destructor's after a test's own, do nothing.
int stop_process(pid_t& pid, int signal) {
    if(pid <= 0)
        return -1;
    kill(pid, signal);
    for(int k = 0; k < 1000; k++) {
        int status = 0;
        if(waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
}

bool process_alive(pid_t pid) {
    int status = 0;
    // WNOHANG gives 0 only while the child is still running; for one that has ended it gives the
    // pid and reaps it.
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With ec passed, a folder that cannot be opened gives an empty list instead of an exception.
    for(const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    return out;
}

bool wait_for(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while(!done()) {
        // Past the deadline the condition is tested once more, as it may have come true during the
        // last sleep.
        if(std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

GameProcess::GameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                         const std::string& console_name, const std::string& binary)
    : dir(folder), console_path(folder + "/" + console_name) {
    std::vector<std::string> args = {binary.empty() ? run_dir() + "/torvane" : binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid = spawn_process(args, dir, console_path, true);
}

GameProcess::~GameProcess() {
    stop_process(pid, SIGKILL);
}

bool GameProcess::shows(const std::string& text) const {
    return console().find(text) != std::string::npos;
}

bool GameProcess::wait_shows(const std::string& text, double seconds) const {
    return wait_for([&] { return shows(text); }, seconds);
}

std::string GameProcess::find_window() {
    wait_for(
        [&] {
            ChildResult r = run_program({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid),
                                         "--name", "^Torvane v0\\.1\\.3$"},
                                        "", 5.0);
            // xdotool prints one window id per line; the first is taken.
            window = r.exit_code == 0 ? r.output.substr(0, r.output.find('\n')) : "";
            return !window.empty();
        },
        10.0);
    return window;
}

bool GameProcess::xdo(const std::vector<std::vector<std::string>>& commands) {
    if(window.empty() && find_window().empty())
        return false;
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    for(const auto& c : commands) {
        argv.push_back(c[0]);
        // A {"key", "F5"} becomes key --window <id> F5; sleep takes no window, so its arguments
        // follow directly.
        if(c[0] != "sleep") {
            argv.push_back("--window");
            argv.push_back(window);
        }
        argv.insert(argv.end(), c.begin() + 1, c.end());
    }
    return run_program(argv, "", 20.0).exit_code == 0;
}

std::string GameProcess::screenshot() {
    // The search starts at this size, so the line of an earlier screenshot is not taken for the
    // new one.
    size_t before = console().size();
    if(!xdo({{"key", "F5"}}))
        return "";
    std::string path;
    wait_for([&] {
        std::string c = console();
        size_t at = c.find("Saved screenshot as ", before);
        // Waits for the newline too, since the line may be only partly written when the console is
        // read.
        if(at == std::string::npos || c.find('\n', at) == std::string::npos)
            return false;
        at += 20;
        path = c.substr(at, c.find('\n', at) - at);
        return true;
    });
    if(path.empty() || path[0] == '/')
        return path; // an installed copy names the file in full
    return dir + "/" + path;
}

// Looks for pattern in the console from *offset on, for about 20 seconds (800 polls of 25 ms). A
// match moves *offset past its end, so repeated calls walk through successive matches: from 100, a
// match at 7 of length 5 gives 112. Without a match *offset stays. The results in *m point into
// *text, so the caller must keep *text unchanged while reading them.
bool next_match(const GameProcess& game, size_t* offset, const std::string& pattern,
                std::string* text, std::smatch* m) {
    std::regex re(pattern);
    for(int k = 0; k < 800; k++) {
        std::string all = game.console();
        if(*offset <= all.size()) {
            *text = all.substr(*offset);
            if(std::regex_search(*text, *m, re)) {
                *offset += m->position(0) + m->length(0);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}
