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

// A physical line of data.cfg: what the door reads there.
struct Slot {
    Expect kind = Expect::free;
    int bound = 0;  // a number's highest value
};

// A line of the file: what it looks like, and its number when it is one.
struct Line {
    Looks looks = Looks::blank;
    long long value = 0;
};

// Costs count in halves. How much better moved lines must fit than the
// lines as they stand.
constexpr int kClearlyBetter = 6;
// The most lines found missing or extra in one place.
constexpr int kLongestMove = 3;
// What a line counted as extra costs: half as much when it is blank or a
// comment, as an added line most often is.
constexpr int kExtraLine = 2;
// How many moved lines must fit better moved than where they stand.
constexpr int kFewestBetter = 2;

Line line_of(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return {Looks::blank, 0};
    const char ch = text[i];
    if (ch == ';' || ch == '#') return {Looks::comment, 0};
    const bool negative = ch == '-';
    if ((ch == '-' || ch == '+') && i + 1 < text.size()) ++i;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return {Looks::word, 0};
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (v < 1000000) v = v * 10 + (text[i] - '0');
    return {Looks::number, negative ? -v : v};
}

// How badly a line fits where the door reads a slot: a number above the
// slot's bound as badly as a word.
int fit(const Line& l, const Slot& s) {
    switch (s.kind) {
        case Expect::number:
            switch (l.looks) {
                case Looks::number:
                    return l.value > s.bound ? 2 : 0;
                case Looks::blank:
                    return 1;
                case Looks::word:
                    return 2;
                case Looks::comment:
                    return 3;
            }
            return 0;
        case Expect::text:
            return l.looks == Looks::number ? 1 : l.looks == Looks::comment ? 2 : 0;
        case Expect::free:
            break;
    }
    // Where the door reads nothing the sample has its comments.
    return l.looks == Looks::number || l.looks == Looks::word ? 1 : 0;
}

// How badly a line fits where the door reads a slot, in halves.
int cost(const Line& l, const Slot& s) {
    return 2 * fit(l, s);
}

// What the door reads from each physical line of data.cfg (index 0 unused).
std::vector<Slot> expected_lines() {
    std::vector<Slot> e;
    for (const settings::Setting* s : settings::kDataCfg) {
        const size_t line = size_t(s->physical_line());
        if (e.size() <= line) e.resize(line + 1);
        if (s->kind == settings::Kind::number)
            e[line] = {Expect::number, s->bound};
        else
            e[line] = {Expect::text, 0};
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
    int at = 0;           // of those, where the lines are put right
    bool likely = false;  // an extra line there looks like one (blank, a comment)
};

// The best move of the lines, or one with by 0 when none fits clearly better.
Move best_move(const std::vector<std::string>& text) {
    const std::vector<Slot> expect = expected_lines();
    const int n = int(text.size());
    const auto slot = [&](int line) {
        return line >= 1 && size_t(line) < expect.size() ? expect[size_t(line)] : Slot{};
    };
    std::vector<Line> l(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) l[size_t(i)] = line_of(text[size_t(i - 1)]);
    // before[k]: the cost of lines 1 to k - 1 where they stand.
    std::vector<int> before(size_t(n) + 2, 0);
    for (int i = 2; i <= n + 1; ++i)
        before[size_t(i)] = before[size_t(i - 1)] + cost(l[size_t(i - 1)], slot(i - 1));
    const int as_they_stand = before[size_t(n) + 1];

    // The cost of lines k to k + by - 1 counted as extra.
    const auto extra = [&](int k, int by) {
        int total = 0;
        for (int i = k; i < k + by; ++i) {
            const Looks looks = l[size_t(i)].looks;
            total += looks == Looks::blank || looks == Looks::comment ? kExtraLine / 2 : kExtraLine;
        }
        return total;
    };
    Move best;
    best.cost = as_they_stand;
    for (const bool missing : {true, false}) {
        for (int by = 1; by <= kLongestMove; ++by) {
            // moved[k]: the cost of lines k to n moved (suffix sums);
            // better[k]: how many of them fit better moved.
            std::vector<int> moved(size_t(n) + 2, 0), better(size_t(n) + 2, 0);
            for (int i = n; i >= 1; --i) {
                const int c = cost(l[size_t(i)], slot(missing ? i + by : i - by));
                moved[size_t(i)] = moved[size_t(i + 1)] + c;
                better[size_t(i)] = better[size_t(i + 1)] + (c < cost(l[size_t(i)], slot(i)));
            }
            // How likely the lines are put right at k: an extra line that
            // is blank, or else a comment. The latest of the likeliest wins
            // (for missing lines, the latest).
            const auto put_right_at = [&](int k) {
                if (missing) return 0;
                const Looks extra = l[size_t(k)].looks;
                return extra == Looks::blank ? 2 : extra == Looks::comment ? 1 : 0;
            };
            Move m{missing, by, 0, 0, 0, 0};
            const int last_at = missing ? n : n - by + 1;
            for (int k = 1; k <= last_at; ++k) {
                // One line that fits better elsewhere is a changed line, not
                // lines moved.
                if (better[size_t(missing ? k : k + by)] < kFewestBetter) continue;
                const int total = missing
                                      ? before[size_t(k)] + moved[size_t(k)]
                                      : before[size_t(k)] + extra(k, by) + moved[size_t(k + by)];
                if (m.first == 0 || total < m.cost) {
                    m.cost = total;
                    m.first = m.last = m.at = k;
                } else if (total == m.cost) {
                    m.last = k;
                    if (put_right_at(k) >= put_right_at(m.at)) m.at = k;
                }
            }
            m.likely = !missing && m.first != 0 && put_right_at(m.at) > 0;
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
        (m.first == m.last ? "delete " + lines
                           : "delete the extra " + (m.by != 1  ? std::string("lines")
                                                    : m.likely ? "line (most likely line " +
                                                                     std::to_string(m.at) + ")"
                                                               : std::string("line"))) +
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
    // stand-in for each missing line (0 where a number belongs, and menu,
    // the one menu directory the door can use, on its line), the extra
    // lines taken out.
    if (straight.path().empty()) return;
    const std::vector<Slot> expect = expected_lines();
    const size_t at = size_t(m.at - 1);
    if (m.missing) {
        for (int i = m.by; i >= 1; --i) {
            const size_t line = at + size_t(i);
            const Expect kind = line < expect.size() ? expect[line].kind : Expect::free;
            lines.insert(lines.begin() + long(at), kind == Expect::number ? "0"
                                                   : int(line) == settings::kMenuDir.physical_line()
                                                       ? "menu"
                                                       : "");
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
