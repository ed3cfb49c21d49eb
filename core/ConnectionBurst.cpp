#include "core/ConnectionBurst.h"

#include "core/Format.h"

bool ZConnectionBurst::Take(std::int64_t NowNs)
{
    if (!FStarted || NowNs - FLastNs > kGapNs) FInBurst = 0;
    FStarted = true;
    FLastNs = NowNs;
    if (++FInBurst <= kLoggedConnections) return true;
    if (FCounted++ == 0) FFirstCountedNs = NowNs;
    return false;
}

std::string ZConnectionBurst::Summary(std::int64_t NowNs, bool Final)
{
    if (FCounted == 0) return std::string();
    const bool over = NowNs - FLastNs > kGapNs;
    if (!Final && !over && NowNs - FFirstCountedNs < kSummaryNs) return std::string();
    const std::int64_t lines = FLines.exchange(0, std::memory_order_relaxed);
    const std::string text = Format("%lld more connections in %lld s not logged one by one (%lld lines dropped)",
                                    static_cast<long long>(FCounted),
                                    static_cast<long long>((FLastNs - FFirstCountedNs) / 1'000'000'000),
                                    static_cast<long long>(lines));
    FCounted = 0;
    return text;
}
