// The CRC-32 of ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320) as a bare register step:
// the caller chooses the start value and applies any final XOR itself.
#pragma once

#include <cstdint>

// Advances crc over len bytes of data. No initial value and no final XOR are applied.
void AccumulateCRC32(std::uint32_t& crc, const void* data, std::uint16_t len);
