// Random bytes from the kernel's cryptographically strong source, for keys.
#pragma once

#include <cstddef>

namespace plat {

// Fills the buffer; false (and the buffer wiped) when the source cannot give the bytes.
bool SecureRandomBytes(void* data, std::size_t size);

}  // namespace plat
