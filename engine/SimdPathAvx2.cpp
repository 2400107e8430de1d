// The AVX2 path: four lanes in the ymm registers. No FMA target: the written
// multiplies and adds stay apart, so the path keeps the reference bits. Its
// one chain of 4 lanes is the narrower kernel of the 8-lane groups.
#include "PathKernel.h"

#if MEM_BUILDS_WIDE_X86
MEM_TARGET_BEGIN("avx2")
#define MEM_KERNEL_TARGET Avx2
#define MEM_KERNEL_PACK_LANES 4
#include "signal/BatchSpectrum.h"
MEM_PATH_KERNEL(Avx2)
#undef MEM_KERNEL_PACK_LANES
#undef MEM_KERNEL_TARGET
MEM_TARGET_END
#else
MEM_PATH_ABSENT(Avx2)
#endif
