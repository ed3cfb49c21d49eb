// The process-wide flags of encrypting-reader (P2PE) mode and of the keypad layout. Written by each
// program's main thread, read by worker threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> P2PEActive;              // encrypting-reader mode
extern std::atomic<std::int32_t> P2PEReaderType;  // device type from the gateway parameters
extern std::atomic<bool> AlphaKeysAllowed;        // the keypads offer the "Alpha" key

// AlphaKeysAllowed := true, P2PEReaderType := 0; P2PEActive stays as it is. Called once at start.
void InitializeGlobals();
// The counterpart at the end; there is nothing to release.
void FinalizeGlobals();
