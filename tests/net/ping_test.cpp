// Ping tests on loopback: the real test server, scripted peers for the resend schedule and
// hostile replies, local-network discovery aimed at loopback, and the ping thread together
// with serverlist_lock.
#include "net/ping.h"

#include "core/log.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "support/harness.h"
#include "support/testserver_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using clock_type = std::chrono::steady_clock;

// Discovery from anything in this test binary (and the programs it starts) goes to
// loopback, never to the broadcast address, and to a privileged port nobody listens on: the
// ten discovery ports lie in the ephemeral range, where parallel tests bind their sockets.
// Cases that need a particular target set their own.
constexpr const char* TEST_LAN_TARGET = "127.0.0.1:9";
// The initialiser runs during static initialisation, before any test body, and the final 1 makes
// setenv replace a value already present in the environment. Nothing reads the variable
// afterwards.
const bool lan_target_on_loopback = [] {
    setenv("TORVANE_LAN_TARGET", TEST_LAN_TARGET, 1);
    return true;
}();

// Measures real time on the steady clock, so deadlines built on it keep running while fake_now
// stands still.
double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// A datagram socket bound on a loopback address, standing in for a server.
class udp_peer {
  public:
    // Port 0 lets the kernel pick a free port. An explicit port is for a peer that must share its
    // port number with another peer on a different loopback address.
    explicit udp_peer(const char* ip = "127.0.0.1", uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(port);
        // A constructor cannot use the fatal ASSERT form, which returns from the function, so a
        // failed bind is only recorded here.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << ip << ":" << port;
        socklen_t length = sizeof(a);
        // Reads the address back, since with port 0 the number is known only after bind.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~udp_peer() { close(fd_); }
    udp_peer(const udp_peer&) = delete;
    udp_peer& operator=(const udp_peer&) = delete;
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // Waits up to `seconds` for one datagram.
    bool receive(std::string* data, sockaddr_in* from = nullptr, double seconds = 5.0) {
        // A timeout of 0 makes poll return at once, which lets callers drain the socket. On a
        // timeout or an error the method returns false and leaves *data and *from untouched.
        pollfd p = {fd_, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
            return false;
        char buf[2048];
        sockaddr_in sender = {};
        socklen_t length = sizeof(sender);
        ssize_t n =
            recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        // Only a negative count is a failure: 0 is a valid empty datagram and yields an empty
        // string.
        if(n < 0)
            return false;
        data->assign(buf, static_cast<size_t>(n));
        if(from)
            *from = sender;
        return true;
    }
    // Sends from the bound socket, so the receiver sees this peer's own address and port as the
    // source. The tests on reply origin depend on that.
    void send_to(const sockaddr_in& to, const std::string& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// What the callbacks saw, from the ping thread.
struct recorded {
    // True when the callback was given a list entry, that is, for a local discovery reply. For a
    // pinged server it is false and the entry stays zeroed.
    bool lan;
    serverlist_entry entry;
    float seconds;
    std::string identifier;
};
// Guards results and finished_count. Both callbacks change them under this lock and then signal
// record_changed.
std::mutex record_lock;
std::condition_variable record_changed;
std::vector<recorded> results;
int finished_count = 0;

// Copies what the pointers refer to, so a test can look at the record after the callback has
// returned.
void on_result(const serverlist_entry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> lock(record_lock);
    recorded r = {};
    r.lan = entry != nullptr;
    if(entry)
        r.entry = *entry;
    r.seconds = seconds;
    // Building a std::string from a null pointer is undefined, so a null identifier is stored as
    // an empty one.
    r.identifier = identifier ? identifier : "";
    results.push_back(r);
    record_changed.notify_all();
}

void on_finished() {
    std::lock_guard<std::mutex> lock(record_lock);
    finished_count++;
    record_changed.notify_all();
}

// The predicate runs with record_lock held. It may read results and finished_count directly but
// must not call recorded_results(), which would lock the same non-recursive mutex again. On a
// timeout the predicate's last value is returned.
template <class Pred> bool wait_record(Pred pred, double seconds = 5.0) {
    std::unique_lock<std::mutex> lock(record_lock);
    return record_changed.wait_for(lock, std::chrono::duration<double>(seconds), pred);
}

// Returns a copy, so tests can loop over it without the lock while the ping thread may still add
// results.
std::vector<recorded> recorded_results() {
    std::lock_guard<std::mutex> lock(record_lock);
    return results;
}

// The clock the ping thread reads in tests that step through the resend schedule.
std::atomic<double> fake_now{100.0};
// The test stores a new time while the ping thread reads it, hence the atomic.
double fake_clock() {
    return fake_now.load();
}

std::string lan_identifier(const char* ip, uint16_t port) {
    in_addr a;
    inet_pton(AF_INET, ip, &a);
    return "vex://" + std::to_string(static_cast<int32_t>(a.s_addr)) + ":" + std::to_string(port);
}

// Brings up the ping module around each test and resets the state that tests share: the records,
// the fake time and the discovery target.
class PingThread : public testing::Test {
  protected:
    void SetUp() override {
        {
            // The records are globals that outlive a test, so what the previous one left is
            // cleared before ping_init().
            std::lock_guard<std::mutex> lock(record_lock);
            results.clear();
            finished_count = 0;
        }
        fake_now = 100.0;
        ping_init();
    }
    // The clock and the target are put back only after ping_deinit(), so neither changes under a
    // test's own run, and the next test starts from the defaults.
    void TearDown() override {
        ping_deinit();
        ping_set_clock(nullptr);
        setenv("TORVANE_LAN_TARGET", TEST_LAN_TARGET, 1);
    }
    // The environment is shared by the whole process, so tests set the target before they start
    // the thread, and TearDown puts it back.
    void lan_target(const std::string& target) { setenv("TORVANE_LAN_TARGET", target.c_str(), 1); }
    // Waits until the finished callback has run `count` times in this test.
    bool wait_finished(int count = 1, double seconds = 5.0) {
        // finished_count adds up over all starts in a test, so waiting for a second run needs a
        // count of 2.
        return wait_record([&] { return finished_count >= count; }, seconds);
    }
};

// Runs against a real server and expects three results: an answer for the dotted address, one for
// the host name, and one local discovery entry.
TEST_F(PingThread, TestServerAnswersHelloAndDiscovery) {
    TempDir dir;
    std::vector<uint8_t> vxl = test_vxl([](int, int) { return 40; });
    // The file's base name matters: the discovery reply is later expected to give the map as
    // "island".
    dir.write("island.vxl", std::string(vxl.begin(), vxl.end()));
    testserver_process server(dir.path(), {"--map", dir.path() + "/island.vxl", "--mode", "tc"});
    ASSERT_TRUE(server.running());
    // A server that stays silent keeps the thread listening for the local reply.
    udp_peer silent;
    lan_target("127.0.0.1:" + std::to_string(server.port()));

    std::string identifier = "vex://16777343:" + std::to_string(server.port());
    ping_add("127.0.0.1", server.port(), identifier.c_str());
    // A host name is resolved on the thread and pinged like dotted text.
    std::string by_name = "vex://localhost:" + std::to_string(server.port());
    ping_add("localhost", server.port(), by_name.c_str());
    ping_add("127.0.0.1", silent.port(), "silent");
    ping_start(on_finished, on_result);
    // The three results may arrive in any order, so they are sorted out by kind below instead of
    // by position.
    ASSERT_TRUE(wait_record([] { return results.size() >= 3; }));

    recorded lan = {};
    std::vector<std::string> answered;
    for(const recorded& r : recorded_results()) {
        if(r.lan) {
            lan = r;
            continue;
        }
        answered.push_back(r.identifier);
        EXPECT_GE(r.seconds, 0.0f);
        EXPECT_LT(r.seconds, 2.0f);
    }
    // Sorted order puts the numeric identifier first, since '1' comes before the 'l' of localhost.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<std::string>{identifier, by_name}));
    ASSERT_TRUE(lan.lan);
    EXPECT_STREQ(lan.entry.name, "Torvane test server");
    EXPECT_STREQ(lan.entry.map, "island");
    EXPECT_STREQ(lan.entry.game_mode, "tc");
    EXPECT_EQ(lan.entry.players_current, 0);
    EXPECT_EQ(lan.entry.players_max, 32);
    EXPECT_STREQ(lan.entry.country, "LAN");
    EXPECT_EQ(lan.entry.identifier, identifier) << "127.0.0.1 in the integer form";
    EXPECT_GE(lan.entry.ping, 0);
    EXPECT_TRUE(lan.identifier.empty());
    EXPECT_TRUE(ping_running()) << "the silent server is still awaited";
}

// Steps the fake clock through 100, 102.5, 105, 107.5 and 110. The first four each bring one
// "HELLO" to the silent server and the last drops it. Each receive confirms that the thread has
// acted on one step before the clock moves to the next.
TEST_F(PingThread, ResendScheduleForSilentAndLateServers) {
    ping_set_clock(fake_clock);
    int old_level = log_get_level();
    log_set_level(LOG_WARN);
    // The log goes to a temporary file so that the retry warnings can be counted at the end.
    FILE* console = tmpfile();
    log_set_console(console);

    udp_peer silent, late, discovery;
    lan_target("127.0.0.1:" + std::to_string(discovery.port()));
    ping_add("127.0.0.1", silent.port(), "vex://silent");
    ping_add("127.0.0.1", late.port(), "vex://late");
    ping_start(on_finished, on_result);

    std::string got;
    sockaddr_in from = {};
    ASSERT_TRUE(discovery.receive(&got));
    EXPECT_EQ(got, "HELLOLAN");
    EXPECT_FALSE(discovery.receive(&got, nullptr, 0.02)) << "one port: one datagram";
    ASSERT_TRUE(silent.receive(&got));
    EXPECT_EQ(got, "HELLO");
    ASSERT_TRUE(late.receive(&got));

    // Exactly the interval is not yet overdue.
    fake_now = 102.0;
    // A short real wait is enough here, because the thread sees no progress on the fake clock.
    EXPECT_FALSE(silent.receive(&got, nullptr, 0.03));
    fake_now = 102.5;
    ASSERT_TRUE(silent.receive(&got));
    EXPECT_EQ(got, "HELLO");
    ASSERT_TRUE(late.receive(&got));
    fake_now = 105.0;
    ASSERT_TRUE(silent.receive(&got));
    // Keeps the address the "HELLO" came from, which is where the late reply has to go.
    ASSERT_TRUE(late.receive(&got, &from));
    // The late server answers its third "HELLO" an eighth of a second after it was sent.
    fake_now = 105.125;
    late.send_to(from, "HI");
    ASSERT_TRUE(wait_record([] { return !results.empty(); }));
    // 7.5 seconds after the first send the silent server is still within its limit, so it gets a
    // fourth datagram.
    fake_now = 107.5;
    ASSERT_TRUE(silent.receive(&got));
    EXPECT_EQ(got, "HELLO");
    EXPECT_FALSE(late.receive(&got, nullptr, 0.02)) << "an answered server gets no more";
    fake_now = 110.0; // more than 8 s after the first send: dropped
    ASSERT_TRUE(wait_finished());
    EXPECT_FALSE(silent.receive(&got, nullptr, 0.02)) << "four datagrams in all";

    std::vector<recorded> r = recorded_results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].lan);
    EXPECT_EQ(r[0].identifier, "vex://late");
    // The time counts from the latest "HELLO", not the first: 105.125 - 105.0. Both values and the
    // difference are exact in binary, so an exact comparison holds.
    EXPECT_EQ(r[0].seconds, 0.125f);
    EXPECT_FALSE(ping_running());

    // The console is put back before the file is closed, so the logger is not left with a closed
    // stream.
    log_set_console(stderr);
    log_set_level(old_level);
    // The same stream was written to and is now read, which C allows only after a flush or a
    // reposition.
    fflush(console);
    rewind(console);
    std::string log;
    char line[512];
    while(fgets(line, sizeof(line), console))
        log += line;
    fclose(console);
    size_t warnings = 0;
    for(size_t at = log.find("Ping timeout on some server(s), retrying"); at != std::string::npos;
        at = log.find("Ping timeout on some server(s), retrying", at + 1))
        warnings++;
    // Three in a row: written once, then counted.
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("\u2026 repeated 2 times"), std::string::npos) << log;
}

// Each row sends its datagrams in order to one pending ping. Where the first must be ignored, a
// closing "HO" from the pinged address ends the ping. The finish has to come within 5 seconds,
// sooner than a silent server would be dropped, so it shows that the wrong text itself ended the
// wait.
TEST_F(PingThread, ReplyMustComeFromThePingedAddress) {
    enum sender { PINGED, OTHER_PORT, OTHER_HOST };
    // The s suffix on the literals keeps an embedded zero byte and the text after it, which a
    // plain C string would lose.
    const struct {
        const char* name;
        std::vector<std::pair<sender, std::string>> datagrams; // in order
        bool result;
    } cases[] = {
        {"HI from the pinged address", {{PINGED, "HI"}}, true},
        {"HI, a zero byte and more", {{PINGED, "HI\0xy"s}}, true},
        {"longer text", {{PINGED, "HIX"}}, false},
        {"other text", {{PINGED, "HO"}}, false},
        {"HI from another port", {{OTHER_PORT, "HI"}, {PINGED, "HO"}}, false},
        {"HI from another host, same port", {{OTHER_HOST, "HI"}, {PINGED, "HO"}}, false},
        {"over-long datagram", {{PINGED, "HI" + std::string(700, 0)}, {PINGED, "HO"}}, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // SetUp runs once for the whole test, so each row clears the records itself. Otherwise
            // wait_finished() would be satisfied by the previous row's count.
            std::lock_guard<std::mutex> lock(record_lock);
            results.clear();
            finished_count = 0;
        }
        udp_peer pinged;
        udp_peer other_port;
        // Same port number on another loopback address, so only the host part tells this sender
        // from the pinged one.
        udp_peer other_host("127.0.0.2", pinged.port());
        ping_add("127.0.0.1", pinged.port(), "vex://pinged");
        ping_start(on_finished, on_result);
        std::string got;
        sockaddr_in client = {};
        // The sender of the "HELLO" is the ping thread's own socket address, the target for every
        // scripted reply.
        ASSERT_TRUE(pinged.receive(&got, &client));
        ASSERT_EQ(got, "HELLO");
        for(const auto& [who, bytes] : c.datagrams) {
            udp_peer& p = who == PINGED ? pinged : who == OTHER_PORT ? other_port : other_host;
            p.send_to(client, bytes);
        }
        ASSERT_TRUE(wait_finished());
        std::vector<recorded> r = recorded_results();
        ASSERT_EQ(r.size(), c.result ? 1u : 0u);
        if(c.result) {
            EXPECT_EQ(r[0].identifier, "vex://pinged");
        }
        // Ends the run before the peers close and the next row reuses the module.
        ping_stop();
    }
}

// Sends broken, over-long and repeated replies from one address and a well-formed one from
// another, then checks that each sender gives one entry with its fields cut to size.
TEST_F(PingThread, LocalRepliesFromHostileSenders) {
    ping_set_clock(fake_clock);
    // 127.0.0.200 has a last octet above 127: its integer form is negative.
    udp_peer local("127.0.0.200");
    udp_peer marker;
    udp_peer silent;
    lan_target("127.0.0.200:" + std::to_string(local.port()));
    ping_add("127.0.0.1", silent.port(), "vex://silent");
    ping_start(on_finished, on_result);
    std::string got;
    sockaddr_in client = {};
    ASSERT_TRUE(local.receive(&got, &client));
    EXPECT_EQ(got, "HELLOLAN");

    fake_now = 100.0123; // the reply's ping: 12.3 ms, rounded up
    // Every field tests a conversion: 100 letters are cut to 31, a number as map gives an empty
    // string, the mode is cut to the 10 characters "territory ", 3.9 players become 3 and a text
    // as maximum becomes 0.
    const std::string valid = R"({"name":")" + std::string(100, 'n') +
                              R"(","map":5,"game_mode":"territory control",)"
                              R"("players_current":3.9,"players_max":"x"})";
    // Keeps the valid reply clear of the over-long case, so that only its fields are cut and the
    // datagram itself is accepted.
    ASSERT_LT(valid.size(), 511u);
    // The valid reply goes out twice, since a second one from the same sender must not add an
    // entry. The empty string is sent as an empty datagram.
    for(const std::string& bytes :
        {"not json"s, "[1,2]"s, R"({"name":)"s, "{\"name\":\"" + std::string(700, 'a') + "\"}",
         "\"text\""s, ""s, valid, valid})
        local.send_to(client, bytes);
    // Sent last, so once its entry shows up the earlier datagrams have been dealt with and the
    // count below is final.
    marker.send_to(client, R"({"name":"marker"})");
    ASSERT_TRUE(wait_record([] {
        for(const recorded& r : results)
            if(strcmp(r.entry.name, "marker") == 0)
                return true;
        return false;
    }));

    std::vector<recorded> r = recorded_results();
    ASSERT_EQ(r.size(), 2u) << "one entry per sender; the rest is not a reply";
    ASSERT_TRUE(r[0].lan);
    EXPECT_EQ(r[0].entry.name, std::string(31, 'n'));
    EXPECT_STREQ(r[0].entry.map, "");
    EXPECT_STREQ(r[0].entry.game_mode, "territory ");
    EXPECT_EQ(r[0].entry.players_current, 3);
    EXPECT_EQ(r[0].entry.players_max, 0);
    EXPECT_EQ(r[0].entry.ping, 13);
    std::string identifier = lan_identifier("127.0.0.200", local.port());
    EXPECT_EQ(identifier, "vex://-939523969:" + std::to_string(local.port()));
    EXPECT_EQ(r[0].entry.identifier, identifier);
    char host[32];
    int port = 0;
    // Splitting the identifier must give the dotted address back, which checks that the negative
    // integer form survives the round trip.
    ASSERT_TRUE(network_identifier_split(r[0].entry.identifier, host, &port));
    EXPECT_STREQ(host, "127.0.0.200");
    EXPECT_EQ(port, local.port());
    EXPECT_EQ(r[1].entry.identifier, lan_identifier("127.0.0.1", marker.port()));
}

