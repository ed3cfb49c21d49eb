// The open serial ports of the serial reader thread, each with its pending mark: set when received data
// waits to be read, cleared when the thread takes the port. The list owns its ports. No lock of its own:
// the thread guards it with "ComCrit@40".
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "service/readers/CPort.h"

class ZPortList {
public:
    ZPortList() = default;
    ~ZPortList() { Clear(); }
    ZPortList(const ZPortList&) = delete;
    ZPortList& operator=(const ZPortList&) = delete;

    // Adds the port, not pending.
    void Append(std::unique_ptr<TCustomComPort> port);
    std::size_t Count() const { return FItems.size(); }
    TCustomComPort* Items(std::size_t index) const;
    // False when the port is not in the list.
    bool MarkPending(const TCustomComPort* port);
    // The first pending port from the start (FirstPending) or after the last one handed out (NextPending);
    // its mark is cleared. False when there is none.
    bool FirstPending(TCustomComPort*& port);
    bool NextPending(TCustomComPort*& port);
    // Frees (and so closes) every port.
    void Clear();

private:
    bool PendingFrom(std::size_t start, TCustomComPort*& port);

    struct XEntry {
        std::unique_ptr<TCustomComPort> Port;
        bool Pending = false;
    };
    std::vector<XEntry> FItems;
    std::size_t FNextIndex = 0;
};
