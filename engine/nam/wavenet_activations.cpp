#include "nam/wavenet_activations.h"

#include <algorithm>

#include <Eigen/Dense>

namespace nam::wavenet
{
namespace
{
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr long kLanes = Eigen::internal::packet_traits<float>::size;

// exp(-2a) for a >= 0, from 2^z with z = -2a log2(e) split into an integer r and a fraction f
// in [-0.5, 0.5]: 2^f by a polynomial, 2^r by adding r to the exponent bits. Accurate to about
// one unit in the last place; cheaper than a general exp because the range is one-sided and
// bounded (z is held above -125, where exp(-2a) no longer changes tanh).
template <typename P>
P exp_minus_2a (const P& a)
{
    using namespace Eigen::internal;
    using Packet = P;
    using PacketI = typename unpacket_traits<P>::integer_packet;
    const Packet z = pmax (pmul (a, pset1<Packet> (-2.88539008f)), pset1<Packet> (-125.0f));
    // Adding 1.5 x 2^23 rounds z to an integer and leaves that integer in the low bits.
    const Packet magic = pset1<Packet> (12582912.0f);
    const Packet shifted = padd (z, magic);
    const Packet f = psub (z, psub (shifted, magic));
    // Least-squares fit of 2^f on [-0.5, 0.5], relative error 1.6e-8 with these floats.
    Packet q = pset1<Packet> (0.00015337832f);
    q = pmadd (f, q, pset1<Packet> (0.0013399862f));
    q = pmadd (f, q, pset1<Packet> (0.009618519f));
    q = pmadd (f, q, pset1<Packet> (0.05550329f));
    q = pmadd (f, q, pset1<Packet> (0.24022646f));
    q = pmadd (f, q, pset1<Packet> (0.6931472f));
    q = pmadd (f, q, pset1<Packet> (1.0f));
    const PacketI exponent = plogical_shift_left<23> (preinterpret<PacketI> (shifted));
    return preinterpret<Packet> (padd (preinterpret<PacketI> (q), exponent));
}

// tanh of every lane: an odd polynomial near zero (no cancellation), (1 - e) / (1 + e) with
// e = exp(-2|v|) and the sign of v elsewhere. Both are computed and the lane picks one, so
// there is no branch; NaN lanes are handed back unchanged.
template <typename P>
P tanh_packet (const P& v)
{
    using Packet = P;
    using namespace Eigen::internal;
    const Packet a = pabs (v);
    const Packet u = pmul (v, v);
    // Least-squares fit of (tanh(v) - v) / v^3 in u = v^2 on [0, 0.625^2]; relative error
    // 5e-9, well below single-precision rounding.
    Packet p = pset1<Packet> (-0.005692358129f);
    p = pmadd (u, p, pset1<Packet> (0.02062665857f));
    p = pmadd (u, p, pset1<Packet> (-0.05373544618f));
    p = pmadd (u, p, pset1<Packet> (0.1333138347f));
    p = pmadd (u, p, pset1<Packet> (-0.3333328068f));
    const Packet near_zero = pmadd (pmul (v, u), p, v);

    const Packet one = pset1<Packet> (1.0f);
    const Packet e = exp_minus_2a (a);
    const Packet magnitude = pdiv (psub (one, e), padd (one, e));
    const Packet sign = pand (v, pset1frombits<Packet> (0x80000000u));
    const Packet result = pselect (pcmp_lt (a, pset1<Packet> (0.625f)), near_zero, por (magnitude, sign));
    return pselect (pcmp_eq (v, v), result, v);
}

template <Packet (*Lanes) (const Packet&)>
void apply_lanes (float* data, long count)
{
    long i = 0;
    for (; i + kLanes <= count; i += kLanes)
        Eigen::internal::pstoreu (data + i, Lanes (Eigen::internal::ploadu<Packet> (data + i)));
    if (i == count)
        return;
    // The last few values go through the same lanes, so a value's result never depends
    // on where a block boundary puts it.
    alignas (64) float tail[kLanes] = {};
    std::copy (data + i, data + count, tail);
    Eigen::internal::pstore (tail, Lanes (Eigen::internal::pload<Packet> (tail)));
    std::copy (tail, tail + (count - i), data + i);
}

template <typename Kind>
std::shared_ptr<activations::Activation> shared_singleton()
{
    static Kind instance;
    return { &instance, [] (activations::Activation*) {} };
}
} // namespace

void VectorisedTanh::Apply (float* data, long count) const { apply_lanes<tanh_packet<Packet>> (data, count); }

// Sigmoid and SiLU are plain Eigen expressions, which Eigen evaluates in packets.
void VectorisedSigmoid::Apply (float* data, long count) const
{
    Eigen::Map<Eigen::ArrayXf> v (data, count);
    v = 1.0f / ((-v).exp() + 1.0f);
}

void VectorisedSiLU::Apply (float* data, long count) const
{
    Eigen::Map<Eigen::ArrayXf> v (data, count);
    v = v / ((-v).exp() + 1.0f);
}

std::shared_ptr<activations::Activation> make_activation (const activations::ActivationConfig& config)
{
    switch (config.type)
    {
        case activations::ActivationType::Tanh:
            return shared_singleton<VectorisedTanh>();
        case activations::ActivationType::Sigmoid:
            return shared_singleton<VectorisedSigmoid>();
        case activations::ActivationType::SiLU:
            return shared_singleton<VectorisedSiLU>();
        default:
            return activations::get_activation (config);
    }
}
} // namespace nam::wavenet
