// Vector files of tests/data: one case a line, fields split by blanks, "#" starts a comment line.
// A field is hexadecimal bytes, "-" for no bytes, or a quoted text without blanks ("abc").
#pragma once

#include <string>
#include <vector>

struct XVectorLine {
    int Line;                         // line number in the file, for failure messages
    std::vector<std::string> Fields;  // as written
};

// Reads tests/data/<name>; a missing file fails the calling test.
std::vector<XVectorLine> ReadVectorFile(const std::string& name);

// The bytes a field stands for (see above).
std::string FieldBytes(const std::string& field);

std::string HexToBytes(const std::string& hex);
std::string BytesToHex(const std::string& bytes);
