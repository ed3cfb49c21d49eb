#include "core/Base64.h"

#include "core/Errors.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned CharValue(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    return 63;
}

}  // namespace

std::string Base64Encode(const void* data, std::size_t size)
{
    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(4 * ((size + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // The spare bits of a short last group repeat the top bits of the byte three places back.
    unsigned spare = size >= 3 ? in[size - 3] : 0;
    if (size - i == 1) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[(in[i] & 3) << 4 | spare >> 4];
        out += "==";
    } else if (size - i == 2) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[(in[i] & 3) << 4 | in[i + 1] >> 4];
        out += kAlphabet[(in[i + 1] & 15) << 2 | spare >> 6];
        out += '=';
    }
    return out;
}

std::string Base64Encode(const std::string& bytes) { return Base64Encode(bytes.data(), bytes.size()); }

std::string Base64Decode(const std::string& text)
{
    if (text.size() % 4 != 0) throw EConvertError("Base64: Incorrect string format");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = CharValue(text[i]) << 18 | CharValue(text[i + 1]) << 12 | CharValue(text[i + 2]) << 6 |
                     CharValue(text[i + 3]);
        bool last = i + 4 == text.size();
        out += static_cast<char>(v >> 16);
        if (last && text[i + 2] == '=') break;
        out += static_cast<char>(v >> 8 & 255);
        if (last && text[i + 3] == '=') break;
        out += static_cast<char>(v & 255);
    }
    return out;
}
