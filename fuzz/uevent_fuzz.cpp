// Kernel device-event datagrams and the device strings the USB monitor puts into its alerts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/UEvents.h"
#include "service/devices/USBChangeMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);

    // Only the kernel's datagrams are ever read, and an event read agrees with its header.
    if (plat::ParseKernelUEvent(datagram, 1)) std::abort();
    if (const std::optional<plat::UEvent> event = plat::ParseKernelUEvent(datagram, 0)) {
        if (event->action.empty() || event->devpath.empty() || event->subsystem.empty()) std::abort();
        if (datagram.substr(0, datagram.find('\0')) != event->action + "@" + event->devpath) std::abort();
    }

    // A cleaned string has no control character, no blank at either end, at most 512 bytes, and stays as it
    // is when cleaned again.
    const std::string clean = CleanUsbText(std::string(datagram));
    if (clean.size() > kMaxUsbText) std::abort();
    for (char c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    if (!clean.empty() && (clean.front() == ' ' || clean.back() == ' ')) std::abort();
    if (CleanUsbText(clean) != clean) std::abort();
    return 0;
}
