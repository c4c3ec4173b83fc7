// The callers who do not speak telnet (SSH and the web page): their
// connection is carried by a relay process onto a socket that speaks telnet,
// so the rest of lg-host serves every caller one way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lghost/charset.h"

namespace lg::lghost {

struct Options;

// The kinds of connection lg-host listens for.
enum class Transport { telnet, ssh, web };

// The name host.log and the console give a kind: "telnet", "ssh", "web".
const char* transport_name(Transport kind);

// What the connection told about its caller before the visit began.
struct Caller {
    Transport kind = Transport::telnet;
    std::string address;             // the caller's address, "-" when unknown
    std::string name;                // the caller's name when the connection gave one
    std::optional<Charset> charset;  // set when the connection decides it
    int columns = 0, rows = 0;       // the caller's window, 0 when unknown
    std::string terminal;            // the caller's terminal type when the connection gave one
};

// The caller's side of the telnet spoken on a relay's inner socket: the
// caller's bytes with IAC doubled, and the host's bytes with telnet's
// commands and option talk taken out.
class TelnetPeer {
  public:
    // The caller's bytes as they go to the host.
    static std::string to_host(std::string_view caller_bytes);
    // The host's bytes as the caller sees them; a command cut at the end is
    // kept for the next call.
    std::string to_caller(std::string_view host_bytes);

  private:
    enum class State { data, iac, option, sub, sub_iac };
    State state_ = State::data;
};

// Forks the relay process for an accepted connection. body runs in the
// relay with the inner socket (blocking, the host's side at the far end)
// and carries bytes both ways until either side ends; the relay is sent
// SIGTERM when the caller's process is gone. In this process: the connection fd is closed and
// the other end of the inner socket is returned, or -1 when no relay could
// be started.
int fork_relay(int fd, const std::function<void(int inner)>& body);

// Loads the SSH listener's host key from file, first making one (Ed25519,
// mode 0600) when there is none, for every SSH caller's handshake. Returns
// its SHA256 fingerprint. Throws, naming the file, when the file is not a
// plain file, others may read it, or it holds no key.
std::string load_ssh_host_key(const std::filesystem::path& file);
// The SSH caller's handshake on fd, then its relay: the inner socket, or -1
// when fd turned out not to be a caller. Fills in c.
int open_ssh_relay(int fd, const Options& o, Caller& c);
// The same for a connection to the web listener: a request for the page or
// its scripts is answered here and gives -1; a WebSocket becomes the caller.
int open_web_relay(int fd, const Options& o, Caller& c);
// Loads what the web listener serves, once, before any caller comes: the
// page's files from web_dir (the web folder beside lg-host, else the
// installed one in share/lintelgard/web) and the certificate and key
// (o.cert, o.key). Throws, naming the file, when they cannot be loaded;
// std::invalid_argument when the options do not go together.
void prepare_web(const Options& o, const std::filesystem::path& web_dir);

}  // namespace lg::lghost
