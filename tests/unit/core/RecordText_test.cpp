// The record texts' number and section writers against the printf forms that define them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>

#include "core/RecordText.h"

namespace {

// What the writers stand for: the value zero-filled to the width ("-" and width - 1 digits when negative),
// every digit of a value that needs more.
std::string Printed(std::int64_t value, int width)
{
    char text[128];
    int n = 0;
    if (value >= 0) {
        n = std::snprintf(text, sizeof text, "%*.*" PRId64, width, width, value);
    } else {
        const int digits = width > 1 ? width - 1 : 1;
        const std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(value);
        n = std::snprintf(text, sizeof text, "-%*.*" PRIu64, digits, digits, magnitude);
    }
    return std::string(text, static_cast<std::size_t>(n));
}

TEST(RecordText, FixedNumbersAsPrintfWritesThem)
{
    const std::int64_t values[] = {0,
                                   1,
                                   7,
                                   9,
                                   10,
                                   99,
                                   12345,
                                   -1,
                                   -9,
                                   -10,
                                   -12345,
                                   999,
                                   1000000,
                                   -99999,
                                   2147483647,
                                   -2147483648LL,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t value : values) {
        for (int width : {-3, 0, 1, 2, 3, 4, 5, 6, 10, 14, 20, 25, 40, 41, 60}) {
            EXPECT_EQ(FixedNumber(value, width), Printed(value, width)) << value << " width " << width;
        }
    }
}

TEST(RecordText, SectionsAreFsAndThreeDigits)
{
    for (int id : {0, 1, 17, 99, 100, 999, 1000, -1}) {
        XRecordWriter w;
        w.Section(id);
        char expected[32];
        std::snprintf(expected, sizeof expected, "\x1c%3.3d", id);
        EXPECT_EQ(w.Take(), expected) << id;
    }
}

}  // namespace
