// DOOR32.SYS and DOOR.SYS as any host might write them, read as a visit
// reads them: a caller comes only with no fault and within the door's
// bounds, the text is wiped, and no fault ever quotes the password line.
#include <string>

#include "fuzz_support.h"
#include "host/drop_formats.h"

namespace {

using namespace lg;

// text with every byte of its line 14 (the DOOR.SYS password) changed, but
// the line ends and a Ctrl-Z, which end lines and the file.
std::string other_password(std::string text) {
    size_t at = 0;
    for (int line = 1; line < 14 && at != std::string::npos; ++line) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    for (; at != std::string::npos && at < text.size() && text[at] != '\n'; ++at)
        if (text[at] != '\r' && text[at] != '\x1a') text[at] = text[at] == 'q' ? 'Q' : 'q';
    return text;
}

}  // namespace

// Input: the drop file's name, separator, its text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return -1;
    const auto parts = fuzz::split_parts(data, size, 2);
    const std::string path = "/srv/node/" + parts[0];
    std::string text = parts[1];
    std::string changed = other_password(text);
    const host::DropRead r = host::parse_drop(path, text, parts[0].size() % 2 == 1);
    if (!text.empty()) fuzz::finding("the drop file's text was not wiped");
    if (r.caller.has_value() == !r.fault.empty()) fuzz::finding("a caller and a fault, or neither");
    // The password line changes nothing the door takes or says.
    const host::DropRead o = host::parse_drop(path, changed, parts[0].size() % 2 == 1);
    if (o.fault != r.fault || o.caller.has_value() != r.caller.has_value() ||
        (r.caller && (o.caller->name != r.caller->name || o.caller->level != r.caller->level)))
        fuzz::finding("line 14 changed what the door reads");
    if (!r.caller) return 0;
    const host::DropCaller& c = *r.caller;
    if (c.name.empty() || c.name.size() > 25) fuzz::finding("a caller's name out of its width");
    if (c.level < 0 || c.level > 10000) fuzz::finding("a level out of bounds");
    if (c.node < 1 || c.node > 5000) fuzz::finding("a node out of bounds");
    if (c.user_number < 0 || c.user_number > 20000) fuzz::finding("a user number out of bounds");
    if (c.time_left < 0) fuzz::finding("negative time left");
    if (c.rows < 2 || c.rows > 127) fuzz::finding("screen rows out of bounds");
    if ((c.connection.kind == host::LineKind::socket) != (c.connection.handle > 0))
        fuzz::finding("a socket without a handle, or a handle without a socket");
    return 0;
}
