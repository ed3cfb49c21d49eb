// The CRC-32 of ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320) as a bare register step:
// the caller chooses the start value and applies any final XOR itself.
//
// Two paths give the same register: folding with the processor's carry-less multiply (x86 PCLMULQDQ) for
// calls of 256 bytes and more where the processor has it, and table look-ups 32 bytes at a time for
// everything else.
#pragma once

#include <cstdint>

// Advances crc over len bytes of data. No initial value and no final XOR are applied.
void AccumulateCRC32(std::uint32_t& crc, const void* data, std::uint16_t len);

// Whether AccumulateCRC32 may use the processor's carry-less multiply where there is one (the default).
// Results are the same either way; tests and benchmarks turn it off to run the table path.
void Crc32AllowCarrylessMultiply(bool allow);
