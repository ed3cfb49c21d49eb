#include "core/GlobalFlags.h"

std::atomic<bool> P2PEActive{false};
std::atomic<std::int32_t> P2PEReaderType{0};
std::atomic<bool> AlphaKeysAllowed{false};

void InitializeGlobals()
{
    AlphaKeysAllowed = true;
    P2PEReaderType = 0;
}

void FinalizeGlobals() {}