// With no server added, a run consists of one discovery datagram and the listening time after it.
TEST_F(PingThread, NothingPendingBroadcastsOnceAndEnds) {
    udp_peer discovery;
    lan_target("127.0.0.1:" + std::to_string(discovery.port()));
    ping_start(on_finished, on_result);
    std::string got;
    ASSERT_TRUE(discovery.receive(&got));
    EXPECT_EQ(got, "HELLOLAN");
    // It listens for local replies for a while, then ends without another datagram.
    auto listening = clock_type::now();
    ASSERT_TRUE(wait_finished());
    // The measurement starts only after the datagram has arrived here, a little later than the
    // thread's own start, hence the slack of 0.1 seconds.
    EXPECT_GE(seconds_since(listening), PING_LAN_LISTEN_SECONDS - 0.1);
    EXPECT_FALSE(discovery.receive(&got, nullptr, 0.02));
    // The finished callback comes from the thread itself, which may still count as running for a
    // moment, so the state is polled.
    auto start = clock_type::now();
    while(ping_running() && seconds_since(start) < 2.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ping_running());
    // Another start runs a new thread.
    ping_start(on_finished, on_result);
    ASSERT_TRUE(discovery.receive(&got));
    // The count carries over from the first run, so 2 means that the second one has finished too.
    ASSERT_TRUE(wait_finished(2));
}

