// Which serial device a COM name of a port definition opens: the default numbering and a configured map.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/ComPortMap.h"

namespace {

TEST(ComPortMap, DefaultNumbersTheUarts)
{
    const struct {
        const char* name;
        std::optional<std::string> device;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},     {"com3", "/dev/ttyS2"},
        {"Com10", "/dev/ttyS9"},    {"COM256", "/dev/ttyS255"},
        {"COM257", std::nullopt},   {"COM0", std::nullopt},
        {"COM01", std::nullopt},    {"COM", std::nullopt},
        {"COM1 ", std::nullopt},    {" COM1", std::nullopt},
        {"COM-1", std::nullopt},    {"COM1000000", std::nullopt},
        {"LPT1", std::nullopt},     {"NONE", std::nullopt},
        {"/dev/sda", std::nullopt}, {"..\\..\\etc\\shadow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::ComPortDevice(c.name, ""), c.device) << c.name;
        EXPECT_EQ(plat::ComPortDevice(c.name, "  "), c.device) << c.name;  // a blank map is no map
    }
}

TEST(ComPortMap, AMapListsTheOnlyPorts)
{
    const std::string map = " com1 = /dev/ttyUSB0 ;COM2=/dev/serial/by-id/reader;COM3=/etc/passwd;"
                            "COM4=/dev/../etc/passwd;COM5=/dev;COM6=;COM7 /dev/ttyS6;COM8=dev/ttyS7;"
                            "COM9=/dev/ttyS8;COM9=/dev/ttyS99;COM10=/dev/ttyACM0/";
    const struct {
        const char* name;
        std::optional<std::string> device;
    } cases[] = {
        {"COM1", "/dev/ttyUSB0"},  {"COM2", "/dev/serial/by-id/reader"},
        {"COM3", std::nullopt},  // not a device
        {"COM4", std::nullopt},  // climbs out of /dev
        {"COM5", std::nullopt},  // the folder itself
        {"COM6", std::nullopt},    {"COM7", std::nullopt},
        {"COM8", std::nullopt},                              // not absolute
        {"COM9", "/dev/ttyS8"},                              // the first entry of a name counts
        {"COM10", "/dev/ttyACM0"}, {"COM11", std::nullopt},  // not listed: the default no longer applies
    };
    for (const auto& c : cases) EXPECT_EQ(plat::ComPortDevice(c.name, map), c.device) << c.name;
}

}  // namespace
