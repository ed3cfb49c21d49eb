// Draws the tray's three notification icons and writes them as icon files into the folder given: a
// ring in each of three colours, so the cycle shows. 32 x 32 pixels, 32 bits, one image per file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

void Put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<std::uint8_t> Icon(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const unsigned pixels = kSize * kSize * 4, mask = kSize * 4;
    std::vector<std::uint8_t> out;
    Put16(out, 0);  // icon directory: reserved, type 1 (icon), one image
    Put16(out, 1);
    Put16(out, 1);
    out.push_back(kSize);  // the image's entry
    out.push_back(kSize);
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 40 + pixels + mask);
    Put32(out, 22);
    Put32(out, 40);  // bitmap header; the height counts the colour rows and the mask rows
    Put32(out, kSize);
    Put32(out, kSize * 2);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, pixels + mask);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = kSize - 1; y >= 0; --y) {  // bottom row first, blue green red alpha
        for (int x = 0; x < kSize; ++x) {
            const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
            const bool ring = d <= 15.0 && d >= 5.0;
            const bool core = d < 5.0;
            out.push_back(ring ? b : 255);
            out.push_back(ring ? g : 255);
            out.push_back(ring ? r : 255);
            out.push_back(ring || core ? 255 : 0);
        }
    }
    out.insert(out.end(), mask, 0);  // all pixels drawn; the alpha decides
    return out;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const bool ok = Write(folder + "Tz.ICO", Icon(0x1E, 0x5A, 0xC8)) &&
                    Write(folder + "Vuq-4.ICO", Icon(0x2E, 0xA0, 0x44)) &&
                    Write(folder + "Vuq-Go.ico", Icon(0xE8, 0x8A, 0x10));
    if (!ok) std::perror("vuqtray icons");
    return ok ? 0 : 1;
}
