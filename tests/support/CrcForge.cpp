#include "support/CrcForge.h"

#include <array>
#include <stdexcept>

#include "core/ZipCRC.h"
#include "service/ManifestManager.h"

namespace {

// The reflected table of polynomial 0xEDB88320: one register step of a zero byte is
// c' = T[c & 0xFF] ^ (c >> 8), and the top bytes of the 256 entries are all different.
std::array<std::uint32_t, 256> Table()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// The register before one zero-byte step that gives c.
std::uint32_t UndoZeroStep(std::uint32_t c, const std::array<std::uint32_t, 256>& t)
{
    for (std::uint32_t j = 0; j < 256; ++j)
        if ((t[j] >> 24) == (c >> 24)) return ((c ^ t[j]) << 8) | j;
    throw std::logic_error("no table entry");
}

}  // namespace

std::uint32_t ManifestRegister(const std::string& bytes)
{
    std::uint32_t crc = ZManifestManager::kCrcStart;
    for (std::size_t at = 0; at < bytes.size(); at += 60000) {
        const std::size_t n = std::min<std::size_t>(60000, bytes.size() - at);
        AccumulateCRC32(crc, bytes.data() + at, static_cast<std::uint16_t>(n));
    }
    return crc;
}

std::string ForgeSameSizeAndCrc(const std::string& payload, std::size_t size, std::uint32_t crc)
{
    if (payload.size() + 4 > size) throw std::invalid_argument("the payload does not fit");
    std::string forged = payload + std::string(size - 4 - payload.size(), ' ');
    // Four bytes B after register R give the register of four zero bytes after R ^ B; so B is R ^ the
    // register four zero steps before crc.
    const auto t = Table();
    std::uint32_t before = crc;
    for (int k = 0; k < 4; ++k) before = UndoZeroStep(before, t);
    const std::uint32_t b = ManifestRegister(forged) ^ before;
    for (int k = 0; k < 4; ++k) forged += static_cast<char>((b >> (8 * k)) & 0xFF);
    return forged;
}
