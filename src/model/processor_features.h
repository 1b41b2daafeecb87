// What the processor can run, as the C library found it when the process
// started: asking the processor itself stops a virtual machine for a few
// microseconds each time, and a start-up that asks a dozen times costs a
// small file's count a fiftieth of its time.
#pragma once

// The C library's header is written for C: clang takes no `_Bool` in C++.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define ZEMBRILL_FEATURES_FROM_LIBRARY 1
#else
#define ZEMBRILL_FEATURES_FROM_LIBRARY 0
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#endif

namespace zembrill {

enum class Processor_feature {
    popcnt,
    ssse3,
    avx2,
    avx512f,
    avx512bw,
    avx512dq,
    avx512vbmi,
    gfni,
    prefetchw
};

// True when the processor has `feature` and the system lets it be used.
inline bool processor_has(Processor_feature feature) {
#if ZEMBRILL_FEATURES_FROM_LIBRARY
    switch (feature) {
        case Processor_feature::popcnt: return CPU_FEATURE_ACTIVE(POPCNT);
        case Processor_feature::ssse3: return CPU_FEATURE_ACTIVE(SSSE3);
        case Processor_feature::avx2: return CPU_FEATURE_ACTIVE(AVX2);
        case Processor_feature::avx512f: return CPU_FEATURE_ACTIVE(AVX512F);
        case Processor_feature::avx512bw: return CPU_FEATURE_ACTIVE(AVX512BW);
        case Processor_feature::avx512dq: return CPU_FEATURE_ACTIVE(AVX512DQ);
        case Processor_feature::avx512vbmi: return CPU_FEATURE_ACTIVE(AVX512_VBMI);
        case Processor_feature::gfni: return CPU_FEATURE_ACTIVE(GFNI);
        case Processor_feature::prefetchw: return CPU_FEATURE_ACTIVE(PREFETCHW);
    }
    return false;
#elif defined(__x86_64__) || defined(__i386__)
    switch (feature) {
        case Processor_feature::popcnt: return __builtin_cpu_supports("popcnt");
        case Processor_feature::ssse3: return __builtin_cpu_supports("ssse3");
        case Processor_feature::avx2: return __builtin_cpu_supports("avx2");
        case Processor_feature::avx512f: return __builtin_cpu_supports("avx512f");
        case Processor_feature::avx512bw: return __builtin_cpu_supports("avx512bw");
        case Processor_feature::avx512dq: return __builtin_cpu_supports("avx512dq");
        case Processor_feature::avx512vbmi: return __builtin_cpu_supports("avx512vbmi");
        case Processor_feature::gfni: return __builtin_cpu_supports("gfni");
        // Not among the compiler's names: the processor is asked.
        case Processor_feature::prefetchw: {
            unsigned a = 0, b = 0, c = 0, d = 0;
            return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c >> 8 & 1) != 0;
        }
    }
    return false;
#else
    (void)feature;
    return false;
#endif
}

}  // namespace zembrill
