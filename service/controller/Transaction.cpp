#include "service/controller/Transaction.h"

#include <cstddef>

void XTransaction::AddMessage(const std::string& Line)
{
    FMessages.push_back(Line);
    if (FMessages.size() > kMaxMessageLines)
        FMessages.erase(FMessages.begin(), FMessages.end() - static_cast<std::ptrdiff_t>(kMaxMessageLines));
}
