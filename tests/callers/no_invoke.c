/* A library that loads but exports no Invoke, for the launcher's tests. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t InvokeEx(int32_t handle, int32_t param) { return handle + param; }
