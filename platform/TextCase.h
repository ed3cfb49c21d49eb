// Case and length in texts: names compared without regard to ASCII case (registry and settings names,
// folder names), and, for UTF-8 texts such as window titles, the upper-case form for case-blind searches
// and the first characters of a text.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Equal when the texts differ at most in the case of ASCII letters; every other byte (NUL, bytes of
// UTF-8 sequences, Latin-1 letters) must be the same.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
// The text with the ASCII capitals A-Z made small; every other byte is kept.
std::string LowerAscii(std::string text);

// The text with every letter in its upper-case form (Unicode simple case mapping, as the C library's
// UTF-8 locale gives it); bytes that are not valid UTF-8 are kept as they are.
std::string UpperCaseText(std::string_view utf8);

// The first count characters of the text (all of it when shorter); a byte that is not part of a valid
// UTF-8 sequence counts as one character, and no sequence is cut.
std::string FirstCharacters(std::string_view utf8, std::size_t count);

}  // namespace plat
