/*
 * Plays a scripted caller against the door in virtual time. Keys and a hang-up are queued with
 * their arrival times, and polls compare these with the clock, so they turn up as the door sleeps
 * or waits. wait_key jumps the clock to whatever is due next, while reads and writes add events to
 * the clock's log.
 */
#include "support/scripted_console.h"

#include <algorithm>
#include <stdexcept>

namespace lg::testing {

namespace {

// Adds keys arriving at elapsed_ms to a queue kept in time order.
void schedule(std::deque<ScriptedKey>& queue, int64_t elapsed_ms, const std::string& keys) {
    for (char c : keys) {
        ScriptedKey k{elapsed_ms, static_cast<unsigned char>(c)};
        // Keys are mostly scripted in time order: those go straight to the end.
        if (queue.empty() || queue.back().at <= elapsed_ms) {
            queue.push_back(k);
            continue;
        }
        // upper_bound puts a key after those of equal time, which keeps typing order: "ab" at 500
        // lands as a, b before a key at 1000.
        auto pos = std::upper_bound(
            queue.begin(), queue.end(), k,
            [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
        queue.insert(pos, k);
    }
}

}  // namespace

void ScriptedConsole::type_at(int64_t elapsed_ms, const std::string& keys) {
    schedule(keys_, elapsed_ms, keys);
}

void ScriptedConsole::local_type_at(int64_t elapsed_ms, const std::string& keys) {
    schedule(local_keys_, elapsed_ms, keys);
}

bool ScriptedConsole::local_key_waiting() {
    if (!local_keys_.empty() && local_keys_.front().at <= clock_.elapsed()) return true;
    idle_poll();
    return false;
}

int ScriptedConsole::read_local_key() {
    if (!local_key_waiting()) return -1;
    int c = local_keys_.front().c;
    local_keys_.pop_front();
    idle_polls_ = 0;
    clock_.events.push_back({Event::key, clock_.elapsed(), std::string(1, char(c))});
    return c;
}

void ScriptedConsole::write(const char* data, size_t n) {
    out_.append(data, n);
    clock_.note_output(data, n);
}

void ScriptedConsole::idle_poll() {
    // Only polls at an unchanged time add up, and reading a key also resets the count.
    if (clock_.elapsed() != last_poll_time_) {
        last_poll_time_ = clock_.elapsed();
        idle_polls_ = 0;
        return;
    }
    if (++idle_polls_ > 1'000'000)
        throw std::runtime_error("the door polls for keys without waiting: it spins");
}

bool ScriptedConsole::hung_up() {
    idle_poll();
    return hangup_at_ && clock_.elapsed() >= *hangup_at_;
}

bool ScriptedConsole::key_waiting() {
    if (!local_keys_.empty() && local_keys_.front().at <= clock_.elapsed()) return true;
    // A caller's key due at or after the hang-up never arrives: with a hang-up at 5000, one at
    // 4999 stays readable, one at 5000 does not.
    if (!keys_.empty() && keys_.front().at <= clock_.elapsed() &&
        !(hangup_at_ && keys_.front().at >= *hangup_at_))
        return true;
    idle_poll();
    return false;
}

int ScriptedConsole::read_key() {
    if (!key_waiting()) return -1;
    if (!local_keys_.empty() && local_keys_.front().at <= clock_.elapsed()) return read_local_key();
    int c = keys_.front().c;
    keys_.pop_front();
    idle_polls_ = 0;
    clock_.events.push_back({Event::key, clock_.elapsed(), std::string(1, char(c))});
    return c;
}

bool ScriptedConsole::wait_key(int64_t deadline_ms) {
    if (key_waiting()) return true;
    // The deadline is a monotonic reading; the script counts from the visit's start.
    const int64_t deadline = deadline_ms - clock_.at(0);
    const bool was_hung_up = hangup_at_ && clock_.elapsed() >= *hangup_at_;
    int64_t wake = deadline;
    bool key = false;
    if (!keys_.empty() && keys_.front().at <= wake &&
        !(hangup_at_ && keys_.front().at >= *hangup_at_)) {
        wake = keys_.front().at;
        key = true;
    }
    if (!local_keys_.empty() && local_keys_.front().at <= wake) {
        wake = local_keys_.front().at;
        key = true;
    }
    // Tested last so that a hang-up wins a tie with a key and the wait returns false. One already
    // past no longer cuts a wait short.
    if (!was_hung_up && hangup_at_ && *hangup_at_ <= wake) {
        wake = *hangup_at_;
        key = false;
    }
    clock_.advance_to(wake);
    return key;
}

}  // namespace lg::testing
