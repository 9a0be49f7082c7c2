// Test helpers shared by every test file.
#include "support/harness.h"

#include <GLFW/glfw3.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

std::string run_dir() {
    return TORVANE_RUN_DIR;
}

GLFWwindow* test_gl_window() {
    static GLFWwindow* window = nullptr;
    if(window)
        return window;
    // Many test processes connect to one Xvfb at once; under load a connection can be
    // refused for a moment, so a few attempts are made before giving up.
    bool ready = false;
    for(int attempt = 0; attempt < 50 && !ready; attempt++) {
        ready = glfwInit() == GLFW_TRUE;
        if(!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if(!ready) {
        ADD_FAILURE() << "glfwInit failed: is DISPLAY set (run under xvfb-run)?";
        return nullptr;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    window = glfwCreateWindow(800, 600, "Torvane tests", nullptr, nullptr);
    if(!window) {
        ADD_FAILURE() << "could not create a hidden GL window";
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    return window;
}

TempDir::TempDir(bool link_assets) {
    char pattern[] = "/tmp/torvane-test-XXXXXX";
    char* made = mkdtemp(pattern);
    if(!made) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
        return;
    }
    path_ = made;
    old_cwd_ = fs::current_path().string();
    // Only on request: a test writing its own fixture into one of these folders would
    // otherwise write through the link into the shared run folder.
    if(link_assets) {
        for(const char* sub : {"kv6", "png", "wav", "fonts", "maps"}) {
            fs::path src = fs::path(run_dir()) / sub;
            std::error_code ec;
            if(fs::exists(src, ec))
                fs::create_directory_symlink(src, fs::path(path_) / sub, ec);
        }
    }
    fs::current_path(path_);
}

TempDir::~TempDir() {
    if(path_.empty())
        return;
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(path_) / name;
    if(p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void GlTest::SetUp() {
    window = test_gl_window();
    ASSERT_NE(window, nullptr);
}

namespace {

// Reads everything from fd until it closes or the deadline passes.
std::string drain(int fd, pid_t pid, double timeout_seconds, bool* timed_out) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(timeout_seconds * 1000));
    char buf[4096];
    *timed_out = false;
    for(;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if(left <= 0) {
            *timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if(r < 0 && errno == EINTR)
            continue;
        if(r <= 0)
            continue;
        ssize_t n = read(fd, buf, sizeof(buf));
        if(n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

ChildResult wait_child(pid_t pid, int fd, double timeout_seconds) {
    ChildResult result;
    bool timed_out = false;
    result.output = drain(fd, pid, timeout_seconds, &timed_out);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if(WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if(WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    if(timed_out)
        result.output += "\n[harness: time limit reached, child killed]\n";
    return result;
}

} // namespace

ChildResult run_in_child(const std::function<void()>& fn) {
    int fds[2];
    if(pipe(fds) != 0)
        return {};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    return wait_child(pid, fds[0], 60.0);
}

ChildResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                        double timeout_seconds) {
    int fds[2];
    if(pipe(fds) != 0)
        return {};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        if(!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for(const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    return wait_child(pid, fds[0], timeout_seconds);
}
