#include "nam/model_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/json_read.h"
#include "nam/limits.h"

namespace nam
{
namespace
{
// Far above every limit, and twice it still fits: sums of two saturated values cannot wrap.
constexpr std::int64_t kSaturated = std::int64_t { 1 } << 61;

std::int64_t clamped (std::int64_t value) { return std::clamp<std::int64_t> (value, 0, kSaturated); }

std::string number (std::int64_t value) { return std::to_string (value); }

// One model of unknown size with as many outputs as any model may have.
ModelEstimate unknown_model()
{
    ModelEstimate unknown;
    unknown.out_channels = limits::kMaxModelChannels;
    return unknown;
}
} // namespace

//==============================================================================
std::int64_t saturating_sum (std::int64_t a, std::int64_t b) { return std::min (clamped (a) + clamped (b), kSaturated); }

std::int64_t saturating_product (std::int64_t a, std::int64_t b)
{
    a = clamped (a);
    b = clamped (b);
    if (a == 0 || b == 0)
        return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}

void ModelEstimate::Add (const ModelEstimate& other)
{
    models = saturating_sum (models, other.models);
    fixed_floats = saturating_sum (fixed_floats, other.fixed_floats);
    floats_per_frame = saturating_sum (floats_per_frame, other.floats_per_frame);
}

void ModelEstimate::AddFixed (std::int64_t floats) { fixed_floats = saturating_sum (fixed_floats, floats); }

void ModelEstimate::AddPerFrame (std::int64_t floats) { floats_per_frame = saturating_sum (floats_per_frame, floats); }

std::int64_t ModelEstimate::FloatsAt (std::int64_t frames) const
{
    return saturating_sum (fixed_floats, saturating_product (floats_per_frame, frames));
}

//==============================================================================
ModelEstimate estimate_model (const std::string& architecture, const nlohmann::json& config, double expected_sample_rate)
{
    throw_if_cancelled();
    const auto& registry = config_parser_registry();
    const auto it = registry.find (architecture);
    if (it == registry.end())
        throw std::runtime_error ("No config parser registered for architecture: " + short_text (architecture));
    ModelEstimate estimate = it->second.estimate ? it->second.estimate (config, expected_sample_rate) : unknown_model();
    // The document's own rate wins over what its parts settle on, as when it is built.
    if (expected_sample_rate != -1.0)
        estimate.sample_rate = expected_sample_rate;
    return estimate;
}

ModelEstimate estimate_or_unknown (const std::function<ModelEstimate()>& f)
{
    try
    {
        return f();
    }
    catch (const Cancelled&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (const std::exception&)
    {
        return unknown_model();
    }
}

ModelEstimate estimate_model_document (const nlohmann::json& document)
{
    return estimate_or_unknown ([&document] {
        // Weighed at the depth it will be built at, with the counter create_dsp keeps: a
        // document too deep to build is too deep to weigh.
        const NestingLevel level;
        if (! document.is_object())
            throw std::runtime_error ("model document is not an object");
        const auto architecture = member_or_null (document, "architecture").get<std::string>();
        return estimate_model (architecture, member_or_null (document, "config"), read_expected_sample_rate (document));
    });
}

std::int64_t largest_block_frames (double sample_rate)
{
    const double rate = std::isfinite (sample_rate) && sample_rate > 0.0 ? sample_rate : limits::kAssumedSampleRate;
    // Past a rate of about 10^14 Hz the block would leave the 64-bit range; such a model is
    // refused anyway, and the block is then merely huge.
    const double frames = std::ceil (limits::kMaxHostBlockFrames * rate / limits::kMinHostSampleRate);
    if (! (frames < 1e15))
        return std::int64_t { 1000000000000000 };
    return static_cast<std::int64_t> (frames) + limits::kHostBlockSpareFrames;
}

void check_model_estimate (const ModelEstimate& estimate)
{
    if (estimate.models > limits::kMaxModelsPerDocument)
        throw std::runtime_error ("Model document makes " + number (estimate.models) + " models, more than the limit of "
                                  + number (limits::kMaxModelsPerDocument));
    // A document of one model is weighed by that model itself, before it allocates, at the
    // block it is really given and in its own words; only a sum over models is beyond what
    // any one of them can see.
    if (estimate.models <= 1)
        return;
    const auto frames = largest_block_frames (estimate.sample_rate);
    const auto floats = estimate.FloatsAt (frames);
    if (floats > limits::kMaxModelFloats)
        throw std::runtime_error ("Model document needs " + number (floats) + " floats at blocks of " + number (frames)
                                  + " frames, more than the limit of " + number (limits::kMaxModelFloats));
}
} // namespace nam
