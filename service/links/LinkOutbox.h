// The one-record outbox of a link thread. The controller's hand-over copies a record in, field by field (so it
// goes out as it was built, a blank error indicator included), replacing one that still waits; the thread takes a copy
// to work on and, when it hands back the answer, empties the outbox only while it still holds that record. Each record
// put in gets a new serial number, so the thread can tell that the request it was answering has been replaced meanwhile
// and must not be answered with it.
#pragma once

#include <cstdint>

#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"

class XLinkOutbox {
public:
    explicit XLinkOutbox(const std::string& name) : FLock(name) {}

    // Copies the record in; returns its serial.
    std::uint64_t Put(const ZVuqApiBuf& record);
    // A copy of the waiting record and its serial; false (record cleared) when the outbox is empty.
    bool Take(ZVuqApiBuf& record, std::uint64_t& serial);
    bool Full();
    // Whether the record of this serial is the one waiting.
    bool Holds(std::uint64_t serial);
    // Empties the outbox when it holds the record of this serial; false when it has been replaced.
    bool Release(std::uint64_t serial);
    void Clear();

private:
    ZCriticalSection FLock;
    ZVuqApiBuf FRecord;
    std::uint64_t FSerial = 0;
};
