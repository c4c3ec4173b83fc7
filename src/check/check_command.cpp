// The command line of `lintelgard check` and its two forms of output.
#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

constexpr const char* kUsage =
    "usage: lintelgard check [--json] [--group NAME] [--drop PATH [--time-in-seconds]] "
    "[HOME]\n";

// s as a JSON string.
std::string json_string(const std::string& s) {
    // Bytes are taken as unsigned, so those of 0x80 and more do not count as control characters
    // below and are copied unchanged.
    std::string out = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (ch < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += char(ch);
                }
        }
    }
    return out + "\"";
}

// Notes are left out of this form, so the array holds problems alone.
void print_json(const Findings& f) {
    std::string out = "[";
    for (size_t i = 0; i < f.problems.size(); ++i) {
        const Problem& p = f.problems[i];
        // The separator goes before each object, which leaves no comma after the last; with no
        // problems the output is just [].
        out += i ? ",\n " : "\n ";
        out += "{\"file\": " + json_string(p.file) + ", \"line\": " + std::to_string(p.line) +
               ", \"problem\": " + json_string(p.problem) + ", \"fix\": " + json_string(p.fix) +
               "}";
    }
    out += f.problems.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

void print_text(const std::string& home, const Findings& f) {
    for (const Problem& p : f.problems) {
        const std::string where = p.line ? p.file + ":" + std::to_string(p.line) : p.file;
        std::printf("%s: %s\n    fix: %s\n", where.c_str(), p.problem.c_str(), p.fix.c_str());
    }
    for (const std::string& n : f.notes) std::printf("note: %s\n", n.c_str());
    if (f.problems.empty())
        std::printf("%s: no problems found\n", home.c_str());
    else
        std::printf("%s: %zu problem%s found\n", home.c_str(), f.problems.size(),
                    f.problems.size() == 1 ? "" : "s");
}

}  // namespace

// Reads the arguments from left to right and stops with status 2 at the first it cannot use,
// before any checking has begun.
int check_command(const std::vector<std::string>& args) {
    bool json = false;
    std::string home;
    CheckOptions options;
    std::string& group = options.group;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--group") {
            // An empty name is refused because an empty group in the options means that no group
            // was asked for.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "lintelgard check: --group needs a group name\n%s", kUsage);
                return 2;
            }
            group = args[++i];
        } else if (a == "--time-in-seconds") {
            options.time_in_seconds = true;
        } else if (a == "--drop") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "lintelgard check: --drop needs a path\n%s", kUsage);
                return 2;
            }
            // Taken from where the sysop runs the check, before it changes to HOME.
            options.drop = platform::full_path(args[++i]);
        } else if (a == "--help" || a == "-h") {
            // Acts as soon as it is met: arguments after it are not looked at, and an error before
            // it has already returned 2.
            std::fputs(kUsage, stdout);
            std::fputs(
                "Checks the Lintelgard installation in HOME (default: the current\n"
                "directory, or the one its HOMEDIR.DAT names when it holds no data.cfg)\n"
                "without changing a file, and lists every problem with its file, line and\n"
                "a fix. Exit status 0: no problems; 1: problems found. --json prints an\n"
                "array of {file, line, problem, fix}. --group NAME lets the files that\n"
                "hold a password be shared with the group NAME (mode 660 at most)\n"
                "instead of private to the door's user (600). --drop PATH checks for a\n"
                "host that writes that DOOR32.SYS or DOOR.SYS (and keeps no NODE.DAB,\n"
                "USER/NAME.DAT or smbutil). See lintelgard(1).\n",
                stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            // Any argument starting with a dash is taken as an option, so a HOME with such a name
            // has to be written as ./-name.
            std::fprintf(stderr, "lintelgard check: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (home.empty()) {
            // An empty argument also lands here and leaves home empty, the same as giving no HOME.
            home = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Tested before the check so that an unknown group is a usage error with status 2;
    // check_installation would list it as a problem, which gives status 1.
    if (!group.empty() && !platform::group_named(group)) {
        std::fprintf(stderr, "lintelgard check: there is no group %s\n", group.c_str());
        return 2;
    }
    // Has to run before check_installation changes directory, since default_home looks in the
    // directory the command was started from.
    if (home.empty()) home = default_home();
    const Findings f = check_installation(home, options);
    if (json)
        print_json(f);
    else
        print_text(home, f);
    std::fflush(stdout);
    // Notes do not count: a run that prints nothing but notes, such as callers locked out, still
    // returns 0.
    return f.problems.empty() ? 0 : 1;
}

}  // namespace lg::check
