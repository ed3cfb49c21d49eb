// The library's exports: each makes one client, runs one call and frees it. Nothing escapes a call, an
// exception included.
#include "invoke/VuqRun.h"

#include "invoke/InvokeClient.h"

#define VUQRUN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::int32_t Call(std::int32_t Handle, std::int32_t Param, std::uint16_t Port) noexcept
{
    try {
        ZInvokeClient client;
        return client.InvokeVuq(Handle, Param, Port);
    } catch (...) {
        return -1;
    }
}

}  // namespace

VUQRUN_EXPORT int32_t InvokeEx(int32_t Handle, int32_t Param) { return Call(Handle, Param, kInvokePort); }

VUQRUN_EXPORT int32_t Invoke(int32_t Handle) { return InvokeEx(Handle, 0); }

VUQRUN_EXPORT int32_t InvokeExAlt(int32_t Handle, int32_t Param) { return Call(Handle, Param, kInvokeAltPort); }
