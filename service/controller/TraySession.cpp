#include "service/controller/TraySession.h"

std::int32_t XTraySession::CurrentTrayPort() const
{
    return FTrayPortIndex >= 0 && FTrayPortIndex < kTrayPortCount ? FTrayPorts[FTrayPortIndex] : 0;
}
