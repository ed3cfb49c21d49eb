// MD5 (RFC 1321), which makes the key of the stored-text decipher.
#pragma once

#include <cstddef>

void MD5Digest(const void* data, std::size_t size, unsigned char digest[16]);
