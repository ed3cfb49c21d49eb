// Random bytes from the kernel's cryptographically strong generator (getrandom), for keys and nonces.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Fills size bytes; false (and the buffer zeroed) when the kernel cannot give them.
bool SecureRandomBytes(void* buffer, std::size_t size);
// A text of size random bytes; empty when the kernel cannot give them.
std::string SecureRandomText(std::size_t size);

}  // namespace plat
