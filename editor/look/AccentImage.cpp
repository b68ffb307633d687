#include "look/AccentImage.h"
#include "look/Colours.h"

#include <BinaryData.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vantor::ui
{
namespace
{
constexpr const char* tintedNames[] = {
    "background_png", "blueKnob_png", "light_png", "info_png", "reset_png", "shop_png", "setting_png",
    "tuner_toggle_png", "SlideSwitchHandle_png", "about_png", "ampName_png", "pedalName_png", "IRName_png",
    "tunerFrames_png", "needle_png",
};

bool endsWith (const char* text, const char* suffix)
{
    const auto length = std::strlen (text);
    const auto suffixLength = std::strlen (suffix);
    return length >= suffixLength && std::strcmp (text + length - suffixLength, suffix) == 0;
}

// The hue window of the accent-coloured pixels, 150 to 225 degrees.
constexpr float lowestAccentHue = 0.41666666f;
constexpr float highestAccentHue = 0.625f;
} // namespace

bool isAccentTinted (const char* name)
{
    if (name == nullptr)
        return false;

    if (endsWith (name, "_clicked_png"))
        return true;

    for (const auto* tinted : tintedNames)
        if (std::strcmp (name, tinted) == 0)
            return true;

    return false;
}

AccentTint AccentTint::forPicture (const char* name, juce::Colour accent)
{
    AccentTint tint;
    tint.accentHue = accent.getHue();

    const bool background = name != nullptr && std::strcmp (name, "background_png") == 0;
    const bool ampName = name != nullptr && std::strcmp (name, "ampName_png") == 0;
    tint.minSaturation = background ? 0.15f : 0.06f;

    // The red parts of the amplifier's name plate and of the amplifier box on the background are
    // the VTR engine's colour: they turn to any other accent, and stay as drawn under VTR's own.
    if (accent != vtrAccentColour)
    {
        if (ampName)
            tint.redArea = { 0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() };
        else if (background)
            tint.redArea = juce::Rectangle<int>::leftTopRightBottom (368, 433, 651, 516);
    }

    return tint;
}

juce::Colour AccentTint::apply (juce::Colour pixel, int x, int y) const noexcept
{
    if (pixel.getAlpha() == 0)
        return pixel;

    float hue = 0.0f, saturation = 0.0f, brightness = 0.0f;
    pixel.getHSB (hue, saturation, brightness);

    if (saturation < minSaturation)
        return pixel;

    const bool accentColoured = hue >= lowestAccentHue && hue <= highestAccentHue;
    const bool red = saturation >= 0.15f && (hue < 0.1f || hue > 0.94f) && redArea.contains (x, y);

    if (! accentColoured && ! red)
        return pixel;

    return juce::Colour::fromHSV (accentHue, saturation, brightness, pixel.getFloatAlpha());
}

namespace
{
/* The re-tint of a pixel depends only on its stored value and on whether it lies in the tint's
   red area, and the pictures repeat few values (flat fills, knob frames drawn alike): each value
   is worked out once and looked up after that. Direct-mapped, so a value that collides is worked
   out again; an entry of stored value 0 stands for the transparent pixel that is never changed,
   so the zeroed table holds no wrong entry. */
class RetintMemo
{
public:
    juce::PixelARGB retinted (juce::PixelARGB stored, const AccentTint& tint, int x, int y, bool inRedArea)
    {
        const auto value = stored.getNativeARGB();
        auto& entry = entries[(size_t) (inRedArea ? 1 : 0)][(size_t) ((value * 2654435761u) >> (32 - tableBits))];
        if (entry.stored != value)
        {
            const auto before = juce::Colour (stored.getUnpremultiplied());
            const auto after = tint.apply (before, x, y);
            entry.stored = value;
            entry.result = after != before ? after.getPixelARGB() : stored;
        }
        return entry.result;
    }

private:
    static constexpr int tableBits = 14;
    struct Entry
    {
        juce::uint32 stored = 0;
        juce::PixelARGB result { 0, 0, 0, 0 };
    };
    std::vector<Entry> entries[2] { std::vector<Entry> (1u << tableBits), std::vector<Entry> (1u << tableBits) };
};
} // namespace

juce::Image retintImage (const juce::Image& source, const AccentTint& tint)
{
    auto copy = source.createCopy();
    if (! copy.isValid())
        return copy;

    const juce::Image::BitmapData pixels (copy, juce::Image::BitmapData::readWrite);
    if (pixels.pixelFormat != juce::Image::ARGB)
    {
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
            {
                // Kept pixels are not written back: unpremultiplying and premultiplying again would
                // move the channels of translucent pixels by a step.
                const auto before = pixels.getPixelColour (x, y);
                if (const auto after = tint.apply (before, x, y); after != before)
                    pixels.setPixelColour (x, y, after);
            }
        return copy;
    }

    RetintMemo memo;
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* line = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width; ++x)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (line + (size_t) x * (size_t) pixels.pixelStride);
            if (pixel->getAlpha() == 0)
                continue;
            // As above, a kept pixel keeps its stored value exactly.
            pixel->set (memo.retinted (*pixel, tint, x, y, tint.redArea.contains (x, y)));
        }
    }

    return copy;
}

juce::int64 accentCacheKey (const char* name, juce::Colour accent)
{
    return (juce::String (name) + "_engine_accent_" + juce::String (accent.getARGB())).hashCode64();
}

juce::Image loadAccentImage (const char* name, juce::Colour accent)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    if (data == nullptr)
        return {};

    // Decoded once per resource and shared by every user: never written to.
    auto image = juce::ImageCache::getFromMemory (data, size);
    if (! isAccentTinted (name) || ! image.isValid())
        return image;

    const auto key = accentCacheKey (name, accent);
    if (auto cached = juce::ImageCache::getFromHashCode (key); cached.isValid())
        return cached;

    auto tinted = retintImage (image, AccentTint::forPicture (name, accent));
    juce::ImageCache::addImageToCache (tinted, key);
    return tinted;
}
} // namespace vantor::ui
