#include "core/IpHlpApi.h"

#include "core/Format.h"
#include "platform/NetAdapters.h"

namespace {

constexpr std::size_t kMaxAdapterName = 260;
constexpr std::size_t kMaxDescription = 132;
constexpr std::size_t kMaxAddressText = 16;

std::string MacText(const std::string& bytes)
{
    std::string out;
    for (unsigned char b : bytes) out += (out.empty() ? "" : "-") + Format("%2.2x", b);
    return out;
}

}  // namespace

bool LoadIpHelper() { return true; }

std::int32_t GetAdapterList(std::vector<std::string>& list, const ZLogProc& logProc, bool LoopbackOnly)
{
    std::int32_t entry = 1;
    list.push_back(Format("%4.4dAdapterName=Loopback", entry));
    list.push_back(Format("%4.4dDescription=Loopback", entry));
    list.push_back(Format("%4.4dMACAddress=FF-FF-FF-FF-FF-FF", entry));
    list.push_back(Format("%4.4dIPAddress01=127.0.0.1", entry));
    list.push_back(Format("%4.4dIPMask01=255.0.0.0", entry));
    if (LoopbackOnly) return entry;

    std::vector<plat::NetAdapter> adapters;
    if (int error = plat::CurrentNetAdapterSource().List(adapters); error != 0) {
        if (logProc) logProc(Format("GetAdaptersInfo returned (%d)", error), llDetail);
        return entry;
    }
    for (const plat::NetAdapter& a : adapters) {
        ++entry;
        list.push_back(Format("%4.4dAdapterName=%s", entry, a.name.substr(0, kMaxAdapterName).c_str()));
        list.push_back(Format("%4.4dDescription=%s", entry, a.description.substr(0, kMaxDescription).c_str()));
        list.push_back(Format("%4.4dMACAddress=%s", entry, MacText(a.hardwareAddress).c_str()));
        int number = 0;
        for (const plat::NetAddress4& address : a.addresses) {
            ++number;
            list.push_back(
                Format("%4.4dIPAddress%2.2d=%s", entry, number, address.address.substr(0, kMaxAddressText).c_str()));
            list.push_back(
                Format("%4.4dIPMask%2.2d=%s", entry, number, address.mask.substr(0, kMaxAddressText).c_str()));
        }
    }
    return entry;
}
