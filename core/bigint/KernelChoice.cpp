#include "core/bigint/KernelChoice.h"

#include <atomic>

#ifdef VUQ_BIGINT_ADX
#include <cpuid.h>
#endif

namespace {

std::atomic<bool> gAllowVectorUnit{true}, gAllowAdx{true}, gAssumeAdx{false};

}  // namespace

namespace bigint {

bool AdxInUse()
{
#ifdef VUQ_BIGINT_ADX
    static const bool adx = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_ADX) && (b & bit_BMI2);
    }();
    return (adx || gAssumeAdx.load(std::memory_order_relaxed)) && gAllowAdx.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#ifdef VUQ_BIGINT_IFMA
bool VectorUnitInUse()
{
    static const bool ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return ifma && gAllowVectorUnit.load(std::memory_order_relaxed);
}
#endif

}  // namespace bigint

void BigAllowVectorUnit(bool allow) { gAllowVectorUnit.store(allow, std::memory_order_relaxed); }

void BigAllowAdx(bool allow) { gAllowAdx.store(allow, std::memory_order_relaxed); }

void BigAssumeAdx(bool assume) { gAssumeAdx.store(assume, std::memory_order_relaxed); }