TEST_F(PingThread, UnusableAddressesAreNotPinged) {
    udp_peer discovery;
    lan_target("127.0.0.1:" + std::to_string(discovery.port()));
    // None of these is pinged, so the thread ends once the discovery's listening time is over.
    // The empty label is refused by the resolver itself: no name server is asked.
    ping_add("no..such", 32887, "vex://unknown-name");
    ping_add("", 32887, "vex://empty");
    ping_add("0.0.0.0", 32887, "vex://any");
    ping_add("255.255.255.255", 32887, "vex://broadcast");
    ping_add("127.0.0.1", 0, "vex://port0");
    ping_add("127.0.0.1", 70000, "vex://port-too-big");
    ping_add(nullptr, 1, "vex://null");
    ping_start(on_finished, on_result);
    // A silent server that was really pinged would still be waited for after 5 seconds, so
    // finishing in time shows that none of the addresses was pending.
    ASSERT_TRUE(wait_finished(1, 5.0));
    EXPECT_TRUE(recorded_results().empty());
}

// Runs in a child process because it calls exit(), which runs static destructors without unwinding
// the stack. Destroying a std::thread that is still joinable there would abort the process, and
// the signal check would show it.
TEST(Ping, ExitWithoutDeinitEndsCleanly) {
    // A thread still waiting (and one that ended but was never joined) at exit.
    for(bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "running" : "ended");
        ChildResult r = run_in_fresh_process([wait] {
            udp_peer silent;
            ping_init();
            if(wait)
                ping_add("127.0.0.1", silent.port(), "vex://silent");
            ping_start(on_finished, on_result);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            exit(0);
        });
        EXPECT_EQ(r.signal, 0) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

TEST(Ping, LanTargetsFromEnvironment) {
    // Without a port the target covers 10 consecutive ports from 32880, with a port just that one.
    // A count of 0 marks a refused value, and then the host and port columns are not looked at.
    const struct {
        const char* value; // null: unset
        int count;
        const char* host;
        int first_port;
    } cases[] = {
        {nullptr, 10, "255.255.255.255", 32880},
        {"127.0.0.5", 10, "127.0.0.5", 32880},
        {"127.0.0.5:4000", 1, "127.0.0.5", 4000},
        {"localhost", 0, "", 0},
        {"", 0, "", 0},
        {"127.0.0.1:0", 0, "", 0},
        {"127.0.0.1:70000", 0, "", 0},
        {"127.0.0.1:", 0, "", 0},
        {"127.0.0.1:12x", 0, "", 0},
        {"127.0.0.1.5", 0, "", 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if(c.value)
            setenv("TORVANE_LAN_TARGET", c.value, 1);
        else
            unsetenv("TORVANE_LAN_TARGET");
        ENetAddress targets[PING_LAN_PORT_COUNT] = {};
        int n = ping_lan_targets(targets, PING_LAN_PORT_COUNT);
        // Fatal on a mismatch, so the loop below reads only the entries the row expects.
        ASSERT_EQ(n, c.count);
        for(int i = 0; i < n; i++) {
            char text[32];
            enet_address_get_host_ip(&targets[i], text, sizeof(text));
            EXPECT_STREQ(text, c.host);
            EXPECT_EQ(targets[i].port, c.first_port + i);
        }
    }
    // This is a plain TEST without the fixture's TearDown, so it puts the target back itself.
    setenv("TORVANE_LAN_TARGET", TEST_LAN_TARGET, 1);
}

// Answers every "HELLO" on its peers with "HI" until stopped.
class hello_responder {
  public:
    // The peers are borrowed: they must outlive this object, so it is declared after them. The
    // thread starts in the constructor body, when stop_ is already initialised.
    explicit hello_responder(std::vector<udp_peer*> peers) : peers_(std::move(peers)) {
        thread_ = std::thread([this] {
            while(!stop_) {
                for(udp_peer* p : peers_) {
                    std::string got;
                    sockaddr_in from = {};
                    // A zero timeout empties each socket without blocking, so one quiet peer does
                    // not delay answers on the others.
                    while(p->receive(&got, &from, 0))
                        if(got == "HELLO")
                            p->send_to(from, "HI");
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~hello_responder() {
        // The flag has to be set before the join, or the loop would never end.
        stop_ = true;
        thread_.join();
    }

  private:
    std::vector<udp_peer*> peers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Builds the list without escaping, so names and identifiers must not hold quotes or backslashes.
// Every row reports one player, which the total checked at the end relies on.
std::string list_json(const std::vector<std::pair<std::string, std::string>>& servers) {
    std::string json = "[";
    for(size_t i = 0; i < servers.size(); i++)
        json += std::string(i ? "," : "") + R"({"name":")" + servers[i].first +
                R"(","identifier":")" + servers[i].second +
                R"(","players_current":1,"players_max":8,"country":"DE"})";
    return json + "]";
}

std::string loopback_identifier(uint16_t port) {
    return "vex://127.0.0.1:" + std::to_string(port);
}

// Rows as the screen reads them: one at a time under the lock.
std::vector<serverlist_entry> read_rows() {
    std::vector<serverlist_entry> rows;
    for(int i = 0;; i++) {
        // The lock is released between rows, so a reload can happen halfway and the result may mix
        // two lists. The count is therefore read again under the lock for each row.
        std::lock_guard<std::mutex> lock(serverlist_lock);
        if(i >= serverlist_count)
            break;
        rows.push_back(serverlist[i]);
    }
    return rows;
}

// The pointer refers into the given vector and is valid only while that vector is unchanged. It is
// null if no row has the name.
const serverlist_entry* find_row(const std::vector<serverlist_entry>& rows, const char* name) {
    for(const serverlist_entry& e : rows)
        if(strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

// Loads two lists in a row while rows are read and servers answer, then runs the silent server to
// its drop and checks the final list.
TEST_F(PingThread, ThreadListLoadsPingsAndReadsTogether) {
    ping_set_clock(fake_clock);
    TempDir dir;
    std::vector<uint8_t> vxl = test_vxl([](int x, int) { return 30 + x % 5; });
    dir.write("map.vxl", std::string(vxl.begin(), vxl.end()));
    testserver_process server(dir.path(), {"--map", dir.path() + "/map.vxl"});
    ASSERT_TRUE(server.running());
    lan_target("127.0.0.1:" + std::to_string(server.port()));
    udp_peer a, b, c, silent;
    // Declared after the peers it uses, so it is destroyed, and its thread joined, before their
    // sockets close.
    hello_responder responder({&a, &b, &c});

    std::string first = list_json({{"a", loopback_identifier(a.port())},
                                   {"b", loopback_identifier(b.port())},
                                   {"silent", loopback_identifier(silent.port())},
                                   {"unpinged", "no identifier"}});
    std::string second = list_json({{"c", loopback_identifier(c.port())},
                                    {"server", loopback_identifier(server.port())},
                                    {"silent", loopback_identifier(silent.port())}});
    serverlist_load(first.c_str());
    // Reload while the first thread still waits for the silent server: the running thread
    // takes the new servers and discovers again.
    for(int k = 0; k < 50; k++)
        read_rows();
    // Replaces the first list: "a" and "b" must disappear, while "silent" is in both.
    serverlist_load(second.c_str());
    EXPECT_TRUE(ping_running());

    // True once both answering servers of the second list have a ping and the local row is there.
    // A negative ping means not measured yet.
    auto measured = [](const std::vector<serverlist_entry>& rows) {
        const serverlist_entry* c = find_row(rows, "c");
        const serverlist_entry* s = find_row(rows, "server");
        const serverlist_entry* lan = find_row(rows, "Torvane test server");
        return c && c->ping >= 0 && s && s->ping >= 0 && lan;
    };
    auto start = clock_type::now();
    std::vector<serverlist_entry> rows;
    // The assignment inside the condition keeps the last copy, so the check after the loop looks
    // at the very rows that ended it.
    while(!measured(rows = read_rows()) && seconds_since(start) < 5.0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(measured(rows));

    // Step the silent server through its resends until it is dropped.
    std::string got;
    // Takes the "HELLO"s already sent out of the socket, so that a datagram received below can
    // only come from a clock step.
    while(silent.receive(&got, nullptr, 0.05)) {
    }
    // Each step is overdue by half a second: a resend, or after the last one the drop.
    double t = 100.0;
    start = clock_type::now();
    while(ping_running() && seconds_since(start) < 20.0) {
        t += 2.5;
        fake_now = t;
        auto step = clock_type::now();
        // A resend ends the step early. After the drop no datagram comes, and the loop ends
        // because the thread stops running.
        while(ping_running() && seconds_since(step) < 2.0) {
            read_rows();
            if(silent.receive(&got, nullptr, 0.002))
                break;
        }
    }
    EXPECT_FALSE(ping_running());

    rows = read_rows();
    ASSERT_EQ(rows.size(), 4u) << "the second list and one local row";
    EXPECT_STREQ(rows[0].country, "LAN");
    EXPECT_STREQ(rows[0].name, "Torvane test server");
    // The local row carries the integer form, while the listed "server" row has the dotted one.
    // Both stay, though they name the same server.
    EXPECT_EQ(rows[0].identifier, "vex://16777343:" + std::to_string(server.port()));
    ASSERT_NE(find_row(rows, "silent"), nullptr);
    // A server that never answered keeps -1 even after it has been dropped.
    EXPECT_EQ(find_row(rows, "silent")->ping, -1);
    EXPECT_EQ(find_row(rows, "a"), nullptr);
    std::lock_guard<std::mutex> lock(serverlist_lock);
    // One player each for "c", "server" and "silent". The local row adds none, as nobody has
    // joined the test server.
    EXPECT_EQ(serverlist_players, 3);
}

} // namespace
