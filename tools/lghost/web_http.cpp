/*
 * Turns the bytes of one HTTP request head into the bytes of its answer, working on strings alone
 * with no socket or file access. A caller gathers input until head_end finds the blank line, hands
 * that head to parse_request, and gives the result to answer together with the loaded site. The
 * parser lowers header names and trims values, and the later lookups and comparisons rely on that.
 * No state is kept between calls. A refusal is a finished answer too, with its own headers and
 * short text body.
 */
#include "lghost/web_http.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lg::lghost {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into s, so it must not outlive the text behind it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True when a comma-separated header value holds token, in any case.
bool has_token(std::string_view value, std::string_view token) {
    // Just the value's side is lowered, so token must be given in lower case. With "keep-alive,
    // Upgrade" and "upgrade", the first piece fails, 11 characters are removed, and " Upgrade"
    // then matches once trimmed and lowered.
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (lower(trim(value.substr(0, comma))) == token) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A header name's characters (RFC 9110's token).
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
    }
    // A status without a case still gets a valid status line: 500 would give "HTTP/1.1 500 Error".
    return "Error";
}

// host[:port] in lower case, without the port when it is http's or https's
// own (80, 443).
std::string authority(std::string_view host) {
    std::string h = lower(trim(host));
    // The colon is part of the match, so "example.org:8080" keeps its port while "example.org:80"
    // becomes "example.org".
    for (const char* own : {":80", ":443"})
        if (h.size() > std::strlen(own) && h.ends_with(own)) h.resize(h.size() - std::strlen(own));
    return h;
}

// True when a browser's Origin names the host and port the page was opened
// with (Host). The scheme is not compared: behind a web server that speaks
// TLS for lg-host, the page is https while lg-host's own listener is not.
bool same_origin(std::string_view origin, std::string_view host) {
    const std::string o = lower(trim(origin));
    const size_t sep = o.find("://");
    if (sep == std::string::npos) return false;  // "null", or no origin at all
    const std::string scheme = o.substr(0, sep);
    if (scheme != "http" && scheme != "https") return false;
    return authority(std::string_view(o).substr(sep + 3)) == authority(host);
}

// A Sec-WebSocket-Key: 16 bytes in base64.
bool valid_key(std::string_view key) {
    // 16 bytes make five groups of three and one byte over: 20 characters, then 2 more and "==",
    // 24 in all. The size is tested first because substr(22) throws on a shorter key.
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

std::string head_of(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
}

// The answer's headers every page file and refusal carries.
std::string common_headers(std::string_view host) {
    std::string csp =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "connect-src 'self'";
    // A space or semicolon in host would end the source or the whole directive, so such a host is
    // left out of the policy. The ws and wss sources are spelled out because not every browser
    // takes 'self' to cover WebSockets.
    if (!host.empty() && host.find_first_of(" ;'\"\r\n") == std::string_view::npos) {
        const std::string h(trim(host));
        csp += " ws://" + h + " wss://" + h;
    }
    csp += "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    return "Content-Security-Policy: " + csp +
           "\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Cache-Control: no-cache\r\n"
           "Connection: close\r\n";
}

// extra must be whole header lines, each with its own CRLF, since it is pasted in just before
// Content-Length.
Answer refusal(int status, std::string_view extra = {}) {
    Answer a;
    a.status = status;
    const std::string body = std::string(reason(status)) + "\n";
    a.bytes = head_of(status) + "Content-Type: text/plain; charset=utf-8\r\n" + common_headers({}) +
              std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body;
    return a;
}

}  // namespace

