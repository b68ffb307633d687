#include "nam/lane_product.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "nam/kernel_vectors.h"

namespace nam::kernels
{
namespace
{
// The sizes of row groups each build runs, smallest first. A group keeps its sums in
// registers beside the input vectors, at least 12 independent ones to hide the
// multiply-adder's latency: with 16 registers, 4 or 6 rows of two vectors of frames; with 32
// (AVX-512), 4 or 6 rows of four vectors, 8 or 12 rows of two. Measured on AVX-512, groups of
// 16 rows of one vector ran 20% slower than two groups of 8 rows of two: each input vector
// then feeds the multiply-adds from one broadcast weight twice.
constexpr int kNarrowGroups[] = { 4, 6 };
constexpr int kWideGroups[] = { 4, 6, 8, 12 };
// Products of up to 12 rows on AVX-512 run 4- and 6-row groups over four vectors of frames:
// measured here, the 8/4 WaveNet about 5 % faster than with 8 rows over two, the 12/6 and
// 16/8 ones the same within the noise.
constexpr int kShortWideGroups[] = { 4, 6 };
constexpr int kShortRows = 12;

// Every group size a build has a tile for, by the lanes of its widest vector: its own tables
// name no other.
template <int lanes>
constexpr const auto& tile_sizes()
{
    if constexpr (lanes < 16)
        return kNarrowGroups;
    else
        return kWideGroups;
}

// Which row groups a product of `rows` rows runs in a build whose widest vector holds `lanes`
// floats: returns f.template operator()<sizes>() with that table as a constant. The packing of
// the weights (lane_weight_rows) and the kernel both ask here and nowhere else, so a packed
// column always holds every row the kernel's groups read.
template <int lanes, typename F>
decltype (auto) with_row_groups (int rows, F&& f)
{
    if constexpr (lanes >= 16)
        if (rows <= kShortRows)
            return f.template operator()<kShortWideGroups>();
    return f.template operator()<tile_sizes<lanes>()>();
}

template <std::size_t N>
constexpr bool ascending (const int (&sizes)[N])
{
    for (std::size_t i = 1; i < N; ++i)
        if (sizes[i] <= sizes[i - 1])
            return false;
    return true;
}

template <std::size_t N, std::size_t M>
constexpr bool all_among (const int (&sizes)[N], const int (&among)[M])
{
    for (const int size : sizes)
        if (std::find (std::begin (among), std::end (among), size) == std::end (among))
            return false;
    return true;
}

// fitting_group takes the first size that holds the rows and the last as the largest; the
// AVX-512 kernel has tiles for the sizes of its short products.
static_assert (ascending (kNarrowGroups) && ascending (kWideGroups) && ascending (kShortWideGroups));
static_assert (all_among (kShortWideGroups, tile_sizes<16>()));

template <std::size_t N>
int fitting_group (const int (&sizes)[N], int rows)
{
    for (const int size : sizes)
        if (size >= rows)
            return size;
    return sizes[N - 1];
}

// Splits `rows` into groups of about equal size (the largest group at most), calling
// f(row0, group size, rows stored) for each.
template <std::size_t N, typename F>
void for_each_group (const int (&sizes)[N], int rows, F&& f)
{
    const int largest = sizes[N - 1];
    const int groups = (rows + largest - 1) / largest;
    const int even = fitting_group (sizes, (rows + groups - 1) / groups);
    for (int row0 = 0; row0 < rows;)
    {
        const int size = fitting_group (sizes, std::min (even, rows - row0));
        f (row0, size, std::min (size, rows - row0));
        row0 += size;
    }
}

template <std::size_t N>
int weight_rows_for (const int (&sizes)[N], int rows)
{
    int end = 0;
    for_each_group (sizes, rows, [&end] (int row0, int size, int) { end = std::max (end, row0 + size); });
    return end;
}

#if NAM_VECTOR_TYPES
// What a tile does with a value after its sums: fixed at compile time for the products the
// WaveNets run most (so no row tests a flag or an activation kind), or read from the
// product (`any`).
enum class TileActivation
{
    any,
    none,
    tanh
};

enum class Ending
{
    any,        // the product's flags
    store,      // out = y
    also,       // also += y, out = y
    residual,   // out = y + residual
    accumulate, // out += y
};

struct TileForm
{
    TileActivation activation = TileActivation::any;
    Ending ending = Ending::any;
};

constexpr TileForm kAnyForm {};

// The fixed form of a product, or kAnyForm.
TileForm form_of (const LaneProduct& p)
{
    const bool also = p.also != nullptr, residual = p.residual != nullptr;
    if (p.activation == FusedActivation::tanh && ! residual && ! p.accumulate)
        return { TileActivation::tanh, also ? Ending::also : Ending::store };
    if (p.activation != FusedActivation::none || also)
        return kAnyForm;
    if (residual)
        return p.accumulate ? kAnyForm : TileForm { TileActivation::none, Ending::residual };
    return { TileActivation::none, p.accumulate ? Ending::accumulate : Ending::store };
}

// Calls f.template operator()<form>() with form_of(p) as a constant.
template <typename F>
void with_form (const LaneProduct& p, F&& f)
{
    constexpr TileForm tanh_store { TileActivation::tanh, Ending::store };
    constexpr TileForm tanh_also { TileActivation::tanh, Ending::also };
    constexpr TileForm store { TileActivation::none, Ending::store };
    constexpr TileForm residual { TileActivation::none, Ending::residual };
    constexpr TileForm accumulate { TileActivation::none, Ending::accumulate };
    const TileForm form = form_of (p);
    if (form.activation == TileActivation::tanh)
        return form.ending == Ending::also ? f.template operator()<tanh_also>() : f.template operator()<tanh_store>();
    if (form.activation == TileActivation::none)
    {
        if (form.ending == Ending::residual)
            return f.template operator()<residual>();
        if (form.ending == Ending::accumulate)
            return f.template operator()<accumulate>();
        return f.template operator()<store>();
    }
    f.template operator()<kAnyForm>();
}

