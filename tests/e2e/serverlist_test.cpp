// The real client under Xvfb starting on the server list: the list comes from a loopback
// HTTP service and names a test server; a click on its row joins it.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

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

TEST(ServerlistE2E, ClickOnListedServerJoinsIt) {
    TempDir dir(true); // the game needs its fonts, models and images
    std::string port_file = dir.path() + "/server.port";
    pid_t server = spawn_process({run_dir() + "/testserver", "--map", run_dir() + "/maps/flat.vxl",
                                  "--port", "0", "--port-file", port_file},
                                 dir.path(), dir.path() + "/server.txt", false);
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
    // The game inherits the service addresses (and the loopback discovery target).
    setenv("TORVANE_SERVERLIST_URL", service.url("/serverlist.json").c_str(), 1);
    setenv("TORVANE_VERSION_URL", service.url("/tv/version/").c_str(), 1);
    GameProcess game(dir.path(), {});
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
    ASSERT_TRUE(game.wait_shows("current game version: v0.1.3")) << game.console();
    ASSERT_TRUE(wait_for([&] { return service.list_requests() == 1; }));
    // The pointer off the list, then time for the list to load and be drawn.
    ASSERT_TRUE(game.xdo({{"mousemove", "10", "10"}, {"sleep", "0.5"}})) << game.console();

    // The screenshot shows both rows: text ink in the name column of each.
    std::string shot = game.screenshot();
    ASSERT_FALSE(shot.empty()) << game.console();
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, shot.c_str()), 0u);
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
    ASSERT_TRUE(game.xdo({{"mousemove", "400", "518"}, {"sleep", "0.3"}, {"click", "1"}}));
    EXPECT_TRUE(game.wait_shows("Connection to " + id + " successful")) << game.console();
    EXPECT_TRUE(game.wait_shows("map data was")) << game.console();
    EXPECT_FALSE(game.shows("vex://127.0.0.1:9 successful"));
    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    stop_process(server, SIGTERM);
}

} // namespace
