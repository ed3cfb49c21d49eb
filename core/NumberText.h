// Reading numbers out of texts that come from files and peers: a text that is not a number, or does not
// fit, is refused (the caller picks its default or raises), never read halfway or overflowed.
#pragma once

#include <cstdint>
#include <string>

// Leading blanks, an optional sign and decimal digits, nothing after them.
bool TryStrToInt(const std::string& text, std::int32_t& value);
bool TryStrToInt64(const std::string& text, std::int64_t& value);
// Leading blanks and hexadecimal digits (either case) whose value fits 32 bits (leading zeros may make
// them more than 8), nothing after them.
bool TryHexToUInt(const std::string& text, std::uint32_t& value);
