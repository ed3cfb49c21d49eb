#include <gtest/gtest.h>

#include "support/VectorFile.h"
#include "core/Base64.h"
#include "core/Errors.h"

TEST(Base64, VectorFile)
{
    int cases = 0;
    for (const XVectorLine& v : ReadVectorFile("base64_vectors.txt")) {
        SCOPED_TRACE("base64_vectors.txt line " + std::to_string(v.Line));
        const std::string& kind = v.Fields.at(0);
        if (kind == "encode") {
            std::string bytes = FieldBytes(v.Fields.at(1));
            std::string text = v.Fields.at(2) == "-" ? "" : v.Fields.at(2);
            EXPECT_EQ(Base64Encode(bytes), text);
            EXPECT_EQ(BytesToHex(Base64Decode(text)), BytesToHex(bytes));
        } else if (kind == "decode") {
            EXPECT_EQ(BytesToHex(Base64Decode(v.Fields.at(1))), BytesToHex(FieldBytes(v.Fields.at(2))));
        } else if (kind == "error") {
            try {
                Base64Decode(FieldBytes(v.Fields.at(1)));
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
            }
        } else {
            ADD_FAILURE() << "unknown kind " << kind;
        }
        ++cases;
    }
    EXPECT_GT(cases, 20);
}

// Every length, so each remainder meets every position of byte n-3.
TEST(Base64, RoundTripAndLengthForEverySize)
{
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        std::string text = Base64Encode(bytes);
        EXPECT_EQ(text.size(), 4u * ((bytes.size() + 2) / 3));
        EXPECT_EQ(Base64Decode(text), bytes) << n;
        bytes += static_cast<char>(n * 37 + 200);
    }
}
