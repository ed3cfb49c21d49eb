// MD5 against the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <string>

#include "core/MD5.h"
#include "support/VectorFile.h"

TEST(Md5, Rfc1321Vectors)
{
    auto vectors = ReadVectorFile("md5_vectors.txt");
    ASSERT_EQ(vectors.size(), 7u);
    for (const XVectorLine& v : vectors) {
        std::string message = FieldBytes(v.Fields.at(0));
        unsigned char digest[16];
        MD5Digest(message.data(), message.size(), digest);
        EXPECT_EQ(BytesToHex(std::string(reinterpret_cast<char*>(digest), 16)), v.Fields.at(1)) << "line " << v.Line;
    }
}
