// The web listener's HTTP: the one request a connection may make, read
// within a bound, and lg-host's answer to it: the terminal page and its
// scripts, or the WebSocket upgrade that makes the connection a caller.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lg::lghost {

// The most a request's head (request line and headers) may hold.
inline constexpr size_t kMaxRequestHead = 8 * 1024;
// The path of the page's WebSocket.
inline constexpr std::string_view kTerminalPath = "/terminal";

// One file the web listener serves, whole, from memory.
struct WebFile {
    std::string type;  // its Content-Type
    std::string body;
};

// The files of the page, by the path a browser asks for ("/" is the page).
using WebSite = std::map<std::string, WebFile, std::less<>>;

// A request's head as a browser sent it; header names in lower case.
struct Request {
    std::string method, target, version;
    std::map<std::string, std::string> headers;
    // The value of header name (lower case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where a request's head ends (just past its blank line), or nothing while
// buf holds no whole head.
std::optional<size_t> head_end(std::string_view buf);

// The request in head (up to its blank line), or nothing when it is not a
// request.
std::optional<Request> parse_request(std::string_view head);

// lg-host's answer to a request: the bytes to send and whether the
// connection becomes a WebSocket once they are sent.
struct Answer {
    int status = 0;
    std::string bytes;
    bool upgrade = false;
};

// The answer to request.
Answer answer(const Request& request, const WebSite& site);

// An answer of status alone (400, 404, 408, 431, ...), which closes the
// connection.
Answer error_answer(int status);

// The Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

}  // namespace lg::lghost
