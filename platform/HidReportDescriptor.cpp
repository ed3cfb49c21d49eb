#include "platform/HidReportDescriptor.h"

#include <array>
#include <cstddef>
#include <vector>

namespace plat {

namespace {

// Item types and the tags this parser acts on.
enum : unsigned { kMain = 0, kGlobal = 1 };
enum : unsigned { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum : unsigned { kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };

constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::size_t kMaxPushed = 16;
constexpr std::uint64_t kMaxReportBits = 65534ull * 8;  // with its id byte a report stays within 16 bits

struct Globals {
    std::uint64_t ReportSize = 0;
    std::uint64_t ReportCount = 0;
    unsigned ReportId = 0;
};

std::uint16_t LongestReport(const std::array<std::uint64_t, 256>& bits)
{
    std::uint64_t longest = 0;
    for (std::uint64_t b : bits)
        if (b > longest) longest = b;
    return longest == 0 ? 0 : static_cast<std::uint16_t>((longest + 7) / 8 + 1);
}

}  // namespace

bool ParseReportDescriptor(std::span<const std::uint8_t> d, HidReportLengths& lengths)
{
    // Bits per report id, for input, output and feature reports.
    std::array<std::array<std::uint64_t, 256>, 3> bits{};
    Globals globals;
    std::vector<Globals> pushed;
    int depth = 0;
    bool numbered = false;

    std::size_t i = 0;
    while (i < d.size()) {
        const std::uint8_t prefix = d[i];
        if (prefix == kLongItem) {  // a long item carries nothing this parser needs
            if (i + 2 >= d.size()) return false;
            const std::size_t next = i + 3 + d[i + 1];
            if (next > d.size()) return false;
            i = next;
            continue;
        }
        static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
        const std::size_t size = kSizes[prefix & 3];
        if (i + 1 + size > d.size()) return false;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k) value |= static_cast<std::uint32_t>(d[i + 1 + k]) << (8 * k);
        const unsigned type = (prefix >> 2) & 3;
        const unsigned tag = prefix >> 4;
        i += 1 + size;

        if (type == kGlobal) {
            switch (tag) {
            case kReportSize: globals.ReportSize = value; break;
            case kReportCount: globals.ReportCount = value; break;
            case kReportId:
                if (value == 0 || value > 255) return false;
                globals.ReportId = value;
                numbered = true;
                break;
            case kPush:
                if (pushed.size() == kMaxPushed) return false;
                pushed.push_back(globals);
                break;
            case kPop:
                if (pushed.empty()) return false;
                globals = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
            continue;
        }
        if (type != kMain) continue;
        int kind = -1;
        switch (tag) {
        case kInput: kind = 0; break;
        case kOutput: kind = 1; break;
        case kFeature: kind = 2; break;
        case kCollection: ++depth; break;
        case kEndCollection:
            if (--depth < 0) return false;
            break;
        default: break;
        }
        if (kind < 0) continue;
        if (globals.ReportSize > kMaxReportBits || globals.ReportCount > kMaxReportBits) return false;
        std::uint64_t& total = bits[kind][globals.ReportId];
        total += globals.ReportSize * globals.ReportCount;
        if (total > kMaxReportBits) return false;
    }
    if (depth != 0) return false;

    lengths.Input = LongestReport(bits[0]);
    lengths.Output = LongestReport(bits[1]);
    lengths.Feature = LongestReport(bits[2]);
    lengths.Numbered = numbered;
    return true;
}

}  // namespace plat