    #define NAM_KERNEL_SOURCE "nam/lane_product_kernel.inl"
    #include "nam/kernel_builds.inl"
#else
// Plain loops for compilers without vector types.
void run_plain (const LaneProduct& p)
{
    for (int o = 0; o < p.rows; ++o)
        for (std::ptrdiff_t t = 0; t < p.frames; ++t)
        {
            float sum = p.bias != nullptr ? p.bias[o] : 0.0f;
            for (int j = 0; j < p.num_terms; ++j)
            {
                const LaneTerm& term = p.terms[j];
                for (int d = 0; d < term.depth; ++d)
                    sum += term.weights[static_cast<std::ptrdiff_t> (d) * p.weight_rows + o] * term.x[d * term.x_stride + t];
            }
            sum = apply_fused (sum, p.activation, p.slope);
            if (p.residual != nullptr)
                sum += p.residual[o * p.residual_stride + t];
            if (p.also != nullptr)
                p.also[o * p.also_stride + t] += sum;
            float& out = p.out[o * p.out_stride + t];
            out = p.accumulate ? out + sum : sum;
        }
}
#endif
} // namespace

int lane_weight_rows (int rows, KernelSet kernels)
{
    const auto end_of_groups = [rows]<const auto& sizes>() { return weight_rows_for (sizes, rows); };
#if NAM_VECTOR_TYPES
    // The width of the build that run() will take for this set, which need not be the set's
    // own: a compiler without the wide builds runs the portable one for every set.
    return in_build (kernels, [rows, &end_of_groups] (auto build) {
        return with_row_groups<static_cast<int> (sizeof (typename decltype (build)::Widest) / sizeof (float))> (rows, end_of_groups);
    });
#else
    // The plain loops read any packing of at least `rows` rows: the portable build's 4 lanes.
    (void) kernels;
    return with_row_groups<4> (rows, end_of_groups);
#endif
}

void run (const LaneProduct& product, KernelSet kernels)
{
    if (product.rows <= 0 || product.frames <= 0)
        return;
#if NAM_VECTOR_TYPES
    in_build (kernels, [&product] (auto build) { run_lane_product (build, product); });
#else
    (void) kernels;
    run_plain (product);
#endif
}
} // namespace nam::kernels
