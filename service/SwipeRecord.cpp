#include "service/SwipeRecord.h"

#include "core/Format.h"

void HandSwipe(ZVuqControlBuf& record, std::int32_t type, const std::string& track, const ZControlCallback& callback)
{
    record.Clear();
    record.FunctionCode = type;
    record.SetTrackInfo(track);
    if (callback) callback(record);
    record.Clear();
}

std::string SwipeLength(std::size_t length) { return Format("%zu bytes (not shown)", length); }
