#include "core/bigint/KernelChoice.h"

#include <atomic>

#ifdef VUQ_BIGINT_ADX
#include <cpuid.h>
#endif

namespace {

std::atomic<ZBigKernel> gFastestKernel{ZBigKernel::Vector};
std::atomic<bool> gAssumeAdx{false};

bool KernelAllowed(ZBigKernel kernel) { return gFastestKernel.load(std::memory_order_relaxed) <= kernel; }

}  // namespace

namespace bigint {

bool AdxInUse()
{
#ifdef VUQ_BIGINT_ADX
    static const bool adx = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_ADX) && (b & bit_BMI2);
    }();
    return (adx || gAssumeAdx.load(std::memory_order_relaxed)) && KernelAllowed(ZBigKernel::Adx);
#else
    return false;
#endif
}

#ifdef VUQ_BIGINT_IFMA
bool VectorUnitInUse()
{
    static const bool ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return ifma && KernelAllowed(ZBigKernel::Vector);
}
#endif

}  // namespace bigint

void BigLimitKernel(ZBigKernel fastest) { gFastestKernel.store(fastest, std::memory_order_relaxed); }

void BigAssumeAdx(bool assume) { gAssumeAdx.store(assume, std::memory_order_relaxed); }
