// Memory that held card data or key material must be wiped before it is given back. While a watch lives,
// every block freed through operator delete is searched for a byte string first, and the blocks that still
// hold it are counted. Only a test program linked with the library vuq_freed_blocks has these counting
// operators; one watch at a time.
#pragma once

#include <string>

class XFreedBlockWatch {
public:
    explicit XFreedBlockWatch(const std::string& needle);
    ~XFreedBlockWatch();
    XFreedBlockWatch(const XFreedBlockWatch&) = delete;
    XFreedBlockWatch& operator=(const XFreedBlockWatch&) = delete;

    // Blocks freed so far that still held the needle.
    int Unwiped() const;
    // Blocks freed so far.
    long Freed() const;
};
