// A caller for tests: keys that arrive at given virtual times, a hang-up at
// a given time, and every byte the door writes captured.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/local_screen.h"
#include "support/virtual_clock.h"

namespace lg::testing {

// A key and the moment it arrives, in ms from the start of the visit.
struct ScriptedKey {
    int64_t at;
    unsigned char c;
};

class ScriptedConsole final : public platform::Console {
  public:
    explicit ScriptedConsole(VirtualClock& clock) : clock_(clock) {}

    // Keys typed now.
    void type(const std::string& keys) { type_at(clock_.elapsed(), keys); }
    // Keys that arrive elapsed_ms into the visit.
    void type_at(int64_t elapsed_ms, const std::string& keys);
    // Keys typed at the node's local keyboard (the sysop) elapsed_ms in.
    void local_type_at(int64_t elapsed_ms, const std::string& keys);
    // The caller drops the connection elapsed_ms into the visit.
    void hang_up_at(int64_t elapsed_ms) { hangup_at_ = elapsed_ms; }

    // Every byte written so far.
    const std::string& output() const { return out_; }
    void clear_output() { out_.clear(); }
    // Keys typed but not yet read.
    size_t keys_left() const { return keys_.size(); }

    void write(const char* data, size_t n) override;
    void flush() override {}
    bool key_waiting() override;
    int read_key() override;
    bool wait_key(int64_t deadline_ms) override;
    bool hung_up() override;
    bool local_key_waiting() override;
    int read_local_key() override;
    // Takes any descriptor as the host's socket, and remembers it.
    bool adopt_socket(int fd) override {
        adopted_socket = fd;
        return true;
    }
    int adopted_socket = -1;  // the socket the door took over, if any

  private:
    using Key = ScriptedKey;
    // Counts a poll that found nothing new; throws when the door spins.
    void idle_poll();

    VirtualClock& clock_;
    std::deque<Key> keys_;
    std::deque<Key> local_keys_;
    std::optional<int64_t> hangup_at_;
    std::string out_;
    int64_t last_poll_time_ = -1;
    long idle_polls_ = 0;
};

// The node's local screen for tests: records tones, clears and cursor shape.
class RecordingLocalScreen final : public platform::LocalScreen {
  public:
    explicit RecordingLocalScreen(VirtualClock& clock) : clock_(clock) {}
    void clear() override {
        ++clears;
        LocalScreen::clear();
    }
    void set_cursor(platform::CursorShape s) override { cursor = s; }
    void status_line(const std::string& cells) override { status_lines.push_back(cells); }
    void tone(unsigned freq) override {
        clock_.events.push_back({Event::tone, clock_.elapsed(), {}, int64_t(freq)});
    }

    int clears = 0;
    std::vector<std::string> status_lines;  // every status line drawn, in order
    platform::CursorShape cursor = platform::CursorShape::normal;

  private:
    VirtualClock& clock_;
};

}  // namespace lg::testing
