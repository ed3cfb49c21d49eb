#include "core/Format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Copies the format with every hexadecimal conversion turned to its upper-case form.
std::string UpperHexFormat(const char* format)
{
    std::string out(format);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < out.size() && out[j] == '%') {
            i = j;
            continue;
        }
        while (j < out.size() && std::strchr("-+ #0", out[j])) ++j;                            // flags
        while (j < out.size() && (std::isdigit((unsigned char)out[j]) || out[j] == '*')) ++j;  // width
        if (j < out.size() && out[j] == '.') {                                                 // precision
            ++j;
            while (j < out.size() && (std::isdigit((unsigned char)out[j]) || out[j] == '*')) ++j;
        }
        while (j < out.size() && std::strchr("hlLqjzt", out[j])) ++j;  // length
        if (j < out.size() && out[j] == 'x') out[j] = 'X';
        i = j;
    }
    return out;
}

}  // namespace

std::string FormatV(const char* format, va_list args)
{
    const std::string fmt = UpperHexFormat(format);
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt.c_str(), copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt.c_str(), args);
    return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}
