// Log settings as they arrive from the gateway: the first line is the folder text, the rest the public key
// text. The folder in use must stay under the log root, and a sensitive line is either not shown or a
// Base64 text, whatever the key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Base64.h"
#include "core/LogManager.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1200) return 0;  // keys beyond the size limit are refused before any arithmetic
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    std::string directory = input.substr(0, newline);
    std::string key = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    ZLogManager log("Fuzz", "FZ");
    log.Configure(true, directory, 3, 1, key);
    std::string folder = log.GetDirectory();
    if (!plat::IsPathUnder(folder.substr(0, folder.size() - 1), plat::ProgramFolder() + "/trace")) std::abort();
    std::string cipher = log.EncryptText("4111111111111111");
    if (!cipher.empty() && (cipher.size() % 4 != 0 || Base64Encode(Base64Decode(cipher)) != cipher)) std::abort();
    log.Configure(false, "", 3, 1, "");  // nothing is written when the object is freed
    return 0;
}
