#include "core/P2PEGlobals.h"

bool IsP2PEBlock(const std::string& text)
{
    if (text.size() < 8 || text.compare(0, 2, "02") != 0) return false;
    const std::string fourth = text.substr(6, 2);
    return fourth == "80" || fourth == "83" || fourth == "C0" || fourth == "c0";
}
