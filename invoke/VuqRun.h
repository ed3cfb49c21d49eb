/* The invoke library a POS program loads (libVuqRun.so at 32 bits, libVuqRun64.so at 64 bits) to start a
   transaction in the card-reader service. Each call returns 0 when the service took the request, else -1.
   Handle: the POS window that is to receive the result; Param: the transaction's flags (bit 0: no expiry
   date prompt). Each call blocks for at most the connect plus 4 s plus 30 s. */
#ifndef VUQ_INVOKE_VUQRUN_H
#define VUQ_INVOKE_VUQRUN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t Invoke(int32_t Handle);
int32_t InvokeEx(int32_t Handle, int32_t Param);
int32_t InvokeExAlt(int32_t Handle, int32_t Param);

#ifdef __cplusplus
}
#endif

#endif
