#include "service/links/LinkOutbox.h"

#include <mutex>

std::uint64_t XLinkOutbox::Put(const ZVuqApiBuf& record)
{
    std::lock_guard<ZCriticalSection> g(FLock);
    FRecord = record;
    return ++FSerial;
}

bool XLinkOutbox::Take(ZVuqApiBuf& record, std::uint64_t& serial)
{
    std::lock_guard<ZCriticalSection> g(FLock);
    if (!(FRecord.ApiSignature == "$")) {
        record.Clear();
        return false;
    }
    record = FRecord;
    serial = FSerial;
    return true;
}

bool XLinkOutbox::Full()
{
    std::lock_guard<ZCriticalSection> g(FLock);
    return FRecord.ApiSignature == "$";
}

bool XLinkOutbox::Holds(std::uint64_t serial)
{
    std::lock_guard<ZCriticalSection> g(FLock);
    return FRecord.ApiSignature == "$" && FSerial == serial;
}

bool XLinkOutbox::Release(std::uint64_t serial)
{
    std::lock_guard<ZCriticalSection> g(FLock);
    if (FSerial != serial) return false;
    FRecord.Clear();
    return true;
}

void XLinkOutbox::Clear()
{
    std::lock_guard<ZCriticalSection> g(FLock);
    FRecord.Clear();
}
