// The tray session's current port: the one the index names, 0 once the index has left the ports.
#include <gtest/gtest.h>

#include "service/controller/TraySession.h"

namespace {

TEST(TraySessionPort, TheIndexNamesThePortAndOutsideTheyGiveNone)
{
    XTraySession s;
    const struct {
        std::int32_t index, port;
    } cases[] = {{0, 8089}, {1, 12109}, {2, 42312}, {3, 18766}, {4, 0}, {-1, 0}};
    for (const auto& k : cases) {
        s.FTrayPortIndex = k.index;
        EXPECT_EQ(s.CurrentTrayPort(), k.port) << k.index;
    }
}

}  // namespace
