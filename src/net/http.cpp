// HTTP/1.0 client: URL splitting, non-blocking connect, one request, read until the server
// closes, then header and body split. Every socket wait has a zero time-out.
#include "net/http.h"

#include "core/log.h"
#include "net/resolve.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Longest host and port text without the terminator. The buffers of url_parts are one byte larger,
// which makes them the 256 and 16 bytes that http_url_split promises its callers.
constexpr size_t HOST_MAX = 255;
constexpr size_t PORT_MAX = 15;
// Nine digits give at most 999999999, so the status code is built up in an int without overflow.
constexpr int STATUS_DIGITS_MAX = 9;

// Steady clock, so a change of the system time neither expires nor prolongs a request. Only
// differences of these values mean anything.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Host and port are terminated copies, while the path is only borrowed: it is valid as long as the
// caller's URL text is.
struct url_parts {
    char host[HOST_MAX + 1];
    char port[PORT_MAX + 1];
    const char* path; // points into the URL; may be empty
};

// "http://" host [":" port] [path]. The host ends at the first ":" or "/", so a path may
// hold colons. Blanks and control characters are refused anywhere: they would end the
// request line or start a header of their own.
bool url_split(const char* url, url_parts* out) {
    if(!url || strncmp(url, "http://", 7) != 0)
        return false;
    const char* rest = url + 7;
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // be refused as a control character.
    for(const char* c = rest; *c; c++)
        if(static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7F)
            return false;
    size_t host_length = strcspn(rest, ":/");
    if(host_length == 0 || host_length > HOST_MAX)
        return false;
    memcpy(out->host, rest, host_length);
    out->host[host_length] = 0;
    const char* after = rest + host_length;
    if(*after == ':') {
        size_t port_length = strcspn(after + 1, "/");
        if(port_length == 0 || port_length > PORT_MAX)
            return false;
        memcpy(out->port, after + 1, port_length);
        out->port[port_length] = 0;
        after += 1 + port_length;
    } else {
        strcpy(out->port, "80");
    }
    out->path = after;
    return true;
}

} // namespace

// The array sizes in the signature are not checked by the language: the caller must really provide
// 256 and 16 bytes, since both buffers are copied whole. When the URL is refused, no output is
// written.
bool http_url_split(const char* url, char host[256], char port[16], const char** path) {
    url_parts parts;
    if(!url_split(url, &parts))
        return false;
    memcpy(host, parts.host, sizeof(parts.host));
    memcpy(port, parts.port, sizeof(parts.port));
    *path = parts.path;
    return true;
}

