#include "GatewayLink.h"

#include "Pump.h"
#include "core/Format.h"
#include "core/_VuqClasses.h"

namespace {

ZVuqApiBuf Wrapped(const std::string& functionCode, std::int32_t counter, const ZVuqControlBuf& control)
{
    return ZVuqApiBuf::New(functionCode, Format("Vuq-%8.8d", counter), URLEncode(control.SaveToText()), "TzC/Vuq.revA");
}

}  // namespace

ZVuqApiBuf MakeGatewayRequest(const std::string& functionCode, const std::string& address, std::int32_t port,
                              std::int32_t counter)
{
    ZVuqControlBuf c = ZVuqControlBuf::New(cmtIdentity);
    c.SetKwbAddress(address);
    c.SetKwbPort(port);
    return Wrapped(functionCode, counter, c);
}

ZVuqApiBuf MakeDiscoveryRequest(const std::string& listenAddress, const std::string& broadcastAddress,
                                std::int32_t counter)
{
    ZVuqControlBuf c = ZVuqControlBuf::New(cmtVuqBroadcast);
    c.RequestorReference = Format("BCAST%4.4d", counter);
    c.SetSource("Vuq");
    c.SetTarget("KWB2");
    c.SetSequence(counter % 10000);
    c.SetListenAddress(listenAddress);
    c.SetBroadcastAddress(broadcastAddress);
    return Wrapped("00", counter, c);
}

ZVuqControlBuf ControlOf(const ZVuqApiBuf& record)
{
    ZVuqControlBuf c;
    c.LoadFromText(URLDecode(record.ControlText()));
    return c;
}

void RecordRecorder::Add(const ZVuqApiBuf& record)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FRecords.push_back(record);
    }
    FChanged.notify_all();
}

std::vector<ZVuqApiBuf> RecordRecorder::Records()
{
    std::lock_guard<std::mutex> g(FLock);
    return FRecords;
}

std::size_t RecordRecorder::Count()
{
    std::lock_guard<std::mutex> g(FLock);
    return FRecords.size();
}

bool RecordRecorder::WaitCount(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FRecords.size() >= n; });
}

bool AdvanceUntil(plat::FakeClock& clock, const std::function<bool()>& done, std::int64_t maxMs, std::int64_t stepMs)
{
    for (std::int64_t moved = 0; moved <= maxMs; moved += stepMs) {
        if (WaitUntil(done, 20)) return true;
        clock.AdvanceMs(stepMs);
    }
    return WaitUntil(done, 2000);
}

void AdvanceBy(plat::FakeClock& clock, std::int64_t ms, std::int64_t stepMs)
{
    for (std::int64_t moved = 0; moved < ms; moved += stepMs) {
        clock.AdvanceMs(std::min(stepMs, ms - moved));
        WaitUntil([] { return false; }, 20);
    }
}
