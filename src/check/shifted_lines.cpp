// A data.cfg line deleted or added by mistake moves every line after it:
// numbers land on text lines, paths and comments on number lines, and each
// of them would be a problem of its own, at the wrong line, with the wrong
// fix. The checker instead compares what each line looks like (a number, a
// word or path, a comment, nothing) with what the door reads there, once as
// the lines stand and once moved by one to three lines from some line on.
// When moving explains the lines clearly better, that is one problem, from
// the line where the lines look moved; the problems of the lines after it
// are left out, and the other checks read a copy with the lines put back.
#include <cctype>
#include <string>
#include <vector>

#include "check/parts.h"
#include "platform/files.h"
#include "platform/inspect.h"

namespace lg::check {
namespace {

// What the door reads from a physical line.
enum class Expect { number, text, free };
// What a line looks like.
enum class Looks { blank, number, word, comment };

// How much better moved lines must fit than the lines as they stand.
constexpr int kClearlyBetter = 3;
// The most lines found missing or extra in one place.
constexpr int kLongestMove = 3;
// What a line counted as extra costs (it may have been a typing mistake).
constexpr int kExtraLine = 1;

Looks looks(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) return Looks::blank;
    const char ch = line[i];
    if (ch == ';' || ch == '#') return Looks::comment;
    if ((ch == '-' || ch == '+') && i + 1 < line.size()) ++i;
    return std::isdigit(static_cast<unsigned char>(line[i])) ? Looks::number : Looks::word;
}

// How badly a line that looks so fits where the door expects that kind.
int cost(Looks l, Expect e) {
    switch (e) {
        case Expect::number:
            return l == Looks::number ? 0 : l == Looks::blank ? 1 : l == Looks::word ? 2 : 3;
        case Expect::text:
            return l == Looks::number ? 1 : l == Looks::comment ? 2 : 0;
        case Expect::free:
            break;
    }
    return l == Looks::number ? 1 : 0;
}

// What the door reads from each physical line of data.cfg (index 0 unused).
std::vector<Expect> expected_lines() {
    std::vector<Expect> e;
    for (const settings::Setting* s : settings::kDataCfg) {
        const size_t line = size_t(s->physical_line());
        if (e.size() <= line) e.resize(line + 1, Expect::free);
        e[line] = s->kind == settings::Kind::number ? Expect::number : Expect::text;
    }
    return e;
}

// The lines of data.cfg as the door reads them: up to a Ctrl-Z, CR LF or
// LF ending each.
std::vector<std::string> split_lines(std::string bytes) {
    const size_t end = bytes.find('\x1a');
    if (end != std::string::npos) bytes.resize(end);
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < bytes.size()) {
        size_t nl = bytes.find('\n', from);
        if (nl == std::string::npos) nl = bytes.size();
        std::string line = bytes.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = nl + 1;
    }
    return lines;
}

// One way the lines may have moved: `by` lines missing before line `at`
// (each line from there on belongs `by` lines further down), or `by` lines
// too many from line `at` (each line after them belongs `by` lines up).
struct Move {
    bool missing = true;
    int by = 0;
    int first = 0, last = 0;  // the lines `at` may be, all fitting equally well
    int cost = 0;
};

// The best move of the lines, or one with by 0 when none fits clearly better.
Move best_move(const std::vector<std::string>& lines) {
    const std::vector<Expect> expect = expected_lines();
    const int n = int(lines.size());
    const auto at = [&](int line) {
        return line >= 1 && size_t(line) < expect.size() ? expect[size_t(line)] : Expect::free;
    };
    std::vector<Looks> l(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) l[size_t(i)] = looks(lines[size_t(i - 1)]);
    // before[k]: the cost of lines 1 to k - 1 where they stand.
    std::vector<int> before(size_t(n) + 2, 0);
    for (int i = 1; i <= n + 1; ++i)
        before[size_t(i)] = before[size_t(i - 1)] + (i > 1 ? cost(l[size_t(i - 1)], at(i - 1)) : 0);
    const int as_they_stand = before[size_t(n) + 1];

    Move best;
    best.cost = as_they_stand;
    for (const bool missing : {true, false}) {
        for (int by = 1; by <= kLongestMove; ++by) {
            // moved[k]: the cost of lines k to n moved (suffix sums).
            std::vector<int> moved(size_t(n) + 2, 0);
            for (int i = n; i >= 1; --i)
                moved[size_t(i)] =
                    moved[size_t(i + 1)] + cost(l[size_t(i)], at(missing ? i + by : i - by));
            Move m{missing, by, 0, 0, 0};
            const int last_at = missing ? n : n - by + 1;
            for (int k = 1; k <= last_at; ++k) {
                const int total = missing
                                      ? before[size_t(k)] + moved[size_t(k)]
                                      : before[size_t(k)] + by * kExtraLine + moved[size_t(k + by)];
                if (m.first == 0 || total < m.cost) {
                    m.cost = total;
                    m.first = m.last = k;
                } else if (total == m.cost) {
                    m.last = k;
                }
            }
            if (m.first != 0 && m.cost + kClearlyBetter <= as_they_stand && m.cost < best.cost)
                best = m;
        }
    }
    return best;
}

