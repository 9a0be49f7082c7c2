// Test helpers shared by every test file.
#include "support/harness.h"

#include "core/window.h"
#include "render/glx.h"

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

extern char** environ;

namespace {

// The environment the process started with: a fresh process gets the caller's environment
// that way, whatever its own run of the test changed before the call.
const std::vector<std::string> start_environment = [] {
    std::vector<std::string> out;
    for(char** e = environ; e && *e; e++)
        out.emplace_back(*e);
    return out;
}();

// The folders of the TempDirs alive now, so that a fresh process can remove its own.
std::vector<std::string>& live_temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

} // namespace

std::string run_dir() {
    return TORVANE_RUN_DIR;
}

namespace {

GLFWwindow* window = nullptr; // the hidden window, once made

} // namespace

GLFWwindow* test_gl_window() {
    if(window) {
        glfwMakeContextCurrent(window);
        return window;
    }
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
    // As the game does right after making its window: every GL object made later (chunk and
    // model lists, which outlive a test) takes the same path.
    glext_init();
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
    live_temp_dirs().push_back(path_);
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
    std::erase(live_temp_dirs(), path_);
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

void test_gl_release() {
    if(window)
        glfwMakeContextCurrent(nullptr);
}

void test_clock_reset() {
    if(window)
        glfwSetTime(0.0);
    window_frame_time_set(0.0);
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

namespace {

// A fork with a pipe from the child, the standard streams flushed first so that nothing
// buffered is written twice. The child keeps the pipe's write end, the parent its read end
// (fd); pid is 0 in the child, and -1 (with fd -1) when no pipe could be made.
struct piped_fork {
    pid_t pid;
    int fd;
};

piped_fork fork_with_pipe() {
    int fds[2];
    if(pipe(fds) != 0)
        return {-1, -1};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        return {0, fds[1]};
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Forks with stdout and stderr of the child going into a pipe; the child runs body and
// exits 0 when it returns.
ChildResult run_forked(const std::function<void()>& body, double timeout_seconds) {
    piped_fork child = fork_with_pipe();
    if(child.fd < 0)
        return {};
    if(child.pid == 0) {
        dup2(child.fd, STDOUT_FILENO);
        dup2(child.fd, STDERR_FILENO);
        close(child.fd);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    return wait_child(child.pid, child.fd, timeout_seconds);
}

} // namespace

ChildResult run_in_child(const std::function<void()>& fn) {
    return run_forked(fn, 60.0);
}

namespace {

// In a fresh process: which call of the test runs its body, and the pipe to write to.
constexpr const char* FRESH_CALL = "TORVANE_TEST_FRESH_CALL";
constexpr const char* FRESH_FD = "TORVANE_TEST_FRESH_FD";
constexpr const char* FRESH_CWD = "TORVANE_TEST_FRESH_CWD";
// Set in a fresh process that runs a whole test (test_runs_in_fresh_process).
constexpr const char* FRESH_TEST = "TORVANE_TEST_FRESH_TEST";

// The fresh process's own run of the test up to the call made folders the caller never sees.
void remove_fresh_temp_dirs() {
    std::error_code ec;
    for(const std::string& dir : live_temp_dirs())
        fs::remove_all(dir, ec);
}

} // namespace

ChildResult run_in_fresh_process(const std::function<void()>& fn) {
    static const testing::TestInfo* test = nullptr;
    static int calls = 0;
    const testing::TestInfo* now = testing::UnitTest::GetInstance()->current_test_info();
    if(now != test) {
        test = now;
        calls = 0;
    }
    int call = calls++;
    if(const char* wanted = getenv(FRESH_CALL)) {
        if(call != atoi(wanted))
            return {};
        int fd = atoi(getenv(FRESH_FD) ? getenv(FRESH_FD) : "-1");
        std::string cwd = getenv(FRESH_CWD) ? getenv(FRESH_CWD) : "";
        fflush(stdout);
        fflush(stderr);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
        clearenv();
        for(const std::string& e : start_environment)
            if(e.rfind("TORVANE_TEST_FRESH_", 0) != 0)
                putenv(strdup(e.c_str()));
        if(chdir(cwd.c_str()) != 0)
            printf("[harness: cannot enter %s]\n", cwd.c_str());
        atexit(remove_fresh_temp_dirs); // for bodies that end with exit()
        fn();
        fflush(stdout);
        fflush(stderr);
        remove_fresh_temp_dirs();
        _exit(0);
    }
    if(!now)
        return {};
    std::string filter =
        std::string("--gtest_filter=") + now->test_suite_name() + "." + now->name();
    piped_fork child = fork_with_pipe();
    if(child.fd < 0)
        return {};
    if(child.pid == 0) {
        // What the test prints before it reaches the call is not part of the result.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv(FRESH_CALL, std::to_string(call).c_str(), 1);
        setenv(FRESH_FD, std::to_string(child.fd).c_str(), 1);
        setenv(FRESH_CWD, fs::current_path().c_str(), 1);
        char self[] = "/proc/self/exe";
        char* args[] = {self, filter.data(), nullptr};
        execv(self, args);
        _exit(127);
    }
    return wait_child(child.pid, child.fd, 60.0);
}

bool test_runs_in_fresh_process() {
    const testing::TestInfo* now = testing::UnitTest::GetInstance()->current_test_info();
    if(getenv(FRESH_TEST) || !now)
        return false;
    std::string filter =
        std::string("--gtest_filter=") + now->test_suite_name() + "." + now->name();
    setenv(FRESH_TEST, "1", 1);
    ChildResult r = run_program({"/proc/self/exe", filter}, "", 120.0);
    unsetenv(FRESH_TEST);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return true;
}

int fresh_process_finish(int status) {
    if(!getenv(FRESH_CALL))
        return status;
    int fd = atoi(getenv(FRESH_FD) ? getenv(FRESH_FD) : "-1");
    dprintf(fd, "[harness: the test never reached its fresh-process call %s]\n",
            getenv(FRESH_CALL));
    return 125;
}

ChildResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                        double timeout_seconds) {
    return run_forked(
        [&] {
            if(!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(127);
            std::vector<char*> args;
            for(const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        },
        timeout_seconds);
}

std::string read_stream(FILE* f) {
    fflush(f);
    rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    return out;
}
