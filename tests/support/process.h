// End-to-end helpers: the real binaries as background processes, their consoles, their
// windows (xdotool), and waiting for what they print.
#pragma once

#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts args[0] with its arguments (no shell) in cwd, stdout and stderr into out_path;
// with debug_log the game logs at DEBUG (TORVANE_LOG_LEVEL).
pid_t spawn_process(const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& out_path, bool debug_log);
// Sends the signal and waits up to 10 s; the exit status, or -1 when the process did not
// exit normally in time (it is killed then). pid becomes -1.
int stop_process(pid_t& pid, int signal);
bool process_alive(pid_t pid);

std::string read_file(const std::string& path);
// Names of the entries of a folder (none when it cannot be read).
std::vector<std::string> files_in(const std::string& folder);
// Polls done every 20 ms until it holds or the seconds pass; returns its last answer.
bool wait_for(const std::function<bool()>& done, double seconds = 15.0);

// The game running in the background from folder with the given arguments (after the
// binary), its console (at DEBUG) in folder/<console_name>. The binary is the run folder's
// unless another (an installed copy) is named.
struct GameProcess {
    pid_t pid = -1;
    std::string dir;
    std::string console_path;
    std::string window; // X window id, set by find_window

    GameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                const std::string& console_name = "console.txt", const std::string& binary = "");
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    std::string console() const { return read_file(console_path); }
    bool shows(const std::string& text) const;
    bool wait_shows(const std::string& text, double seconds = 15.0) const;
    // Waits for the game's window; its id, or "" after the time limit.
    std::string find_window();
    // xdotool commands against the window, e.g. {"keydown", "w"}, {"sleep", "1"}; true when
    // xdotool succeeded.
    bool xdo(const std::vector<std::vector<std::string>>& commands);
    // F5, then the path of the screenshot the game reports saving ("" on failure).
    std::string screenshot();
    // Sends the signal and waits for the exit status (-1 when it did not exit in time).
    int end_with(int signal) { return stop_process(pid, signal); }
};

// Waits (up to 20 s) for the first match of pattern in the game's console after *offset; on
// a match the groups go to *m (which refers into *text) and *offset moves past it.
bool next_match(const GameProcess& game, size_t* offset, const std::string& pattern,
                std::string* text, std::smatch* m);