namespace {

// The one way a pending request ends early. What error holds depends on failure: an errno value
// for socket failures, a getaddrinfo code for a failed lookup, otherwise 0. The buffers stay until
// http_request_free; the status is returned so that callers can pass it straight on.
int request_fail(http_request* r, int failure, int error) {
    r->status = HTTP_FAILED;
    r->failure = failure;
    r->error = error;
    if(r->socket >= 0) {
        close(r->socket);
        r->socket = -1;
    }
    return r->status;
}

// Starts a non-blocking connect to a literal address (AI_NUMERICHOST: nothing here waits for
// a name server); a failure fails the request.
void connect_start(http_request* r, const char* address, const char* port) {
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    int code = getaddrinfo(address, port, &hints, &result);
    if(code != 0 || !result) {
        request_fail(r, HTTP_FAILURE_RESOLVE, code);
        return;
    }
    int fd = socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if(fd < 0) {
        request_fail(r, HTTP_FAILURE_CONNECT, errno);
        freeaddrinfo(result);
        return;
    }
    // Stored before the next calls, so that request_fail closes the descriptor if one of them
    // fails.
    r->socket = fd;
    int flags = fcntl(fd, F_GETFL, 0);
    if(flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        request_fail(r, HTTP_FAILURE_CONNECT, errno);
        freeaddrinfo(result);
        return;
    }
    int rc = connect(fd, result->ai_addr, result->ai_addrlen);
    // Saved at once, because freeaddrinfo may change errno.
    int error = errno;
    freeaddrinfo(result);
    // Set even when connect succeeded immediately: the next poll then finds the socket writable
    // with no error and moves on, so both cases take one path.
    r->connect_pending = 1;
    if(rc != 0 && error != EINPROGRESS && error != EAGAIN && error != EWOULDBLOCK)
        request_fail(r, HTTP_FAILURE_CONNECT, error);
}

bool is_address_literal(const char* host) {
    // Sized for an IPv6 address, which also holds the 4 bytes of an IPv4 one. The bytes are thrown
    // away; only whether the text parses counts.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// A name is looked up on a helper thread; the polls connect once it has an address.
void lookup_finish(http_request* r) {
    // A reference into the lookup, so the reset has to stay the last step.
    const host_lookup& lookup = *r->lookup;
    if(lookup.code != 0) {
        request_fail(r, HTTP_FAILURE_RESOLVE, lookup.code);
    } else {
        char address[INET_ADDRSTRLEN];
        in_addr host = {lookup.host};
        inet_ntop(AF_INET, &host, address, sizeof(address));
        connect_start(r, address, r->port);
    }
    r->lookup.reset();
}

// Null means bad arguments or a refused URL. Anything else is a request the caller must free,
// possibly one that has already failed, since connect_start can fail here; the first poll then
// reports it.
http_request* request_start(const char* url, const void* body, int body_length, bool post,
                            void* context) {
    if(body_length < 0 || (body_length > 0 && !body))
        return nullptr;
    url_parts parts;
    if(!url_split(url, &parts))
        return nullptr;

    auto* r = new http_request{};
    r->status = HTTP_PENDING;
    r->context = context;
    // 0 is a valid descriptor, so -1 marks "no socket"; request_fail and http_request_free close
    // only values from 0 up.
    r->socket = -1;
    // Kept in the request because a host name is connected to in a later poll, when parts is gone.
    memcpy(r->port, parts.port, sizeof(r->port));
    r->receive_capacity = HTTP_RECEIVE_INITIAL;
    r->receive_buffer = static_cast<char*>(malloc(static_cast<size_t>(r->receive_capacity)));
    CHECK_ALLOC(r->receive_buffer);
    r->receive_buffer[0] = 0;
    r->started = r->last_progress = now_seconds();
    r->idle_timeout = HTTP_IDLE_TIMEOUT;
    r->total_timeout = HTTP_TOTAL_TIMEOUT;

    // The request text and the body go out as one stream of bytes.
    const char* format = post ? "POST %s HTTP/1.0\r\nHost: %s:%s\r\nContent-Length: %d\r\n\r\n"
                              : "GET %s HTTP/1.0\r\nHost: %s:%s\r\n\r\n";
    // A first pass with no buffer only measures. "GET /a HTTP/1.0" with "Host: h:80" comes to 31
    // bytes, line ends and blank line included.
    int header_length =
        post ? snprintf(nullptr, 0, format, parts.path, parts.host, parts.port, body_length)
             : snprintf(nullptr, 0, format, parts.path, parts.host, parts.port);
    size_t total = static_cast<size_t>(header_length) + static_cast<size_t>(body_length);
    r->request_text = static_cast<char*>(malloc(total + 1));
    CHECK_ALLOC(r->request_text);
    if(post)
        snprintf(r->request_text, static_cast<size_t>(header_length) + 1, format, parts.path,
                 parts.host, parts.port, body_length);
    else
        snprintf(r->request_text, static_cast<size_t>(header_length) + 1, format, parts.path,
                 parts.host, parts.port);
    // The body starts on the terminator snprintf wrote, so nothing separates it from the blank
    // line. It is copied, and the caller's buffer is not needed after this call.
    if(body_length > 0)
        memcpy(r->request_text + header_length, body, static_cast<size_t>(body_length));
    r->request_text[total] = 0;
    r->request_header_length = header_length;
    r->request_length = static_cast<int>(total);
    if(is_address_literal(parts.host))
        connect_start(r, parts.host, parts.port);
    else
        r->lookup = host_lookup_start(parts.host);
    return r;
}

// Errors and hang-ups count as ready too: the getsockopt or recv that follows then fetches the
// actual cause, instead of the request waiting for its time-out.
bool socket_ready(int fd, short events) {
    pollfd p = {fd, events, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

// Splits the response once the server has closed the connection. The status line is
// "<version> <code> <reason>\r\n"; the code must be a decimal number.
int parse_response(http_request* r) {
    char* buf = r->receive_buffer;
    size_t size = static_cast<size_t>(r->receive_size);
    const char* blank_line = static_cast<const char*>(memmem(buf, size, "\r\n\r\n", 4));
    if(!blank_line)
        return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
    // The header with the end of its last line, without the blank line.
    size_t header_length = static_cast<size_t>(blank_line - buf) + 2;
    // Always found, because the header kept the line end before the blank line. For "HTTP/1.0 200
    // OK" without fields, blank_line is at 15, header_length is 17 and line_end is at 15 again.
    const char* line_end = static_cast<const char*>(memmem(buf, header_length, "\r\n", 2));
    size_t line_length = static_cast<size_t>(line_end - buf);

    const char* blank1 = static_cast<const char*>(memchr(buf, ' ', line_length));
    if(!blank1)
        return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
    const char* code_start = blank1 + 1;
    const char* blank2 = static_cast<const char*>(
        memchr(code_start, ' ', static_cast<size_t>(line_end - code_start)));
    if(!blank2)
        return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
    ptrdiff_t digits = blank2 - code_start;
    // Checked before the conversion; the loop below then refuses signs and any other character
    // that is not a digit.
    if(digits < 1 || digits > STATUS_DIGITS_MAX)
        return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
    int code = 0;
    for(const char* c = code_start; c < blank2; c++) {
        if(*c < '0' || *c > '9')
            return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
        code = code * 10 + (*c - '0');
    }
    r->status_code = code;

    // In "HTTP/1.0 200 OK" the second blank is at 12 and the line ends at 15, which leaves 2
    // characters. A longer reason than the field holds is cut, not refused.
    size_t reason_length = static_cast<size_t>(line_end - (blank2 + 1));
    if(reason_length > sizeof(r->reason_phrase) - 1)
        reason_length = sizeof(r->reason_phrase) - 1;
    memcpy(r->reason_phrase, blank2 + 1, reason_length);
    r->reason_phrase[reason_length] = 0;

    // Only the header lines are searched, never the body.
    static const char CONTENT_TYPE[] = "Content-Type: ";
    const char* fields = line_end + 2;
    // 0 when the status line is the whole header; the search then finds nothing and content_type
    // stays as it was.
    size_t fields_length = header_length - (line_length + 2);
    const char* type = static_cast<const char*>(
        memmem(fields, fields_length, CONTENT_TYPE, sizeof(CONTENT_TYPE) - 1));
    if(type) {
        type += sizeof(CONTENT_TYPE) - 1;
        const char* type_end = static_cast<const char*>(
            memmem(type, static_cast<size_t>(buf + header_length - type), "\r\n", 2));
        if(type_end) {
            size_t n = static_cast<size_t>(type_end - type);
            if(n > sizeof(r->content_type) - 1)
                n = sizeof(r->content_type) - 1;
            memcpy(r->content_type, type, n);
            r->content_type[n] = 0;
        }
    }

    // The body is not copied: it points into receive_buffer and lives until http_request_free. It
    // may contain zero bytes, so response_size gives its length, not the terminator.
    r->response_data = const_cast<char*>(blank_line) + 4;
    r->response_size = static_cast<int>(size - static_cast<size_t>(r->response_data - buf));
    // A code above 299 fails the request, yet the code, reason and body remain filled in, which
    // the failure text relies on. Redirects end here as well; none is followed.
    r->status = code > 299 ? HTTP_FAILED : HTTP_COMPLETED;
    if(code > 299)
        r->failure = HTTP_FAILURE_STATUS;
    close(r->socket);
    r->socket = -1;
    return r->status;
}

// Appends received bytes, growing the buffer geometrically; false past the size limit.
bool receive_append(http_request* r, const char* data, int n) {
    // Compared by subtraction, so that a sum of the two sizes cannot overflow before the check.
    if(n > HTTP_RESPONSE_MAX - r->receive_size)
        return false;
    // One byte more than the data, for the terminator kept after every append.
    int needed = r->receive_size + n + 1;
    if(needed > r->receive_capacity) {
        int capacity = r->receive_capacity * 2;
        if(capacity < needed)
            capacity = needed;
        // The cap never falls below needed: the check above holds needed to HTTP_RESPONSE_MAX + 1.
        if(capacity > HTTP_RESPONSE_MAX + 1)
            capacity = HTTP_RESPONSE_MAX + 1;
        char* grown = static_cast<char*>(realloc(r->receive_buffer, static_cast<size_t>(capacity)));
        CHECK_ALLOC(grown);
        r->receive_buffer = grown;
        r->receive_capacity = capacity;
    }
    memcpy(r->receive_buffer + r->receive_size, data, static_cast<size_t>(n));
    r->receive_size += n;
    r->receive_buffer[r->receive_size] = 0;
    return true;
}

// An interrupted call counts as "not now" as well; the next poll repeats it.
bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

http_request* http_request_get(const char* url, void* context) {
    return request_start(url, nullptr, 0, false, context);
}

http_request* http_request_post(const char* url, const void* body, int body_length, void* context) {
    return request_start(url, body, body_length, true, context);
}

// Moves the request through lookup, connect, send and receive as far as it can go without waiting.
// One call may pass several stages, and each returns early while it is not ready. The caller
// repeats it until the status is no longer HTTP_PENDING; after that it changes nothing.
int http_request_poll(http_request* r) {
    if(!r)
        return HTTP_FAILED;
    if(r->status != HTTP_PENDING)
        return r->status;
    double now = now_seconds();
    // Checked before any socket work. The idle limit restarts with each bit of progress, while the
    // total limit also ends a server that keeps trickling bytes.
    if(now - r->last_progress > r->idle_timeout || now - r->started > r->total_timeout)
        return request_fail(r, HTTP_FAILURE_TIMEOUT, 0);

    if(r->lookup) {
        // The acquire load comes before lookup_finish reads the result, so the helper thread's
        // fields are not touched until done is seen.
        if(!r->lookup->done.load(std::memory_order_acquire))
            return r->status;
        lookup_finish(r);
        // connect_start may have failed inside; without this check the code below would use a
        // closed or absent socket.
        if(r->status != HTTP_PENDING)
            return r->status;
        r->last_progress = now;
    }

    if(r->connect_pending) {
        if(!socket_ready(r->socket, POLLOUT))
            return r->status;
        // A socket becomes writable when the connect fails as well as when it succeeds; only
        // SO_ERROR tells them apart.
        int error = -1;
        socklen_t length = sizeof(error);
        if(getsockopt(r->socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return request_fail(r, HTTP_FAILURE_CONNECT, errno);
        // A refused or unreachable server ends the request at once.
        if(error != 0)
            return request_fail(r, HTTP_FAILURE_CONNECT, error);
        r->connect_pending = 0;
        r->last_progress = now;
    }

    if(!r->request_sent) {
        // A full socket buffer sends part of the request now and the rest in later polls.
        while(r->request_offset < r->request_length) {
            // Without MSG_NOSIGNAL, sending to a connection the server has closed would raise
            // SIGPIPE, which by default ends the process.
            ssize_t n =
                send(r->socket, r->request_text + r->request_offset,
                     static_cast<size_t>(r->request_length - r->request_offset), MSG_NOSIGNAL);
            if(n < 0) {
                if(would_block(errno))
                    return r->status;
                return request_fail(r, HTTP_FAILURE_SEND, errno);
            }
            r->request_offset += static_cast<int>(n);
            r->last_progress = now;
        }
        r->request_sent = 1;
        return r->status;
    }

    char chunk[HTTP_RECEIVE_STEP];
    // Takes everything that has already arrived, a chunk at a time, and stops when the next read
    // would wait.
    while(socket_ready(r->socket, POLLIN)) {
        ssize_t n = recv(r->socket, chunk, sizeof(chunk), 0);
        if(n < 0) {
            if(would_block(errno))
                return r->status;
            return request_fail(r, HTTP_FAILURE_RECEIVE, errno);
        }
        // The server's close marks the end of the response; Content-Length is not consulted.
        if(n == 0)
            return parse_response(r);
        if(!receive_append(r, chunk, static_cast<int>(n)))
            return request_fail(r, HTTP_FAILURE_RESPONSE, 0);
        r->last_progress = now;
    }
    return r->status;
}

// Always leaves terminated text when size is not 0, cut to fit if necessary. A null or unfailed
// request gives "not failed".
void http_request_failure_text(const http_request* r, char* out, size_t size) {
    if(!out || size == 0)
        return;
    int failure = r ? r->failure : HTTP_FAILURE_NONE;
    switch(failure) {
        case HTTP_FAILURE_RESOLVE:
            snprintf(out, size, "unknown host");
            break;
        case HTTP_FAILURE_CONNECT:
        case HTTP_FAILURE_SEND:
        // Only these failures keep an errno value in error, so only they go through strerror.
        case HTTP_FAILURE_RECEIVE:
            // strerror's texts start with a capital: "Connection refused".
            snprintf(out, size, "%s", strerror(r->error));
            if(out[0] >= 'A' && out[0] <= 'Z')
                out[0] = static_cast<char>(out[0] - 'A' + 'a');
            break;
        case HTTP_FAILURE_TIMEOUT:
            snprintf(out, size, "timed out");
            break;
        case HTTP_FAILURE_RESPONSE:
            snprintf(out, size, "bad response");
            break;
        case HTTP_FAILURE_STATUS:
            snprintf(out, size, "HTTP %d %s", r->status_code, r->reason_phrase);
            break;
        default:
            snprintf(out, size, "%s", r && r->status == HTTP_FAILED ? "failed" : "not failed");
            break;
    }
}

// Works at any stage, a pending request included. Pointers taken from the request, response_data
// among them, are invalid afterwards.
void http_request_free(http_request* r) {
    if(!r)
        return;
    if(r->socket >= 0)
        close(r->socket);
    free(r->request_text);
    free(r->receive_buffer);
    delete r;
}