// The view points into headers, so it is good only while this Request lives and the entry is
// unchanged.
std::optional<std::string_view> Request::header(std::string_view name) const {
    const auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<size_t> head_end(std::string_view buf) {
    const size_t at = buf.find("\r\n\r\n");
    if (at == std::string_view::npos) return std::nullopt;
    // The 4 is the length of the two CRLFs: for "GET / HTTP/1.0" followed by them, the match is at
    // 14 and the head ends at 18.
    return at + 4;
}

std::optional<Request> parse_request(std::string_view head) {
    Request r;
    bool first = true;
    while (!head.empty()) {
        const size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        // A last line without CRLF is taken whole and empties head, which ends the loop.
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        if (line.empty()) break;  // the blank line
        // Lines are split at CRLF, so a CR or LF still inside one stands alone and the request is
        // refused. The explicit length 3 keeps the NUL in the set; a plain literal would stop
        // before it.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return std::nullopt;
        if (first) {
            first = false;
            const size_t a = line.find(' ');
            // With no first space b becomes npos as well, so the next test covers both. "GET /a
            // HTTP/1.1" gives a = 3 and b = 6, hence the target "/a".
            const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
                return std::nullopt;
            r.method = line.substr(0, a);
            r.target = line.substr(a + 1, b - a - 1);
            r.version = line.substr(b + 1);
            if (!is_token(r.method) || r.target.empty() || r.target.front() != '/' ||
                !r.version.starts_with("HTTP/1."))
                return std::nullopt;
            continue;
        }
        // The token test also refuses an empty name, a space before the colon, and a folded line
        // that begins with a blank.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::nullopt;
        const std::string name = lower(line.substr(0, colon));
        const std::string value(trim(line.substr(colon + 1)));
        // emplace leaves an existing entry alone, so a repeated header is joined to the first
        // value: Connection lines "keep-alive" and "Upgrade" become "keep-alive, Upgrade", the
        // list has_token splits.
        auto [it, added] = r.headers.emplace(name, value);
        if (!added) {
            // One host, origin and key: two could be read two ways.
            if (name == "host" || name == "origin" || name.starts_with("sec-websocket-"))
                return std::nullopt;
            it->second += ", " + value;
        }
    }
    // No request line was seen: head was empty or began with its blank line.
    if (first) return std::nullopt;
    return r;
}

Answer error_answer(int status) {
    return refusal(status);
}

std::string websocket_accept(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    // SHA-1's 20 bytes become 4 * 7 = 28 characters; the extra one is for the NUL that
    // EVP_EncodeBlock writes but leaves out of its count, so the resize cuts it off.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, int(length));
    out.resize(size_t(n));
    return out;
}

Answer answer(const Request& request, const WebSite& site) {
    const auto host = request.header("host");
    if (!host && request.version != "HTTP/1.0") return refusal(400);
    std::string_view path = request.target;
    // The query plays no part in the lookup: "/page.js?v=2" is served as "/page.js". Without a
    // '?', find gives npos and the path stays whole.
    path = path.substr(0, path.find('?'));
    const bool head_only = request.method == "HEAD";
    if (request.method != "GET" && !head_only) return refusal(405, "Allow: GET, HEAD\r\n");

    if (path == kTerminalPath) {
        const auto upgrade = request.header("upgrade");
        const auto connection = request.header("connection");
        // The !host test is needed here because an HTTP/1.0 request may have come this far without
        // one, and the origin check below dereferences host.
        if (!upgrade || !has_token(*upgrade, "websocket") || !connection ||
            !has_token(*connection, "upgrade") || head_only || !host)
            return refusal(426, "Upgrade: websocket\r\n");
        // A page of another site may not drive a caller's browser in.
        if (const auto origin = request.header("origin"); origin && !same_origin(*origin, *host))
            return refusal(403);
        // A missing header compares unequal to "13", so it is refused like a wrong version.
        if (request.header("sec-websocket-version") != "13")
            return refusal(426, "Sec-WebSocket-Version: 13\r\n");
        const auto key = request.header("sec-websocket-key");
        if (!key || !valid_key(*key)) return refusal(400);
        Answer a;
        a.status = 101;
        a.upgrade = true;
        // common_headers is left out since its "Connection: close" would contradict the upgrade.
        // The blank line ends the answer; what follows on the connection is WebSocket frames.
        a.bytes = head_of(101) +
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  websocket_accept(*key) + "\r\n\r\n";
        return a;
    }

    // The path is matched exactly against the map's keys, so a request can't reach a file that was
    // not loaded into site.
    const auto file = site.find(path == "/index.html" ? std::string_view("/") : path);
    if (file == site.end()) return refusal(404);
    Answer a;
    a.status = 200;
    a.bytes = head_of(200) + "Content-Type: " + file->second.type + "\r\n" +
              common_headers(host.value_or("")) +
              "Content-Length: " + std::to_string(file->second.body.size()) + "\r\n\r\n";
    // HEAD gets the same headers as GET, with the full body's Content-Length, but no body.
    if (!head_only) a.bytes += file->second.body;
    return a;
}

}  // namespace lg::lghost
