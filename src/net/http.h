// Minimal HTTP/1.0 client over non-blocking TCP: a request is started once, then polled once
// per frame from the main thread until it has completed or failed. Nothing ever blocks: a
// host name is looked up on a helper thread (IPv4, as for game servers).
#pragma once

#include <cstddef>
#include <memory>

struct host_lookup;

constexpr int HTTP_PENDING = 0;
constexpr int HTTP_COMPLETED = 1;
constexpr int HTTP_FAILED = 2;

// Receive buffer capacity at creation; it doubles as the response grows.
constexpr int HTTP_RECEIVE_INITIAL = 65536;
// Bytes received per read.
constexpr int HTTP_RECEIVE_STEP = 4096;
// A response (header and body) larger than this fails: the services we talk to send a few
// kilobytes, and a hostile one must not make us allocate without end.
constexpr int HTTP_RESPONSE_MAX = 4 * 1024 * 1024;
// Seconds without progress (connect, send or received bytes) after which a request fails,
// and seconds a request may take in all.
constexpr double HTTP_IDLE_TIMEOUT = 10.0;
constexpr double HTTP_TOTAL_TIMEOUT = 60.0;

// Why a request ended in HTTP_FAILED.
enum http_failure {
    HTTP_FAILURE_NONE,
    HTTP_FAILURE_RESOLVE,  // the host name did not resolve (error: getaddrinfo code)
    HTTP_FAILURE_CONNECT,  // socket or connect failed, at once or later (error: errno)
    HTTP_FAILURE_SEND,     // error: errno
    HTTP_FAILURE_RECEIVE,  // error: errno
    HTTP_FAILURE_TIMEOUT,  // the idle or total limit passed
    HTTP_FAILURE_RESPONSE, // malformed or over-long response
    HTTP_FAILURE_STATUS,   // a status code above 299
};

struct http_request {
    // Read by callers.
    int status;      // HTTP_PENDING, HTTP_COMPLETED or HTTP_FAILED
    int status_code; // from the response line; 0 until parsed
    char reason_phrase[1024];
    char content_type[256]; // value of "Content-Type: ", empty when absent
    int response_size;      // body bytes
    char* response_data;    // first body byte inside the receive buffer; a zero byte follows
    int failure;            // http_failure; HTTP_FAILURE_NONE unless failed
    int error;              // errno or getaddrinfo code of the failure, else 0

    // Internal to the client.
    void* context;                       // the caller's, stored as given
    int socket;                          // -1 once closed
    std::shared_ptr<host_lookup> lookup; // the host name's lookup until it ends
    char port[16];                       // the address's port, for the connect after the lookup
    int connect_pending;
    int request_sent;
    char* request_text; // request line, headers and (POST) body, request_length bytes
    int request_length;
    int request_header_length; // bytes of request_text before the body
    int request_offset;        // bytes of request_text sent so far
    char* receive_buffer;      // receive_size bytes received, kept zero-terminated
    int receive_size;
    int receive_capacity;
    double last_progress; // monotonic seconds of the last connect, send or receive
    double started;       // monotonic seconds at creation
    double idle_timeout;  // seconds; HTTP_IDLE_TIMEOUT unless changed
    double total_timeout; // seconds; HTTP_TOTAL_TIMEOUT unless changed
};

// Starts a GET of an "http://host[:port][/path]" address. Null when the address is not of
// that form (host at most 255 characters, port text at most 15). When the socket or the
// connect fails at once, the request is returned already failed, so the caller can say why;
// a name that does not resolve fails a later poll. The context is stored for the caller.
http_request* http_request_get(const char* url, void* context);
// The same with a body, sent after a Content-Length header.
http_request* http_request_post(const char* url, const void* body, int body_length, void* context);
// Advances the request by whatever the socket allows now and returns its status. The two
// end states are final.
int http_request_poll(http_request* request);
// Why a failed request failed, as a short lower-case text for the player:
// "connection refused", "timed out", "HTTP 503 Service Unavailable", ... (at most size - 1
// characters).
void http_request_failure_text(const http_request* request, char* out, size_t size);
// Closes the socket and releases the request and everything it owns. Null is ignored.
void http_request_free(http_request* request);

// Splits "http://" host [":" port] [path]: the host ends at the first ":" or "/"; the port
// defaults to "80"; the path (maybe empty) points into the address. False for another
// scheme, an empty or over-long host or port, or a blank or control character anywhere.
bool http_url_split(const char* url, char host[256], char port[16], const char** path);
