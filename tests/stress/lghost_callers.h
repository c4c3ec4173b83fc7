// Many scripted telnet callers of lg-host at once, driven from one poll
// loop: each its own TCP connection on loopback, each following its own
// script of "wait for this text, then type that".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// One caller as the crowd saw it.
struct Caller {
    int fd = -1;
    std::vector<Step> script;
    size_t steps_done = 0;  // steps whose text was seen and whose keys went
    size_t cursor = 0;      // where the next step's text is looked for
    std::string seen;       // every byte lg-host sent
    bool closed = false;    // lg-host closed the connection
    int tag = 0;            // the test's own mark (a kind of visit)
    Clock::time_point started, finished;
    // The node lg-host greeted the caller on ("Lintelgard host, node N"), or 0.
    int node() const;
    bool script_done() const { return steps_done == script.size(); }
    // How many times text was seen.
    size_t count(const std::string& text) const;
};

class Crowd {
  public:
    explicit Crowd(int port) : port_(port) {}
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connects one more caller, who will follow script; its index. from,
    // when given, is the loopback address the caller calls from.
    size_t call(std::vector<Step> script, int tag = 0, const char* from = nullptr);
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
    // Sends all of keys unless the connection is gone.
    static void send_all(Caller& c, const std::string& keys);
    // One poll of every open caller, for up to 20 ms.
    void step();
    int port_;
    size_t open_ = 0;
    std::vector<Caller> callers_;
    std::function<void(const Caller&)> on_closed_;
};

}  // namespace lg::stress
