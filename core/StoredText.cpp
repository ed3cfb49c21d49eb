#include "core/StoredText.h"

#include <algorithm>

#include "core/Base64.h"
#include "core/Blowfish.h"
#include "core/Errors.h"
#include "core/MD5.h"
#include "core/SecureWipe.h"

const std::string& DefaultStoredTextKey()
{
    static const std::string key = VUQ_STORED_TEXT_KEY;
    return key;
}

std::string DecipherStoredText(const std::string& keyText, const std::string& data)
{
    unsigned char key[16];
    ZWipeOnExit wipeKey(key, sizeof key);
    MD5Digest(keyText.data(), std::min<std::size_t>(keyText.size(), 255), key);

    std::string bytes = Base64Decode(data);
    if (bytes.empty()) return {};
    std::size_t blocks = bytes.size() / 8;
    if (blocks < 2) throw EConvertError("Invalid file format");

    // Block 0 is the chain value; every later block is deciphered and XORed with the stored block before it.
    ZBlowfish cipher(XBlowfishByteOrder::LittleEndian);
    cipher.InitKey(key, 128, bytes.data());
    std::string text((blocks - 1) * 8, '\0');
    cipher.DecryptCBCBuffer(bytes.data() + 8, text.data(), text.size());
    unsigned count = static_cast<unsigned char>(text.back());
    if (count > 7) {
        // What was deciphered is not handed out, so it must not be left behind either.
        SecureWipe(text);
        throw EConvertError("Invalid file format");
    }
    text.resize(text.size() - 8 + count);
    return text;
}

std::string DecipherStoredTextDefault(const std::string& data, const std::string& keyText)
{
    try {
        return DecipherStoredText(keyText, data);
    } catch (const EVuqError&) {
        return data;
    }
}
