// Server list data tests: parsing hostile JSON, identifiers, the sort order, the ping
// callbacks and loading without any server to ping.
#include "net/network.h"
#include "net/serverlist.h"

#include "net/ping.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts from a zeroed entry, so fields not set here are empty or 0. Texts longer than their field
// are cut by snprintf. The country "LAN" is what marks a row as a local server.
serverlist_entry make(int current, int ping, const char* name, const char* country = "DE",
                      const char* identifier = "") {
    serverlist_entry e = {};
    e.players_current = current;
    e.players_max = 32;
    e.ping = ping;
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.country, sizeof(e.country), "%s", country);
    snprintf(e.identifier, sizeof(e.identifier), "%s", identifier);
    return e;
}

// Puts entries into the shared list as a load would (no pings).
void set_list(const std::vector<serverlist_entry>& entries) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    // The shared list is plain malloc memory, so it is released with free and its replacement must
    // come from malloc too.
    free(serverlist);
    // The extra byte keeps the request above zero for an empty list, where malloc could otherwise
    // return null.
    serverlist =
        static_cast<serverlist_entry*>(malloc(entries.size() * sizeof(serverlist_entry) + 1));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if(!entries.empty())
        memcpy(serverlist, entries.data(), entries.size() * sizeof(serverlist_entry));
    serverlist_count = static_cast<int>(entries.size());
}

// Takes the lock itself, so it must not be called while the caller holds it: a std::mutex cannot
// be locked twice by one thread. The tests below keep their own locks in inner blocks for this
// reason.
std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    std::vector<std::string> out;
    for(int i = 0; i < serverlist_count; i++)
        out.push_back(serverlist[i].name);
    return out;
}

struct expected_entry {
    int current, max;
    std::string name, map, game_mode, identifier, country;
};

void expect_entry(const serverlist_entry& got, const expected_entry& want) {
    EXPECT_EQ(got.players_current, want.current);
    EXPECT_EQ(got.players_max, want.max);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.map, want.map);
    EXPECT_EQ(got.game_mode, want.game_mode);
    EXPECT_EQ(got.identifier, want.identifier);
    EXPECT_EQ(got.country, want.country);
    // A parsed entry has not been pinged yet, and -1 stands for that.
    EXPECT_EQ(got.ping, -1);
}

TEST(Serverlist, ParseListTexts) {
    const std::string long_name(40, 'n');
    const std::string huge(1 << 20, 'z');
    const expected_entry empty = {0, 0, "", "", "", "", ""};
    // Unusable documents give no entries, but an unusable element inside an array still gives an
    // empty one, so the count follows the array. Numbers lose their fraction toward zero, 5.9 to 5
    // and -3.7 to -3, and are held at the int limits. Texts are cut one short of their field to
    // leave room for the terminator: 40 characters of name become 31.
    const struct {
        const char* name;
        std::string json;
        std::vector<expected_entry> entries;
    } cases[] = {
        {"empty array", "[]", {}},
        {"not JSON", "this is not json", {}},
        {"cut short", "[{\"name\":\"a\"", {}},
        {"an object, not an array", "{\"name\":\"a\"}", {}},
        {"a number", "42", {}},
        {"empty text", "", {}},
        {"one full entry",
         R"([{"name":"Alpha","map":"island","game_mode":"ctf","players_current":5,
              "players_max":32,"identifier":"vex://16777343:32887","country":"DE"}])",
         {{5, 32, "Alpha", "island", "ctf", "vex://16777343:32887", "DE"}}},
        {"elements that are not objects",
         R"([1, "x", null, [], true])",
         {empty, empty, empty, empty, empty}},
        {"missing fields are empty", R"([{}])", {empty}},
        {"wrong types are empty or zero",
         R"([{"name":5,"map":[],"game_mode":{},"players_current":"5","players_max":true,
              "identifier":null,"country":7}])",
         {empty}},
        {"numbers are truncated",
         R"([{"players_current":5.9,"players_max":-3.7},{"players_current":-0.5}])",
         {{5, -3, "", "", "", "", ""}, {0, 0, "", "", "", "", ""}}},
        {"numbers beyond 32 bits are held at the ends",
         R"([{"players_current":1e300,"players_max":-1e300},
             {"players_current":18446744073709551615,"players_max":-9223372036854775808}])",
         {{INT_MAX, INT_MIN, "", "", "", "", ""}, {INT_MAX, INT_MIN, "", "", "", "", ""}}},
        {"texts cut to their fields",
         R"([{"name":")" + long_name + R"(","map":"abcdefghijklmnopqrstuvwxyz",
              "game_mode":"territory","identifier":"vex://1234567890123456789012345678901234",
              "country":"GBRX"}])",
         {{0, 0, std::string(31, 'n'), "abcdefghijklmnopqrst", "territo",
           "vex://1234567890123456789012345", "GBR"}}},
        {"a huge string",
         R"([{"name":")" + huge + R"("}])",
         {{0, 0, std::string(31, 'z'), "", "", "", ""}}},
        {"an escaped zero ends the text",
         R"([{"name":"ab\u0000cd"}])",
         {{0, 0, "ab", "", "", "", ""}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<serverlist_entry> got = serverlist_parse(c.json.c_str());
        // Stops on a wrong count, because the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), c.entries.size());
        for(size_t i = 0; i < got.size(); i++)
            expect_entry(got[i], c.entries[i]);
    }
    // A null text is treated like an unusable one and gives an empty list.
    EXPECT_TRUE(serverlist_parse(nullptr).empty());
}

