// The suite's Format: printf formatting with two rules of its own. "%x" and "%X" both write upper-case
// hexadecimal digits, and a number wider than its field is written in full (as printf does).
// Strings go in as C strings: a text that holds NUL bytes must be appended by the caller, not formatted.
#pragma once

#include <cstdarg>
#include <string>

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);
