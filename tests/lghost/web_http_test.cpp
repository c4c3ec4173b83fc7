// The web listener's answers to the requests a browser, or anyone else,
// may make: the page's files, the WebSocket upgrade and each refusal.
#include "lghost/web_http.h"

#include <gtest/gtest.h>

#include <string>

namespace lg::lghost {
namespace {

// Maps a path to its content type and body. The cases below also ask for /index.html and expect
// the "/" entry's page, and /terminal has no entry although an upgrade there is answered with 101.
const WebSite kSite = {
    {"/", {"text/html; charset=utf-8", "<p>page</p>"}},
    {"/xterm.js", {"text/javascript; charset=utf-8", "terminal();"}},
};

// A WebSocket upgrade as a browser sends it, with extra headers before the
// blank line and any header named in without left out.
std::string upgrade(const std::string& extra = "", const std::string& without = "") {
    // The lines carry no CRLF; the loop below adds it. The port in Host matters, because the
    // Origin cases are judged against bbs.example:8443.
    const std::string lines[] = {
        "Host: bbs.example:8443",          "Upgrade: websocket",
        "Connection: keep-alive, Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
        "Sec-WebSocket-Version: 13",
    };
    std::string head = "GET /terminal HTTP/1.1\r\n";
    // rfind at position 0 is a prefix test, so "Sec-WebSocket-Key" drops just the fourth line. An
    // empty prefix would match every line, hence the check before it.
    for (const auto& l : lines)
        if (without.empty() || l.rfind(without, 0) != 0) head += l + "\r\n";
    // Each header in extra must bring its own CRLF. The final CRLF makes the blank line, also when
    // extra is empty. To replace a header a case passes it in extra and names it in without; extra
    // alone adds a second one, as "two keys" does.
    return head + extra + "\r\n";
}

TEST(WebHttp, AnswersEachRequestAsItShould) {
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: bbs.example\r\n\r\n", 200},
        {"the page by name", "GET /index.html HTTP/1.1\r\nHost: bbs.example\r\n\r\n", 200},
        {"a script, with a query", "GET /xterm.js?v=6 HTTP/1.1\r\nHost: h\r\n\r\n", 200},
        {"HTTP/1.0 without a host", "GET / HTTP/1.0\r\n\r\n", 200},
        {"a wrong path", "GET /etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n", 404},
        {"a path out of the folder", "GET /../web/index.html HTTP/1.1\r\nHost: h\r\n\r\n", 404},
        {"a POST", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405},
        {"HTTP/1.1 without a host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"no request line", "hello\r\n\r\n", 400},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
        {"a header line folded", "GET / HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", 400},
        {"the WebSocket, no Origin", upgrade(), 101},
        {"the WebSocket from its own page", upgrade("Origin: https://bbs.example:8443\r\n"), 101},
        {"the WebSocket from another site", upgrade("Origin: https://evil.example\r\n"), 403},
        {"the WebSocket from another port", upgrade("Origin: https://bbs.example:9443\r\n"), 403},
        {"the WebSocket from a site named alike",
         upgrade("Origin: https://bbs.example:8443.evil.example\r\n"), 403},
        // Behind a web server that speaks TLS for it, lg-host's page is
        // https while its own listener is not: the scheme is not compared.
        {"the WebSocket from the page over http", upgrade("Origin: http://bbs.example:8443\r\n"),
         101},
        {"the default port on one side only",
         "GET /terminal HTTP/1.1\r\nHost: bbs.example\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nOrigin: https://bbs.example:443\r\n\r\n",
         101},
        {"a page of no origin", upgrade("Origin: null\r\n"), 403},
        {"the WebSocket without a key", upgrade("", "Sec-WebSocket-Key"), 400},
        {"a key too short", upgrade("Sec-WebSocket-Key: c2hvcnQ=\r\n", "Sec-WebSocket-Key"), 400},
        {"two keys", upgrade("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"), 400},
        {"an old WebSocket version",
         upgrade("Sec-WebSocket-Version: 8\r\n", "Sec-WebSocket-Version"), 426},
        {"the terminal's path without the upgrade", "GET /terminal HTTP/1.1\r\nHost: h\r\n\r\n",
         426},
    };
    for (const Case& c : cases) {
        const auto request = parse_request(c.head);
        // A head that parse_request refuses has no answer to ask for, so it counts as 400 here. A
        // row that wants 400 therefore passes whether the parser or answer() turned it down.
        const int status = request ? answer(*request, kSite).status : 400;
        // EXPECT lets the remaining rows run after a mismatch, and the row's name and head tell
        // which one failed.
        EXPECT_EQ(status, c.status) << c.what << ":\n" << c.head;
    }
}

TEST(WebHttp, TheUpgradeAndThePageCarryWhatBrowsersNeed) {
    // The key and its answer from the WebSocket protocol's own example.
    const auto up = answer(*parse_request(upgrade()), kSite);
    ASSERT_TRUE(up.upgrade);
    // The CRLF on both sides makes the search match the whole header line, so a value with
    // anything added fails.
    EXPECT_NE(up.bytes.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << up.bytes;
    // After the blank line the connection carries WebSocket frames, so the answer may hold nothing
    // more.
    EXPECT_TRUE(up.bytes.ends_with("\r\n\r\n"));

    const auto page = answer(*parse_request("GET / HTTP/1.1\r\nHost: h:1\r\n\r\n"), kSite);
    EXPECT_FALSE(page.upgrade);
    EXPECT_TRUE(page.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
    // The body <p>page</p> is 3 + 4 + 4 = 11 bytes.
    EXPECT_NE(page.bytes.find("\r\nContent-Length: 11\r\n"), std::string::npos);
    // The policy repeats the request's own Host, port included, once for ws and once for wss.
    EXPECT_NE(page.bytes.find("connect-src 'self' ws://h:1 wss://h:1;"), std::string::npos);
    EXPECT_TRUE(page.bytes.ends_with("\r\n\r\n<p>page</p>"));
    // HEAD: the same head, no body.
    const auto head = answer(*parse_request("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"), kSite);
    // With a body the bytes would end in </p>, so ending at the blank line shows that none was
    // sent.
    EXPECT_TRUE(head.bytes.ends_with("\r\n\r\n"));
    // A refusal says why and closes.
    EXPECT_TRUE(
        error_answer(431).bytes.starts_with("HTTP/1.1 431 Request Header Fields Too Large"));
    EXPECT_NE(error_answer(408).bytes.find("Connection: close\r\n"), std::string::npos);
}

TEST(WebHttp, AHeadEndsAtItsBlankLine) {
    // The one CRLF at the end closes the Host line; without a blank line after it the head is
    // still incomplete.
    EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: h\r\n"), std::nullopt);
    // The request line is 14 bytes and its CRLF and the blank line add 4, so the result is the
    // offset just past the head. The two bytes after it are not counted.
    EXPECT_EQ(head_end("GET / HTTP/1.1\r\n\r\n\x81\x80"), 18u);
}

}  // namespace
}  // namespace lg::lghost
