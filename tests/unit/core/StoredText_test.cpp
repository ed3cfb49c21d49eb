#include <gtest/gtest.h>

#include "core/Base64.h"
#include "core/Errors.h"
#include "core/StoredText.h"
#include "support/StoredTextWriter.h"
#include "support/VectorFile.h"

namespace {

void ExpectFormatError(const std::string& keyText, const std::string& data, const char* text)
{
    try {
        DecipherStoredText(keyText, data);
        ADD_FAILURE() << "no error for " << data;
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(DecipherStoredTextDefault(data, keyText), data);
}

}  // namespace

TEST(StoredText, DefaultKeySentence)
{
    EXPECT_EQ(DefaultStoredTextKey(), "Mistral ledger 7145 for quiet harbours -- KEEP LAMPS DIMS");
    EXPECT_EQ(DefaultStoredTextKey().size(), 57u);
}

// Golden texts: "-" in the key column is the default key sentence.
TEST(StoredText, GoldenTexts)
{
    auto vectors = ReadVectorFile("stored_text.txt");
    ASSERT_GE(vectors.size(), 3u);
    for (const XVectorLine& v : vectors) {
        SCOPED_TRACE("stored_text.txt line " + std::to_string(v.Line));
        std::string key = v.Fields.at(0) == "-" ? DefaultStoredTextKey() : FieldBytes(v.Fields.at(0));
        std::string plain = FieldBytes(v.Fields.at(1));
        EXPECT_EQ(EncipherStoredText(key, plain), v.Fields.at(2));
        EXPECT_EQ(DecipherStoredText(key, v.Fields.at(2)), plain);
        if (v.Fields.at(0) == "-") {
            EXPECT_EQ(DecipherStoredTextDefault(v.Fields.at(2)), plain);
        }
    }
}

TEST(StoredText, RoundTripEveryLength)
{
    std::string text;
    for (int n = 0; n <= 33; ++n) {
        std::string coded = EncipherStoredText("key", text, "chain-" + std::to_string(n % 10) + "!");
        EXPECT_EQ(Base64Decode(coded).size(), 8 + (text.size() / 8 + 1) * 8);
        EXPECT_EQ(DecipherStoredText("key", coded), text) << n;
        EXPECT_EQ(DecipherStoredTextDefault(EncipherStoredText(DefaultStoredTextKey(), text)), text) << n;
        text += static_cast<char>(n * 41 + 1);
    }
}

TEST(StoredText, EmptyAndMalformedData)
{
    EXPECT_EQ(DecipherStoredText("key", ""), "");
    EXPECT_EQ(DecipherStoredTextDefault(""), "");
    // Not a Base64 text: the default form hands it back unchanged.
    ExpectFormatError("key", "abcde", "Base64: Incorrect string format");
    EXPECT_EQ(DecipherStoredTextDefault("RegistryValueName"), "RegistryValueName");
    // Fewer than 16 bytes.
    ExpectFormatError("key", Base64Encode(std::string(8, 'x')), "Invalid file format");
    ExpectFormatError("key", Base64Encode(std::string(15, 'x')), "Invalid file format");
}

// A count byte above 7 would cut the text at a length it does not have.
TEST(StoredText, CountByteAbove7IsRefused)
{
    for (int count : {8, 9, 255}) {
        std::string blocks = std::string("12345678") + std::string(7, '\0') + static_cast<char>(count);
        ExpectFormatError("key", EncipherStoredBlocks("key", blocks), "Invalid file format");
    }
    std::string blocks = std::string("12345678") + "abcdefg" + static_cast<char>(7);
    EXPECT_EQ(DecipherStoredText("key", EncipherStoredBlocks("key", blocks)), "12345678abcdefg");
}

TEST(StoredText, BytesAfterTheLastWholeBlockAreIgnored)
{
    std::string bytes = Base64Decode(EncipherStoredText("key", "hello, world"));
    for (const char* extra : {"a", "ab", "abc", "abcdefg"})
        EXPECT_EQ(DecipherStoredText("key", Base64Encode(bytes + extra)), "hello, world") << extra;
}

TEST(StoredText, KeyIsTheMd5OfAtMost255Characters)
{
    std::string longKey(300, 'k');
    std::string coded = EncipherStoredText(longKey.substr(0, 255), "text");
    EXPECT_EQ(DecipherStoredText(longKey, coded), "text");
    EXPECT_NE(DecipherStoredTextDefault(coded, longKey.substr(0, 254)), "text");
}
