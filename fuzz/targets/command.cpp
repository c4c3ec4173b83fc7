// The command interpreter's parser on any line: the line is taken apart
// and handed to the recorder, never run. Quotes never reach a word, an
// unquoted word never holds a blank or a redirection, and a path made one
// word by quoted() comes back whole.
#include "platform/command.h"

#include "fuzz_support.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

// The words and redirection targets of a parsed line.
std::vector<std::string> all_words(const platform::CommandLine& c) {
    std::vector<std::string> w = c.words;
    if (c.in) w.push_back(*c.in);
    if (c.out) w.push_back(*c.out);
    return w;
}

}  // namespace

// Input: a command line, the separator and a path for quoted().
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    const auto parts = fuzz::split_parts(data, size, 2);
    const std::string& line = parts[0];

    const platform::CommandLine parsed = platform::parse_command_line(line);
    size_t chars = 0;
    const bool has_quote = line.find('"') != std::string::npos;
    for (const auto& w : all_words(parsed)) {
        chars += w.size();
        if (w.find('"') != std::string::npos) fuzz::finding("a quote reached a word");
        if (!has_quote && w.find_first_of(" \t<>") != std::string::npos)
            fuzz::finding("an unquoted word holds a blank or a redirection: " + w);
    }
    if (chars > line.size()) fuzz::finding("the words are longer than the line");
    if (parsed.append && !parsed.out) fuzz::finding("append without an output file");

    {
        fuzz::CommandLog commands(false);
        platform::run_command(line);
        if (!commands.programs.empty()) fuzz::finding("a recorded line started a program");
        if (commands.lines.size() != (parsed.words.empty() ? 0u : 1u))
            fuzz::finding("a line was not recorded exactly once");
        if (!commands.lines.empty() && commands.lines[0].words != parsed.words)
            fuzz::finding("run_command took the line apart differently");
    }

    const std::string& path = parts[1];
    if (!path.empty() && path.find_first_of("\"<>") == std::string::npos &&
        path.find_first_not_of(" \t") != std::string::npos) {
        const auto round = platform::parse_command_line("type " + platform::quoted(path));
        if (round.words.size() != 2 || round.words[1] != path)
            fuzz::finding("quoted() did not keep the path one word: " + path);
    }
    return 0;
}
