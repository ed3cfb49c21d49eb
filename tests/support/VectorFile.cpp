#include "VectorFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::vector<XVectorLine> ReadVectorFile(const std::string& name)
{
    std::string path = std::string(VUQ_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<XVectorLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        std::istringstream words(text);
        XVectorLine line{number, {}};
        for (std::string w; words >> w;) line.Fields.push_back(w);
        if (!line.Fields.empty() && line.Fields[0][0] != '#') lines.push_back(std::move(line));
    }
    return lines;
}

std::string FieldBytes(const std::string& field)
{
    if (field == "-") return {};
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') return field.substr(1, field.size() - 2);
    return HexToBytes(field);
}

std::string HexToBytes(const std::string& hex)
{
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex field " + hex);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string BytesToHex(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}
