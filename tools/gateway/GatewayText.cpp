#include "tools/gateway/GatewayText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kRequestHeader = 56;  // up to the account number
constexpr std::size_t kControlHeader = 25;
constexpr int kDeviceDataSection = 76;  // its data is counted by its length and may hold FS

std::string Trim(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The sections from the first FS at or after `at`: FS, three digits, the body up to the next FS.
GatewaySections ReadSections(std::string_view text, std::size_t at)
{
    GatewaySections sections;
    at = text.find(kGatewayFS, at);
    while (at != std::string_view::npos && at + 4 <= text.size()) {
        const std::string idText(text.substr(at + 1, 3));
        char* end = nullptr;
        const long id = std::strtol(idText.c_str(), &end, 10);
        if (end != idText.c_str() + 3) break;
        std::size_t bodyAt = at + 4;
        std::size_t next = text.find(kGatewayFS, bodyAt);
        if (id == kDeviceDataSection && bodyAt + 6 <= text.size()) {
            // Type (2), length (4), then that many bytes whatever they are.
            const int length = std::atoi(std::string(text.substr(bodyAt + 2, 4)).c_str());
            const std::size_t dataEnd = std::min(text.size(),
                                                 bodyAt + 6 + static_cast<std::size_t>(std::max(length, 0)));
            next = text.find(kGatewayFS, dataEnd);
        }
        sections[static_cast<int>(id)] = std::string(
            text.substr(bodyAt, next == std::string_view::npos ? next : next - bodyAt));
        at = next;
    }
    return sections;
}

}  // namespace

GatewayRequestText ReadRequestText(std::string_view text)
{
    GatewayRequestText r;
    if (text.size() < kRequestHeader || text[0] != '$') return r;
    r.valid = true;
    r.format = std::string(text.substr(1, 1));
    r.functionCode = std::string(text.substr(2, 2));
    r.reference = std::string(text.substr(4, 12));
    r.errorIndicator = std::string(text.substr(16, 1));
    const std::size_t fs = text.find(kGatewayFS, kRequestHeader);
    r.account = Trim(std::string(text.substr(kRequestHeader, fs == std::string_view::npos ? fs : fs - kRequestHeader)));
    r.sections = ReadSections(text, kRequestHeader);
    return r;
}

GatewayControlText ReadControlText(std::string_view text)
{
    GatewayControlText c;
    if (text.size() < kControlHeader || text[0] != '4') return c;
    c.valid = true;
    c.type = std::atoi(std::string(text.substr(2, 4)).c_str());
    c.reference = std::string(text.substr(6, 12));
    c.sections = ReadSections(text, kControlHeader);
    return c;
}

std::string FieldAt(const std::string& body, std::size_t at, std::size_t width)
{
    if (at >= body.size()) return "";
    return Trim(body.substr(at, width));
}

std::string RestFrom(const std::string& body, std::size_t at) { return at >= body.size() ? "" : body.substr(at); }

int NumberAt(const std::string& body, std::size_t at, std::size_t width)
{
    const std::string text = FieldAt(body, at, width);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? 0 : static_cast<int>(value);
}

std::string Printf(const char* format, ...)
{
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

std::string ReplyHeader(const std::string& functionCode, const std::string& reference, bool error, int code,
                        int subCode, const std::string& account)
{
    return Printf("$0%-2.2s%-12.12s%s%6.6d%3.3d%10.10d%10.10d%-10.10s%-19s", functionCode.c_str(), reference.c_str(),
                  error ? "Y" : "N", code, subCode, 0, 0, "", account.c_str());
}

std::string ControlHeader(int type, const std::string& reference, bool error, int code)
{
    return Printf("40%4.4d%-12.12s%s%6.6d", type, reference.c_str(), error ? "Y" : "N", code);
}

std::string Section(int id, const std::string& body) { return kGatewayFS + Printf("%3.3d", id) + body; }

std::string GatewayFrame(const std::string& text)
{
    std::string frame;
    frame.reserve(text.size() + 3);
    frame += kGatewaySTX;
    frame += text;
    frame += kGatewayETX;
    frame += kGatewayTrailer;
    return frame;
}

std::vector<std::string> CutFrames(std::string& buffer)
{
    std::vector<std::string> frames;
    for (;;) {
        const std::size_t stx = buffer.find(kGatewaySTX);
        if (stx == std::string::npos) {
            buffer.clear();
            break;
        }
        buffer.erase(0, stx);
        const std::size_t etx = buffer.find(kGatewayETX, 1);
        if (etx == std::string::npos || etx + 1 >= buffer.size()) break;
        frames.push_back(buffer.substr(0, etx + 2));
        buffer.erase(0, etx + 2);
    }
    return frames;
}

std::string FrameText(const std::string& frame) { return frame.size() < 3 ? "" : frame.substr(1, frame.size() - 3); }
