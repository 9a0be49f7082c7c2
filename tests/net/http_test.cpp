// HTTP client tests against a small loopback server thread serving good and hostile answers.
#include "net/http.h"

#include "support/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using clock_type = std::chrono::steady_clock;

// The steady clock does not move when the system time is set, so limits measured with it hold. The
// conversion to a double keeps fractions: 250 ms gives 0.25.
double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

using http_test_server = LoopbackHttpServer;

// The lambda holds its own copy of the bytes, because the server runs it after the string passed
// in, often a temporary, may be gone. It ignores the stop flag since it sends once and returns.
http_test_server::responder reply_with(const std::string& bytes) {
    return [bytes](int fd, const std::atomic<bool>&) { send_all(fd, bytes); };
}

// Polls the way the screens do, once per "frame", until the request ends.
int poll_until_done(http_request* r, double seconds = 10.0) {
    auto start = clock_type::now();
    int status;
    // The poll comes before the time check, so even a limit of zero polls once. When the limit
    // runs out the result is still HTTP_PENDING, which fails the caller's comparison with an end
    // state instead of hanging the test run.
    while((status = http_request_poll(r)) == HTTP_PENDING && seconds_since(start) < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
}

std::string failure_text(const http_request* r) {
    char text[256];
    http_request_failure_text(r, text, sizeof(text));
    return text;
}

// The length comes from response_size and not from the terminator, so a body such as "a\0b" is
// compared as three bytes. The request must have completed first.
std::string body_of(const http_request* r) {
    return std::string(r->response_data, static_cast<size_t>(r->response_size));
}

// One canned answer and what the request must hold afterwards. status is the poll result, while
// status_code is the number from the status line and stays 0 when the header could not be used.
struct response_case {
    const char* name;
    std::string response;
    int status;
    int status_code;
    std::string reason;
    std::string content_type;
    std::string body; // checked when completed
};

TEST(Http, ResponsesEndInTheRightState) {
    // The code alone splits success from failure: 299 completes, 300 fails, and 100 completes too.
    // Overlong texts are cut rather than refused, a reason of 2000 characters to 1023 and a
    // content type of 300 to 255. Answers with zero bytes need the s suffix, as a plain literal
    // would end at the first zero when converted to a string.
    const response_case cases[] = {
        {"version text", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nv0.1.3",
         HTTP_COMPLETED, 200, "OK", "text/plain", "v0.1.3"},
        {"not found", "HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\nmissing", HTTP_FAILED, 404,
         "Not Found", "", ""},
        {"299 still completes", "HTTP/1.1 299 Odd\r\n\r\nx", HTTP_COMPLETED, 299, "Odd", "", "x"},
        {"300 fails", "HTTP/1.1 300 Multiple Choices\r\n\r\n", HTTP_FAILED, 300, "Multiple Choices",
         "", ""},
        {"informational counts as completed", "HTTP/1.0 100 Continue\r\n\r\n", HTTP_COMPLETED, 100,
         "Continue", "", ""},
        {"empty reason", "HTTP/1.0 200 \r\n\r\nbody", HTTP_COMPLETED, 200, "", "", "body"},
        {"no blank line", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nv0.1.3", HTTP_FAILED, 0,
         "", "", ""},
        {"bare line feeds", "HTTP/1.0 200 OK\n\nv0.1.3", HTTP_FAILED, 0, "", "", ""},
        {"nothing at all", "", HTTP_FAILED, 0, "", "", ""},
        {"cut inside the header", "HTTP/1.0 200 OK\r\nContent-Ty", HTTP_FAILED, 0, "", "", ""},
        {"status line without blanks", "garbage\r\n\r\nbody", HTTP_FAILED, 0, "", "", ""},
        {"no blank after the code", "HTTP/1.0 200\r\nServer: a b\r\n\r\nbody", HTTP_FAILED, 0, "",
         "", ""},
        {"code not a number", "HTTP/1.0 2x0 OK\r\n\r\nbody", HTTP_FAILED, 0, "", "", ""},
        {"code far too long", "HTTP/1.0 99999999999999999999 OK\r\n\r\nbody", HTTP_FAILED, 0, "",
         "", ""},
        {"content type only in the body", "HTTP/1.0 200 OK\r\n\r\nContent-Type: x\r\n",
         HTTP_COMPLETED, 200, "OK", "", "Content-Type: x\r\n"},
        {"content type is case sensitive", "HTTP/1.0 200 OK\r\ncontent-type: a\r\n\r\nb",
         HTTP_COMPLETED, 200, "OK", "", "b"},
        {"long reason cut", "HTTP/1.0 200 " + std::string(2000, 'r') + "\r\n\r\nb", HTTP_COMPLETED,
         200, std::string(1023, 'r'), "", "b"},
        {"long content type cut",
         "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(300, 't') + "\r\n\r\nb", HTTP_COMPLETED,
         200, "OK", std::string(255, 't'), "b"},
        // No transfer decoding: the framing stays in the body for the caller to refuse.
        {"chunked body as sent",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nv0.1.3\r\n0\r\n\r\n",
         HTTP_COMPLETED, 200, "OK", "", "6\r\nv0.1.3\r\n0\r\n\r\n"},
        {"zero bytes in the body", "HTTP/1.0 200 OK\r\n\r\na\0b"s, HTTP_COMPLETED, 200, "OK", "",
         "a\0b"s},
        {"zero byte in the header", "HTTP/1.0 200 OK\r\nX: \0\r\n\r\nb"s, HTTP_COMPLETED, 200, "OK",
         "", "b"},
    };
    for(const response_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, declared before the request so that it is still there while
        // the request is polled and freed.
        http_test_server server(reply_with(c.response));
        http_request* r = http_request_get(server.url("/serverlist.json").c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(poll_until_done(r), c.status);
        EXPECT_EQ(r->status_code, c.status_code);
        EXPECT_EQ(r->reason_phrase, c.reason);
        EXPECT_EQ(r->content_type, c.content_type);
        // A failed case compares the message instead of the body: 404 must read "HTTP 404 Not
        // Found", while an answer whose code stayed 0 must read "bad response".
        if(c.status == HTTP_COMPLETED) {
            EXPECT_EQ(body_of(r), c.body);
            // The terminator lies one past the counted bytes, so text bodies can be read as C
            // strings without response_size including it.
            EXPECT_EQ(r->response_data[r->response_size], 0) << "the body is terminated";
        } else {
            // What the player is told: the status line, or that the answer made no sense.
            EXPECT_EQ(failure_text(r),
                      c.status_code > 299 ? "HTTP " + std::to_string(c.status_code) + " " + c.reason
                                          : "bad response");
        }
        // End states are final.
        EXPECT_EQ(http_request_poll(r), c.status);
        EXPECT_EQ(http_request_poll(r), c.status);
        http_request_free(r);
    }
}

TEST(Http, GetRequestText) {
    http_test_server server(reply_with("HTTP/1.0 200 OK\r\n\r\n"));
    // Appended rather than "literal" + string: GCC 12 at -O3 misreads that as an overlapping
    // copy (-Wrestrict).
    std::string host = "127.0.0.1:";
    // The Host header carries the port as well, so the expected text can only be put together once
    // the server has one.
    host += std::to_string(server.port());
    // The path goes into the request line as it stands: an empty one leaves two blanks in a row, a
    // colon after the slash is not taken for a port, and 700 characters must arrive uncut.
    const struct {
        std::string path;
        std::string request_line;
    } cases[] = {
        {"/serverlist.json", "GET /serverlist.json HTTP/1.0"},
        {"", "GET  HTTP/1.0"}, // the port runs to the end: an empty path
        {"/a:b", "GET /a:b HTTP/1.0"},
        {std::string("/").append(700, 'p'), std::string("GET /").append(700, 'p') + " HTTP/1.0"},
    };
    for(const auto& c : cases) {
        // Cut to 40 characters so that the long path does not flood the failure output.
        SCOPED_TRACE(c.request_line.substr(0, 40));
        http_request* r = http_request_get(server.url(c.path).c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(poll_until_done(r), HTTP_COMPLETED);
        // The whole request is compared, so an added header or a missing blank line fails as well.
        // One server answers all the cases in turn, and its request text is read after each has
        // completed.
        EXPECT_EQ(server.request(), c.request_line + "\r\nHost: " + host + "\r\n\r\n");
        http_request_free(r);
    }
}

// A name is looked up off the caller's thread and the request goes on once it resolves
// ("localhost" comes from the hosts file, so no name server is asked).
TEST(Http, NamedHostIsLookedUpThenFetched) {
    http_test_server server(reply_with("HTTP/1.0 200 OK\r\n\r\nnamed"));
    // Built by hand because the server's own url() gives the numeric address, which would need no
    // lookup.
    std::string url = "http://localhost:";
    url += std::to_string(server.port()) + "/list";
    http_request* r = http_request_get(url.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(poll_until_done(r), HTTP_COMPLETED) << failure_text(r);
    EXPECT_EQ(body_of(r), "named");
    EXPECT_EQ(server.request().substr(0, 14), "GET /list HTTP");
    http_request_free(r);
}

TEST(Http, PostSendsHeaderAndWholeBody) {
    // Larger than a socket buffer: the body goes out over several polls.
    std::string body(3 * 1024 * 1024, 'b');
    // A zero byte near the front shows that the given size is used, since a string length would
    // stop at 5. The different last byte shows that the tail arrived.
    body[5] = 0;
    body[body.size() - 1] = 'e';
    http_test_server server(reply_with("HTTP/1.0 201 Created\r\n\r\nok"));
    // Only the address matters: the request must hand back the same context pointer it was given.
    int marker = 7;
    http_request* r = http_request_post(server.url("/post").c_str(), body.data(),
                                        static_cast<int>(body.size()), &marker);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->context, &marker);
    EXPECT_EQ(poll_until_done(r), HTTP_COMPLETED);
    EXPECT_EQ(body_of(r), "ok");
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    std::string expected = "POST /post HTTP/1.0\r\nHost: " + host +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string got = server.request();
    EXPECT_EQ(got.size(), expected.size());
    // Compared through EXPECT_TRUE so that a mismatch does not print two texts of 3 MiB; the size
    // check before it already tells whether bytes were lost.
    EXPECT_TRUE(got == expected);
    http_request_free(r);
}

TEST(Http, ReceiveBufferGrowsAndIsBounded) {
    // The header takes 19 bytes of the same buffer. 70000 + 19 passes 65536, so the capacity
    // doubles to 131072; 300019 needs three doublings, to 524288. A body of exactly
    // HTTP_RESPONSE_MAX fails because the header pushes the whole answer over the limit.
    const struct {
        size_t body;
        int status;
        int capacity; // 0: anything up to the limit and its terminator
    } cases[] = {
        {1000, HTTP_COMPLETED, 65536},
        {70000, HTTP_COMPLETED, 131072}, // doubled once
        {300000, HTTP_COMPLETED, 524288},
        {static_cast<size_t>(HTTP_RESPONSE_MAX), HTTP_FAILED, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body(c.body, 0);
        // The alphabet repeats every 26 bytes, which does not divide the buffer sizes, so a piece
        // lost or doubled where the buffer grows shifts the letters and shows up in the
        // comparison.
        for(size_t i = 0; i < body.size(); i++)
            body[i] = static_cast<char>('a' + i % 26);
        http_test_server server(reply_with("HTTP/1.0 200 OK\r\n\r\n" + body));
        http_request* r = http_request_get(server.url("/big").c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(poll_until_done(r), c.status);
        if(c.capacity) {
            EXPECT_EQ(r->receive_capacity, c.capacity);
        } else {
            EXPECT_LE(r->receive_capacity, HTTP_RESPONSE_MAX + 1);
        }
        EXPECT_LE(r->receive_size, HTTP_RESPONSE_MAX);
        if(c.status == HTTP_COMPLETED) {
            EXPECT_TRUE(body_of(r) == body);
        }
        http_request_free(r);
    }
}

TEST(Http, ResponseInTinyPiecesIsJoined) {
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nv0.1.3";
    // The responder refers to response, which is declared before the server and so outlives it.
    // The pause after each byte lets polls fall in the middle of the status line, the header names
    // and the blank line.
    http_test_server server([&](int fd, const std::atomic<bool>&) {
        for(char c : response) {
            send_all(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    http_request* r = http_request_get(server.url("/").c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(poll_until_done(r), HTTP_COMPLETED);
    EXPECT_EQ(body_of(r), "v0.1.3");
    EXPECT_EQ(r->content_type, std::string("text/plain"));
    http_request_free(r);
}

TEST(Http, ResetConnectionFails) {
    http_test_server server([](int fd, const std::atomic<bool>&) {
        // The header is left unfinished and the pause gives the client time to read it, so the
        // reset hits a request that is already receiving.
        send_all(fd, "HTTP/1.0 200 OK\r\nCont");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Lingering on with a time of zero makes the later close send a reset instead of a normal
        // end. A normal end here would be a header cut short, which reports "bad response".
        linger l = {1, 0}; // close with a reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    });
    http_request* r = http_request_get(server.url("/").c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(poll_until_done(r), HTTP_FAILED);
    EXPECT_EQ(failure_text(r), "connection reset by peer");
    http_request_free(r);
}

TEST(Http, SilentOrDrippingServerTimesOut) {
    // Each case lets one limit fire. With 0.2 idle and 60 total only the silence can end the
    // request; with 0.5 idle and 0.3 total, a byte about every 20 ms keeps the idle time short and
    // the total runs out.
    const struct {
        const char* name;
        double idle;
        double total;
        int bytes_per_step; // 0: never answers
    } cases[] = {
        {"accepts and never answers", 0.2, 60.0, 0},
        {"drips below the idle limit but past the total", 0.5, 0.3, 1},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_test_server server([&](int fd, const std::atomic<bool>& stopping) {
            // The connection has to stay open until the server is told to stop: returning earlier
            // would end the answer and the request would fail for another reason.
            while(!stopping) {
                if(c.bytes_per_step)
                    send_all(fd, "x");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        http_request* r = http_request_get(server.url("/").c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        // The limits belong to the single request and are set before its first poll, so the test
        // need not wait for the defaults.
        r->idle_timeout = c.idle;
        r->total_timeout = c.total;
        auto start = clock_type::now();
        EXPECT_EQ(poll_until_done(r), HTTP_FAILED);
        // Well below the 10 s after which poll_until_done gives up, so a late timeout is told
        // apart from none.
        EXPECT_LT(seconds_since(start), 5.0);
        EXPECT_EQ(failure_text(r), "timed out");
        http_request_free(r);
    }
}

TEST(Http, RefusedConnectOrUnknownHostFailsAtOnce) {
    const struct {
        std::string url;
        const char* text;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x", "connection refused"},
        // Refused by the resolver itself (an empty label), so no name server is asked.
        {"http://no..such/x", "unknown host"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto start = clock_type::now();
        http_request* r = http_request_get(c.url.c_str(), nullptr);
        ASSERT_NE(r, nullptr) << "a failed request, so the caller can say why";
        EXPECT_EQ(poll_until_done(r), HTTP_FAILED);
        EXPECT_LT(seconds_since(start), 1.0) << "not the idle limit";
        // No status line ever arrived, so the code stays 0 and the text names the connection or
        // lookup error instead.
        EXPECT_EQ(r->status_code, 0);
        EXPECT_EQ(failure_text(r), c.text);
        http_request_free(r);
    }
}

TEST(Http, AddressesSplitOrAreRefused) {
    const std::string host255(255, 'h');
    const std::string port15(15, '9');
    // The longest accepted parts fill the buffers below with their terminator: 255 characters of
    // host in 256 bytes, 15 of port in 16; one more is refused, not cut. The port's value is not
    // checked here, as fifteen nines pass. Blanks and line breaks are refused because the path is
    // copied into the request line, where a break would begin a new header.
    const struct {
        std::string url;
        bool ok;
        std::string host, port, path;
    } cases[] = {
        {"http://h/serverlist.json", true, "h", "80", "/serverlist.json"},
        {"http://h:8080", true, "h", "8080", ""},
        {"http://h:8080/tv/version/", true, "h", "8080", "/tv/version/"},
        {"http://h", true, "h", "80", ""},
        {"http://h/a:b", true, "h", "80", "/a:b"},
        {"http://" + host255 + "/x", true, host255, "80", "/x"},
        {"http://h:" + port15 + "/x", true, "h", port15, "/x"},
        {"http://" + host255 + "h/x", false, "", "", ""},
        {"http://h:" + port15 + "9/x", false, "", "", ""},
        {"https://h/x", false, "", "", ""},
        {"HTTP://h/x", false, "", "", ""},
        {"http:/h/x", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"http:///x", false, "", "", ""},
        {"http://:80/x", false, "", "", ""},
        {"http://h:/x", false, "", "", ""},
        {"http://h/a b", false, "", "", ""},
        {"http://h/a\r\nX-Injected: 1", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        // The sizes are part of the contract with http_url_split, which is given no lengths.
        char host[256] = "?", port[16] = "?";
        const char* path = nullptr;
        // An assertion, because the parts compared next are only meaningful when the split
        // succeeded.
        ASSERT_EQ(http_url_split(c.url.c_str(), host, port, &path), c.ok);
        if(c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        }
    }
    // Creation refuses the same addresses without opening anything.
    EXPECT_EQ(http_request_get("https://127.0.0.1/x", nullptr), nullptr);
    // A null address, a null body with a size of 5 and a negative size give no request at all,
    // unlike a refused connection, which gives a failed one with a text. Polling null reports
    // failure and freeing it is allowed, so callers may pass such a result on unchecked.
    EXPECT_EQ(http_request_get(nullptr, nullptr), nullptr);
    EXPECT_EQ(http_request_post("http://127.0.0.1:1/x", nullptr, 5, nullptr), nullptr);
    EXPECT_EQ(http_request_post("http://127.0.0.1:1/x", "x", -1, nullptr), nullptr);
    EXPECT_EQ(http_request_poll(nullptr), HTTP_FAILED);
    http_request_free(nullptr);
}

} // namespace
