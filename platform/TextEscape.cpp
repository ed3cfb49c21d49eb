#include "platform/TextEscape.h"

namespace plat {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string EscapeText(std::string_view text, std::string_view alsoEscape)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (IsControl(c) || alsoEscape.find(ch) != std::string_view::npos) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool UnescapeText(std::string_view text, std::string& out)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            result += '\\';
            i += 1;
            continue;
        }
        if (i + 3 < text.size() && text[i + 1] == 'x') {
            int hi = HexDigitValue(text[i + 2]), lo = HexDigitValue(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                result += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        return false;
    }
    out = std::move(result);
    return true;
}

bool HasControlCharacter(std::string_view text)
{
    for (char ch : text)
        if (IsControl(static_cast<unsigned char>(ch))) return true;
    return false;
}

std::string ReplaceControlCharacters(std::string text, char with)
{
    for (char& ch : text)
        if (IsControl(static_cast<unsigned char>(ch))) ch = with;
    return text;
}

}  // namespace plat
