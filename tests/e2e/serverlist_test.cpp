// The real client under Xvfb starting on the server list: the list comes from a loopback
// HTTP service and names a test server; a click on its row joins it.
#include "support/harness.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_for(const std::function<bool()>& done, double seconds = 15.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while(!done()) {
        if(std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a program from cwd with extra environment, its output into out.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
            const std::vector<std::pair<std::string, std::string>>& env) {
    pid_t pid = fork();
    if(pid == 0) {
        if(chdir(cwd.c_str()) != 0)
            _exit(127);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        for(const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for(const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Sends the signal and waits up to 10 s; the exit status, or -1.
int stop(pid_t& pid, int signal) {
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

// Answers every request on a loopback port: the list for "/serverlist.json", the version
// text for anything else; counts the list requests.
class list_service {
  public:
    list_service(std::string list, std::string version)
        : list_(std::move(list)), version_(std::move(version)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
        socklen_t length = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~list_service() {
        stopping_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int list_requests() const { return list_requests_; }

  private:
    void run() {
        while(!stopping_) {
            pollfd p = {fd_, POLLIN, 0};
            if(poll(&p, 1, 5) <= 0)
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if(c < 0)
                continue;
            std::string got;
            char buf[2048];
            for(int k = 0; k < 400 && got.find("\r\n\r\n") == std::string::npos; k++) {
                pollfd q = {c, POLLIN, 0};
                if(poll(&q, 1, 5) <= 0)
                    continue;
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if(n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
            bool list = got.rfind("GET /serverlist.json ", 0) == 0;
            list_requests_ += list;
            std::string out = "HTTP/1.0 200 OK\r\n\r\n" + (list ? list_ : version_);
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::string list_, version_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> list_requests_{0};
    std::thread thread_;
};

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", 5.0).output;
}

TEST(ServerlistE2E, ClickOnListedServerJoinsIt) {
    TempDir dir(true); // the game needs its fonts, models and images
    std::string port_file = dir.path() + "/server.port";
    pid_t server = spawn({run_dir() + "/testserver", "--map", run_dir() + "/maps/flat.vxl",
                          "--port", "0", "--port-file", port_file},
                         dir.path(), dir.path() + "/server.txt", {});
    ASSERT_TRUE(wait_for([&] { return !read_file(port_file).empty(); }, 10.0));
    std::string id = "vex://127.0.0.1:" + std::to_string(atoi(read_file(port_file).c_str()));

    // Two rows: the test server with more players on top, a silent loopback port below.
    list_service service(R"([{"name":"Test server","identifier":")" + id +
                             R"(","map":"flat","game_mode":"ctf","country":"DE",
                              "players_current":4,"players_max":16},
                             {"name":"Nobody home","identifier":"vex://127.0.0.1:9",
                              "map":"none","game_mode":"tc","players_current":0,
                              "players_max":16}])",
                         "v0.1.3");
    std::string console_path = dir.path() + "/console.txt";
    pid_t game = spawn({run_dir() + "/torvane"}, dir.path(), console_path,
                       {{"TORVANE_LOG_LEVEL", "DEBUG"},
                        {"TORVANE_SERVERLIST_URL", service.url("/serverlist.json")},
                        {"TORVANE_VERSION_URL", service.url("/tv/version/")},
                        {"TORVANE_LAN_TARGET", "127.0.0.1:9"}});
    auto console = [&] { return read_file(console_path); };
    auto shows = [&](const std::string& text) { return console().find(text) != std::string::npos; };
    ASSERT_TRUE(wait_for([&] { return shows("current game version: v0.1.3"); })) << console();
    ASSERT_TRUE(wait_for([&] { return service.list_requests() == 1; }));
    std::string window;
    ASSERT_TRUE(wait_for([&] {
        std::string out = xdotool({"search", "--pid", std::to_string(game), "--name", "Torvane"});
        window = out.substr(0, out.find('\n'));
        return !window.empty();
    }));
    // The pointer off the list, then time for the list to load and be drawn.
    xdotool({"mousemove", "--window", window, "10", "10"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The screenshot shows both rows: text ink in the name column of each.
    size_t before = console().size();
    xdotool({"key", "--window", window, "F5"});
    std::string shot;
    ASSERT_TRUE(wait_for([&] {
        std::string c = console();
        size_t at = c.find("Saved screenshot as ", before);
        if(at == std::string::npos || c.find('\n', at) == std::string::npos)
            return false;
        shot = c.substr(at + 20, c.find('\n', at) - at - 20);
        return true;
    })) << console();
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, (dir.path() + "/" + shot).c_str()), 0u);
    ASSERT_EQ(w, 800u);
    // 800 × 600, two rows: their texts span window rows 510 … 526 and 530 … 546 (from the
    // top); the bright row's name is white, the empty server's grey.
    auto brightest = [&](unsigned y0, unsigned y1) {
        int best = 0;
        for(unsigned y = y0; y < y1; y++)
            for(unsigned x = 175; x < 430; x++)
                best = std::max(best, int(image[(y * w + x) * 4]));
        return best;
    };
    EXPECT_GT(brightest(510, 527), 230);
    EXPECT_NEAR(brightest(530, 547), 128, 15);
    EXPECT_LT(brightest(300, 500), 90) << "nothing above the rows";
    free(image);

    // Hover the top row, then click it: the hover of the drawn frame picks the row.
    xdotool({"mousemove", "--window", window, "400", "518"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool({"click", "--window", window, "1"});
    EXPECT_TRUE(wait_for([&] { return shows("Connection to " + id + " successful"); }))
        << console();
    EXPECT_TRUE(wait_for([&] { return shows("map data was"); })) << console();
    EXPECT_FALSE(shows("vex://127.0.0.1:9 successful"));
    EXPECT_EQ(stop(game, SIGTERM), 0) << console();
    stop(server, SIGTERM);
}

} // namespace
