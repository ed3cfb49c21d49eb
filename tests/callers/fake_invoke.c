/* A stand-in for the invoke library in the launcher's tests. Invoke appends the window id it was given, as
   a decimal line, to the file that VUQ_FAKE_INVOKE_LOG names, and returns the number in
   VUQ_FAKE_INVOKE_RESULT (0 when unset). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) int32_t Invoke(int32_t handle)
{
    const char* log = getenv("VUQ_FAKE_INVOKE_LOG");
    const char* result = getenv("VUQ_FAKE_INVOKE_RESULT");
    if (log) {
        FILE* f = fopen(log, "a");
        if (f) {
            fprintf(f, "%d\n", (int)handle);
            fclose(f);
        }
    }
    return result ? (int32_t)strtol(result, NULL, 10) : 0;
}
