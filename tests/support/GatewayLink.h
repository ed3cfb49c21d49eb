// Helpers of the tests of the gateway link: requests built the way the controller builds them, a recorder of
// what a link thread hands back, and a fake clock moved on in steps until something has happened.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/_VuqApiBuf.h"
#include "core/_VuqControlBuf.h"
#include "platform/Clock.h"

// A gateway request: the function code, the reference "Vuq-%8.8d" of the counter, the sender id and, in
// section 017, the URL-encoded IDENTITY control record naming the address and port.
ZVuqApiBuf MakeGatewayRequest(const std::string& functionCode, const std::string& address, std::int32_t port,
                              std::int32_t counter);
// The discovery request for one adapter address: function "00", the reference of the counter, and the
// VUQ BROADCAST control record with the listen and broadcast addresses.
ZVuqApiBuf MakeDiscoveryRequest(const std::string& listenAddress, const std::string& broadcastAddress,
                                std::int32_t counter);
// The control record in a record's section 017.
ZVuqControlBuf ControlOf(const ZVuqApiBuf& record);

// What a thread's callback received, in order.
class RecordRecorder {
public:
    void Add(const ZVuqApiBuf& record);
    std::vector<ZVuqApiBuf> Records();
    std::size_t Count();
    // Waits (real time) until at least n records have come.
    bool WaitCount(std::size_t n, int timeoutMs = 20000);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<ZVuqApiBuf> FRecords;
};

// Moves the fake clock on stepMs at a time, giving the threads a few real milliseconds after each step,
// until done() holds; false when it still does not after maxMs of fake time.
bool AdvanceUntil(plat::FakeClock& clock, const std::function<bool()>& done, std::int64_t maxMs,
                  std::int64_t stepMs = 1000);
// Moves the fake clock on by ms in steps of stepMs, with the same pauses.
void AdvanceBy(plat::FakeClock& clock, std::int64_t ms, std::int64_t stepMs = 1000);
