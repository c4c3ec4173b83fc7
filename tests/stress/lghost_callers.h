// Many scripted callers of lg-host at once, driven from one poll loop: each
// its own connection on loopback (telnet, SSH or WebSocket), each following
// its own script of "wait for this text, then type that".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lg::stress {

using Clock = std::chrono::steady_clock;

// One step of a caller's script: once wait_for has been seen (after the
// point where the previous step's text was found), the caller types keys.
struct Step {
    std::string wait_for;
    std::string keys;
};

// How a caller comes: raw telnet, an SSH client or a WebSocket.
enum class Transport { telnet, ssh, web };

// lg-host's word for a transport in host.log ("telnet", "ssh", "web").
const char* transport_name(Transport t);

class SshBridge;

// One caller as the crowd saw it.
struct Caller {
    int fd = -1;
    Transport how = Transport::telnet;
    std::vector<Step> script;
    size_t steps_done = 0;  // steps whose text was seen and whose keys went
    size_t cursor = 0;      // where the next step's text is looked for
    std::string seen;       // every byte lg-host sent (a web caller: the frames' payload)
    bool closed = false;    // lg-host closed the connection
    int tag = 0;            // the test's own mark (a kind of visit)
    Clock::time_point started, finished;
    // The node lg-host greeted the caller on ("Lintelgard host, node N"), or 0.
    int node() const;
    bool script_done() const { return steps_done == script.size(); }
    // How many times text was seen.
    size_t count(const std::string& text) const;

  private:
    friend class Crowd;
    enum class Web { head, frames, refused };
    Web web = Web::head;                // a web caller: where its stream is
    std::string raw;                    // a web caller: bytes not yet a whole head or frame
    bool close_sent = false;            // a web caller: its close frame went
    std::shared_ptr<SshBridge> bridge;  // an SSH caller: its client's thread
};

class Crowd {
  public:
    // A crowd of telnet callers on port, and of SSH and web callers on
    // those ports when they are given.
    explicit Crowd(int port, int ssh_port = 0, int web_port = 0)
        : port_(port), ssh_port_(ssh_port), web_port_(web_port) {}
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connects one more caller, who will follow script; its index. from,
    // when given, is the loopback address the caller calls from.
    size_t call(std::vector<Step> script, int tag = 0, const char* from = nullptr);
    // Connects one more caller by how: telnet as call() does; SSH with the
    // user name name (lg-host's login takes it, so the script starts after
    // the login), a terminal of 80x25 and a shell; web with the WebSocket
    // upgrade of the terminal's page, keys going as masked text frames.
    size_t call_by(Transport how, std::vector<Step> script, int tag = 0,
                   const std::string& name = "");
    // Gives caller i more steps, taken up from where its script stands.
    void extend(size_t i, std::vector<Step> more);
    // Types keys for caller i now, whatever its script waits for.
    void type(size_t i, const std::string& keys);
    // Reads from and types for every open caller until all have been closed
    // by lg-host or until passes. between, when given, is called about every
    // 20 ms and may call() more callers; it returns false once it calls no
    // more. True when every caller was closed in time.
    bool run(Clock::time_point until, const std::function<bool()>& between = {});
    // Reads from and types for every open caller until done() (asked about
    // every 20 ms) is true; false when until passed first.
    bool run_until(const std::function<bool()>& done, Clock::time_point until);
    // Called for each caller as soon as lg-host's close has been seen,
    // before anything else happens in the crowd.
    void on_closed(std::function<void(const Caller&)> f) { on_closed_ = std::move(f); }
    // Callers not yet closed by lg-host.
    size_t open() const { return open_; }
    size_t size() const { return callers_.size(); }
    const Caller& operator[](size_t i) const { return callers_[i]; }
    const std::vector<Caller>& callers() const { return callers_; }

  private:
    // Takes what the caller's socket holds and moves its script on.
    void serve(Caller& c);
    // Types the keys of every step whose text has been seen.
    void advance(Caller& c);
    // Moves a web caller's bytes from raw into seen: the answer's head, then
    // the frames' payload; answers pings and the close.
    static void take_web(Caller& c);
    // Types keys the caller's way: as they are, or in a web caller's frame.
    static void type_keys(Caller& c, const std::string& keys);
    // Sends all of bytes unless the connection is gone.
    static void send_all(Caller& c, const std::string& bytes);
    // One poll of every open caller, for up to 20 ms.
    void step();
    // Adds a connected caller to the crowd; its index.
    size_t add(Caller c);
    int port_, ssh_port_, web_port_;
    size_t open_ = 0;
    std::vector<Caller> callers_;
    std::function<void(const Caller&)> on_closed_;
};

}  // namespace lg::stress