std::string lines_word(int by) {
    return by == 1 ? "a line" : std::to_string(by) + " lines";
}

// "one line", "2 lines": how far the lines moved.
std::string distance(int by) {
    return by == 1 ? "one line" : std::to_string(by) + " lines";
}

// The one problem of a move, at the first line surely out of place.
void add_move(Context& c, const Move& m, int line_count) {
    const std::string see =
        " (docs/settings.md lists every line, sample/data.cfg shows them), then run lintelgard "
        "check again";
    if (m.missing) {
        const int at = m.last;
        const std::string where =
            m.first > 1 ? "between line " + std::to_string(m.first - 1) + " and this one"
                        : "before this one";
        const std::string fix_where = m.first > 1 ? "between lines " + std::to_string(m.first - 1) +
                                                        " and " + std::to_string(at)
                                                  : "before line " + std::to_string(at);
        c.out.add("data.cfg", at,
                  "holds what belongs on line " + std::to_string(at + m.by) +
                      ", and each line after it what belongs " + distance(m.by) +
                      " further down: " + lines_word(m.by) + (m.by == 1 ? " is" : " are") +
                      " missing " + where,
                  "put the missing " + (m.by == 1 ? std::string("line") : "lines") + " back " +
                      fix_where + see);
        return;
    }
    const int last_extra = m.last + m.by - 1;
    const int at = last_extra + 1 <= line_count ? last_extra + 1 : last_extra;
    const std::string lines = m.by == 1
                                  ? "line " + std::to_string(m.first)
                                  : "lines " + std::to_string(m.first) +
                                        (m.by == 2 ? " and " : " to ") + std::to_string(last_extra);
    const std::string which = m.first == m.last
                                  ? lines + (m.by == 1 ? " is one too many" : " are too many")
                                  : lines_word(m.by) + " from line " + std::to_string(m.first) +
                                        " to line " + std::to_string(last_extra) +
                                        (m.by == 1 ? " is" : " are") + " too many";
    c.out.add(
        "data.cfg", at,
        "holds what belongs on line " + std::to_string(at - m.by) +
            ", and each line after it what belongs " + distance(m.by) + " further up: " + which,
        (m.first == m.last
             ? "delete " + lines
             : "delete the extra " + (m.by == 1 ? std::string("line") : std::string("lines"))) +
            see);
}

}  // namespace

void look_for_shifted_lines(Context& c, const platform::TempDirectory& straight) {
    std::string bytes;
    if (!platform::read_file(c.cfg_dir + "/data.cfg", bytes)) return;
    std::vector<std::string> lines = split_lines(bytes);
    const Move m = best_move(lines);
    if (m.by == 0) return;
    c.shift_problem = c.out.problems.size();
    add_move(c, m, int(lines.size()));
    c.shifted_from = m.first;

    // The copy with the lines where they belong, for the other checks: a
    // stand-in for each missing line (0 where a number belongs), the extra
    // lines taken out.
    if (straight.path().empty()) return;
    const std::vector<Expect> expect = expected_lines();
    const size_t at = size_t(m.last - 1);
    if (m.missing) {
        for (int i = m.by; i >= 1; --i) {
            const size_t line = at + size_t(i);
            const bool number = line < expect.size() && expect[line] == Expect::number;
            lines.insert(lines.begin() + long(at), number ? "0" : "");
        }
    } else {
        lines.erase(lines.begin() + long(at), lines.begin() + long(at) + m.by);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    if (platform::write_file(straight.path() + "/data.cfg", text)) c.cfg_dir = straight.path();
}

void settle_findings(Context& c) {
    std::vector<Problem> kept;
    for (size_t i = 0; i < c.out.problems.size(); ++i) {
        Problem& p = c.out.problems[i];
        if (c.shifted_from && i != c.shift_problem && p.file == "data.cfg" &&
            p.line >= c.shifted_from)
            continue;
        bool after_mark = false;
        for (const std::string& f : c.marked_files)
            after_mark |= p.file == f && p.line == 1 &&
                          p.problem.find("byte-order mark") == std::string::npos;
        if (after_mark) continue;
        kept.push_back(std::move(p));
    }
    c.out.problems = std::move(kept);
}

}  // namespace lg::check
