/* A POS program in miniature: loads the invoke library at run time and makes one call.
   invoke_caller LIBRARY Invoke HANDLE | invoke_caller LIBRARY InvokeEx|InvokeExAlt HANDLE PARAM
   Prints the call's result; exits 0 when it is 0, 1 when it is -1, 2 when the library cannot be used. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t (*InvokeFn)(int32_t);
typedef int32_t (*InvokeExFn)(int32_t, int32_t);

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void* entry = dlsym(library, argv[2]);
    if (!entry) return 2;
    int32_t handle = (int32_t)strtol(argv[3], NULL, 10);
    int32_t result;
    if (strcmp(argv[2], "Invoke") == 0) {
        InvokeFn call;
        memcpy(&call, &entry, sizeof call);
        result = call(handle);
    } else {
        if (argc < 5) return 2;
        InvokeExFn call;
        memcpy(&call, &entry, sizeof call);
        result = call(handle, (int32_t)strtol(argv[4], NULL, 10));
    }
    printf("%d\n", (int)result);
    dlclose(library);
    return result == 0 ? 0 : 1;
}
