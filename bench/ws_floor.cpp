// The floor for a screen through lg-host's web listener: a plain WebSocket
// server on 127.0.0.1 that answers each connection's upgrade and writes a
// file with wslay, in binary frames of 64 KiB (as lg-host's relay reads its
// side), then closes. No telnet, no door, no character set: only what
// carrying the bytes over a WebSocket costs.
//
//     ws_floor FILE      prints "port N", then serves until it is killed
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The Sec-WebSocket-Accept for the request's key.
std::string accept_for(const std::string& request) {
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return {};
    const std::string key =
        request.substr(at + name.size(), request.find("\r\n", at) - at - name.size()) +
        "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(key.data(), key.size(), digest, &n, EVP_sha1(), nullptr);
    unsigned char out[64];
    const int len = EVP_EncodeBlock(out, digest, int(n));
    return std::string(reinterpret_cast<char*>(out), size_t(len));
}

ssize_t on_send(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int, void* user) {
    const ssize_t n = ::send(*static_cast<int*>(user), data, len, MSG_NOSIGNAL);
    if (n < 0) wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
    return n;
}

ssize_t on_recv(wslay_event_context_ptr ctx, uint8_t*, size_t, int, void*) {
    wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    return -1;
}

// Answers one connection: the upgrade, the file, the close.
void serve(int fd, const std::string& file) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, size_t(n));
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_for(request) + "\r\n\r\n";
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) return;
    wslay_event_callbacks cb{};
    cb.recv_callback = on_recv;
    cb.send_callback = on_send;
    wslay_event_context_ptr ctx = nullptr;
    if (wslay_event_context_server_init(&ctx, &cb, &fd) != 0) return;
    constexpr size_t kFrame = 64 * 1024;
    for (size_t at = 0; at < file.size(); at += kFrame) {
        wslay_event_msg m{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(file.data()) + at,
                          std::min(kFrame, file.size() - at)};
        wslay_event_queue_msg(ctx, &m);
        if (wslay_event_send(ctx) != 0) break;
    }
    wslay_event_queue_close(ctx, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
    wslay_event_send(ctx);
    wslay_event_context_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ws_floor FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string file = s.str();
    const int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lst, 16) != 0 ||
        ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("ws_floor");
        return 1;
    }
    std::printf("port %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    while (true) {
        const int fd = ::accept(lst, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd, file);
        ::close(fd);
    }
}
