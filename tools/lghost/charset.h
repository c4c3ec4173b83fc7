// The caller's character set: the door speaks CP437; a caller whose
// terminal speaks UTF-8 gets the door's bytes as UTF-8, and what it types is
// turned back into CP437.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lg::lghost {

enum class Charset { cp437, utf8 };

// The Unicode code point of a CP437 byte. Bytes below 0x80 are ASCII (the
// control codes stay control codes, so ANSI sequences pass unchanged).
char32_t cp437_code_point(unsigned char b);
// The CP437 byte of a code point, or nothing when CP437 has no such
// character.
std::optional<unsigned char> cp437_byte(char32_t cp);

// The door's CP437 output as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

// Turns a caller's UTF-8 into CP437 as it arrives, a character split across
// reads included. A character CP437 lacks, and any malformed sequence, is
// dropped.
class Utf8ToCp437 {
  public:
    std::string feed(std::string_view bytes);

  private:
    char32_t cp_ = 0;
    int need_ = 0;        // continuation bytes still to come
    char32_t least_ = 0;  // the smallest code point the sequence may hold
};

// The character set a terminal type reported over telnet implies, or
// nothing when the type does not tell.
std::optional<Charset> charset_for_terminal(std::string_view type);

// The character set the local terminal's locale implies (LC_ALL, LC_CTYPE,
// LANG): UTF-8 when it names UTF-8, else CP437.
Charset charset_for_locale();

}  // namespace lg::lghost
