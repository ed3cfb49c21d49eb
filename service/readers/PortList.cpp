#include "service/readers/PortList.h"

void ZPortList::Append(std::unique_ptr<TCustomComPort> port) { FItems.push_back(XEntry{std::move(port), false}); }

TCustomComPort* ZPortList::Items(std::size_t index) const
{
    return index < FItems.size() ? FItems[index].Port.get() : nullptr;
}

bool ZPortList::MarkPending(const TCustomComPort* port)
{
    for (XEntry& e : FItems) {
        if (e.Port.get() == port) {
            e.Pending = true;
            return true;
        }
    }
    return false;
}

bool ZPortList::PendingFrom(std::size_t start, TCustomComPort*& port)
{
    for (std::size_t i = start; i < FItems.size(); ++i) {
        if (FItems[i].Pending) {
            FItems[i].Pending = false;
            FNextIndex = i + 1;
            port = FItems[i].Port.get();
            return true;
        }
    }
    return false;
}

bool ZPortList::FirstPending(TCustomComPort*& port) { return PendingFrom(0, port); }

bool ZPortList::NextPending(TCustomComPort*& port) { return PendingFrom(FNextIndex, port); }

void ZPortList::Clear()
{
    FItems.clear();
    FNextIndex = 0;
}
