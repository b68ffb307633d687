#include "nam/kernel_set.h"

#include <atomic>

#include "nam/kernel_vectors.h"

namespace nam::kernels
{
namespace
{
std::atomic<KernelSet> widest_allowed { KernelSet::avx512 };

// The processor is asked once; the library itself stays runnable on any x86-64 processor.
KernelSet processor_kernels()
{
#if NAM_WIDE_KERNELS
    static const KernelSet supported = [] {
        __builtin_cpu_init();
        if (! __builtin_cpu_supports ("avx2") || ! __builtin_cpu_supports ("fma"))
            return KernelSet::portable;
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") ? KernelSet::avx512
                                                                                        : KernelSet::avx2;
    }();
    return supported;
#else
    return KernelSet::portable;
#endif
}
} // namespace

KernelSet widest_available() { return processor_kernels(); }

// Relaxed: the setting is read when a model or layer is built or sized, on the thread that
// built it.
void set_widest_allowed (KernelSet widest) { widest_allowed.store (widest, std::memory_order_relaxed); }

KernelSet chosen() { return std::min (processor_kernels(), widest_allowed.load (std::memory_order_relaxed)); }

FusedActivation fused_activation_for (const activations::ActivationConfig& config, float& slope)
{
    using activations::ActivationType;
    switch (config.type)
    {
        case ActivationType::Tanh: return FusedActivation::tanh;
        case ActivationType::ReLU: return FusedActivation::relu;
        case ActivationType::Hardtanh: return FusedActivation::hardtanh;
        case ActivationType::Fasttanh: return FusedActivation::fast_tanh;
        case ActivationType::LeakyReLU:
            slope = config.negative_slope.value_or (0.01f);
            return FusedActivation::leaky_relu;
        default: return FusedActivation::none;
    }
}
} // namespace nam::kernels