TEST(Serverlist, GameModeCutDiffersForLocalReplies) {
    // "game_mode" keeps 7 characters from the list service and 10 from a local server.
    std::vector<serverlist_entry> listed =
        serverlist_parse(R"([{"game_mode":"territory control"}])");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_STREQ(listed[0].game_mode, "territo");

    serverlist_entry lan;
    ASSERT_TRUE(serverlist_parse_lan(
        R"({"name":"Local","game_mode":"territory control","map":"m","players_current":2,
            "players_max":16,"identifier":"ignored","country":"XX"})",
        &lan));
    // Ten characters of "territory control" include the space after the first word.
    EXPECT_STREQ(lan.game_mode, "territory ");
    EXPECT_STREQ(lan.name, "Local");
    EXPECT_EQ(lan.players_current, 2);
    EXPECT_EQ(lan.players_max, 16);
    // The reply's own country and identifier are ignored: the country becomes "LAN", which the
    // sort and the replacement of local rows depend on.
    EXPECT_STREQ(lan.country, "LAN");
    EXPECT_STREQ(lan.identifier, "") << "the sender's address makes the identifier";

    // A local reply must be one complete object; arrays, bare strings, numbers and cut-off objects
    // are refused.
    for(const char* bad : {"", "[]", "\"text\"", "{\"name\":", "5"})
        EXPECT_FALSE(serverlist_parse_lan(bad, &lan)) << bad;
}

TEST(Serverlist, DeepOrHugeJsonIsTurnedAway) {
    // 4 MiB of nested brackets, balanced or not, and a list past the size bound.
    std::string deep(4 * 1024 * 1024, '[');
    EXPECT_TRUE(serverlist_parse(deep.c_str()).empty());
    std::string balanced = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(serverlist_parse(balanced.c_str()).empty());
    serverlist_entry lan;
    EXPECT_FALSE(serverlist_parse_lan(("{\"a\":" + deep).c_str(), &lan));
    // Correct JSON whose single name is already as long as the bound, so the text as a whole
    // exceeds it.
    std::string huge = "[{\"name\":\"" + std::string(SERVERLIST_JSON_MAX, 'n') + "\"}]";
    EXPECT_TRUE(serverlist_parse(huge.c_str()).empty());
    // Brackets inside strings do not count; nesting up to the bound parses.
    std::string nested = R"([{"name":"[[[[[[[[[[[[\"","x":[[[[[[1]]]]]]}])";
    std::vector<serverlist_entry> got = serverlist_parse(nested.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].name, "[[[[[[[[[[[[\"");
}

TEST(Serverlist, ServerTextsAreMadeSafe) {
    // Control characters become question marks, since a terminal showing the name or a log line
    // containing it would otherwise act on them. U+009B takes two bytes in UTF-8 and so gives two
    // marks. A zero is not replaced but ends the text, which leaves "c" of the game mode.
    std::vector<serverlist_entry> got = serverlist_parse(
        R"([{"name":"\u001b]0;x\u0007evil\u001b[2J","map":"m\n2026 ERROR","game_mode":"c\u0000tf",
            "country":"\u009bD"}])");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].name, "?]0;x?evil?[2J");
    EXPECT_STREQ(got[0].map, "m?2026 ERROR");
    EXPECT_STREQ(got[0].game_mode, "c");
    EXPECT_STREQ(got[0].country, "??D");
}

TEST(Serverlist, LongListIsCut) {
    std::string json = "[";
    // The comma goes before every object but the first, which keeps the array well formed.
    for(int i = 0; i < SERVERLIST_MAX + 50; i++)
        json += (i ? ",{" : "{") + std::string("\"players_current\":1}");
    json += "]";
    // The surplus 50 entries are dropped; the list is not refused as a whole.
    EXPECT_EQ(serverlist_parse(json.c_str()).size(), static_cast<size_t>(SERVERLIST_MAX));
}

TEST(Serverlist, IdentifierSplit) {
    // The integer form holds the address with its first byte lowest: 16777343 is 0x0100007F, or
    // 127.0.0.1. Addresses whose last number is 128 or more come out negative as a signed int,
    // such as -939415360 for 192.168.1.200. A missing port means 32887, and a host is cut to 31
    // characters to fit the buffer of 32.
    const struct {
        const char* identifier;
        int ok;
        const char* host;
        int port;
    } cases[] = {
        {"vex://16777343:32887", 1, "127.0.0.1", 32887},
        {"vex://16777343", 1, "127.0.0.1", 32887},
        {"vex://10.0.0.5:1234", 1, "10.0.0.5", 1234},
        {"vex://-939415360:32887", 1, "192.168.1.200", 32887}, // a local server's identifier
        {"vex://-939523969:40000", 1, "127.0.0.200", 40000},
        {"join vex://127.0.0.1:5", 1, "127.0.0.1", 5},
        {"vex://a.very.long.host.name.that.goes.on.and.on:7", 1, "a.very.long.host.name.that.goes",
         7},
        // Host names go to the resolver; only an all-digit text is the integer form.
        {"vex://localhost:32887", 1, "localhost", 32887},
        {"vex://myserver", 1, "myserver", 32887},
        {"vex://127x:5", 1, "127x", 5},
        {"vex://", 1, "", 32887},
        {"127.0.0.1:32887", 0, "", 0},
        {"", 0, "", 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        char host[32] = "unchanged";
        int port = -5;
        ASSERT_EQ(network_identifier_split(c.identifier, host, &port), c.ok);
        // Host and port are compared only after a successful split.
        if(c.ok) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    char host[32];
    int port;
    EXPECT_EQ(network_identifier_split(nullptr, host, &port), 0);
}

// The keys in order are local before listed, more players, lower ping with -1 ahead of 0, then the
// name. Names compare as unsigned bytes: "B" is 0x42, "a" is 0x61, and 0xC3 comes last, where a
// signed comparison would put it first.
TEST(Serverlist, SortOrder) {
    const struct {
        const char* name;
        std::vector<serverlist_entry> entries;
        std::vector<std::string> order;
    } cases[] = {
        {"players, then ping",
         {make(5, 80, "b"), make(5, 40, "c"), make(9, 200, "a")},
         {"a", "c", "b"}},
        {"local servers first",
         {make(5, 80, "b"), make(0, 900, "lan", "LAN"), make(9, 200, "a")},
         {"lan", "a", "b"}},
        {"unmeasured before measured",
         {make(3, 0, "zero"), make(3, -1, "unknown")},
         {"unknown", "zero"}},
        {"names in byte order",
         {make(1, 5, "b"), make(1, 5, "B"), make(1, 5, "\xC3\xA4"), make(1, 5, "a")},
         {"B", "a", "b", "\xC3\xA4"}},
        {"local servers among themselves",
         {make(1, 5, "l1", "LAN"), make(4, 5, "l2", "LAN"), make(9, 1, "x")},
         {"l2", "l1", "x"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<serverlist_entry> v = c.entries;
        // qsort keeps no order among equal rows, so the expected orders rely on the comparison
        // alone to separate the entries.
        qsort(v.data(), v.size(), sizeof(serverlist_entry), serverlist_compare);
        std::vector<std::string> got;
        for(const serverlist_entry& e : v)
            got.push_back(e.name);
        EXPECT_EQ(got, c.order);
        // The order is consistent both ways round.
        for(const serverlist_entry& a : v)
            for(const serverlist_entry& b : v)
                EXPECT_EQ(serverlist_compare(&a, &b) < 0, serverlist_compare(&b, &a) > 0);
    }
}

TEST(Serverlist, PingResultsUpdateAndSort) {
    // "first" and "twin" share an identifier and a player count, so after the reply only their
    // pings can separate them.
    set_list({make(5, -1, "first", "DE", "vex://16777343:1"),
              make(5, -1, "twin", "DE", "vex://16777343:1"),
              make(9, -1, "other", "DE", "vex://16777343:2")});
    // A unicast reply sets the first row with that identifier, rounded up to milliseconds.
    serverlist_ping_result(nullptr, 0.0401f, "vex://16777343:1");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        ASSERT_EQ(serverlist_count, 3);
        EXPECT_STREQ(serverlist[0].name, "other");
        EXPECT_STREQ(serverlist[1].name, "twin") << "unmeasured sorts before measured";
        EXPECT_EQ(serverlist[1].ping, -1);
        EXPECT_STREQ(serverlist[2].name, "first");
        EXPECT_EQ(serverlist[2].ping, 41);
    }
    // An identifier nobody has changes nothing.
    serverlist_ping_result(nullptr, 0.01f, "vex://16777343:99");
    EXPECT_EQ(names(), (std::vector<std::string>{"other", "twin", "first"}));

    // A local-network server is appended and sorts first.
    serverlist_entry lan = make(0, 3, "local", "LAN", "vex://16777343:32887");
    // A local server arrives as a whole entry that carries its own identifier, so the third
    // argument is null. It sorts first even with 0 players.
    serverlist_ping_result(&lan, 0.003f, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"local", "other", "twin", "first"}));
    serverlist_ping_finished();
    EXPECT_EQ(names(), (std::vector<std::string>{"local", "other", "twin", "first"}));

    // The same local server answering again keeps one row, with the newer data.
    serverlist_entry again = make(3, 2, "local again", "LAN", "vex://16777343:32887");
    // The row is replaced because both the identifier and the country "LAN" match.
    serverlist_ping_result(&again, 0.002f, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"local again", "other", "twin", "first"}));
    // A listed server with that identifier is not a local row: it stays as it is.
    set_list({make(1, 9, "listed", "DE", "vex://16777343:32887")});
    serverlist_ping_result(&again, 0.002f, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"local again", "listed"}));
    // The list is shared by all tests in the process, so it is left empty for the next one.
    set_list({});
}

TEST(Serverlist, LocalServersCannotGrowTheListWithoutEnd) {
    set_list({});
    for(int i = 0; i < SERVERLIST_MAX + 10; i++) {
        // Each round uses a new port and so a new identifier; repeated ones would replace a single
        // row and never reach the limit.
        std::string identifier = "vex://16777343:" + std::to_string(i + 1);
        serverlist_entry lan = make(0, 3, "local", "LAN", identifier.c_str());
        serverlist_ping_result(&lan, 0.003f, nullptr);
    }
    std::lock_guard<std::mutex> lock(serverlist_lock);
    EXPECT_EQ(serverlist_count, SERVERLIST_MAX);
}

// Loading without the ping sockets: the data side alone, nothing sent.
TEST(Serverlist, LoadFillsCountsAndReplaces) {
    set_list({}); // no local rows left by earlier tests: a load keeps those
    serverlist_load(R"([{"name":"b","players_current":5,"players_max":32},
                        {"name":"a","players_current":7,"players_max":32},
                        {"name":"c","players_current":-2,"players_max":32},
                        "junk"])");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        EXPECT_EQ(serverlist_count, 4);
        // 5 + 7 - 2 + 0 = 10: a negative count goes into the sum as it is, and the element that is
        // no object adds an empty row with 0 players.
        EXPECT_EQ(serverlist_players, 10);
        EXPECT_STREQ(serverlist[0].name, "a");
        EXPECT_STREQ(serverlist[1].name, "b");
    }
    // An empty list replaces the old rows and also resets the player total.
    serverlist_load("[]");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        EXPECT_EQ(serverlist_count, 0);
        EXPECT_EQ(serverlist_players, 0);
    }
    serverlist_load(R"([{"players_current":2147483647},{"players_current":2147483647}])");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        EXPECT_EQ(serverlist_count, 2);
        EXPECT_EQ(serverlist_players, INT_MAX) << "the sum is held, not wrapped";
    }
    // Text that cannot be parsed empties the list as well; the two rows from the load before are
    // not kept.
    serverlist_load("not json");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        EXPECT_EQ(serverlist_count, 0);
    }
    ping_stop();
}

TEST(Serverlist, ServiceAddressesFromEnvironment) {
    // Cleared first so that values set in the shell running the tests cannot change the defaults
    // checked below.
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
    EXPECT_EQ(std::string(serverlist_service_url()).substr(0, 7), "http://");
    EXPECT_EQ(std::string(serverlist_version_url()).substr(0, 7), "http://");
    setenv("TORVANE_SERVERLIST_URL", "http://127.0.0.1:1/list", 1);
    setenv("TORVANE_VERSION_URL", "http://127.0.0.1:1/version", 1);
    // The defaults were already asked for above, so this also shows that the environment is read
    // again on a later call.
    EXPECT_STREQ(serverlist_service_url(), "http://127.0.0.1:1/list");
    EXPECT_STREQ(serverlist_version_url(), "http://127.0.0.1:1/version");
    setenv("TORVANE_SERVERLIST_URL", "", 1);
    EXPECT_EQ(std::string(serverlist_service_url()).substr(0, 7), "http://");
    // The environment belongs to the whole process, so the variables are removed again for later
    // tests.
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
}

} // namespace
