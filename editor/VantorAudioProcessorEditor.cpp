/*
 * The editor window holds one content panel drawn at design size. It limits resizing to a fixed
 * range and to the design's aspect ratio, and maps the panel onto the window through a
 * scale-and-centre transform instead of relaying it out.
 */
#include "VantorAudioProcessorEditor.h"

#include "EditorFactory.h"
#include "content/Content.h"

#include <algorithm>

namespace
{
constexpr int smallestWidth = 768, smallestHeight = 507;
constexpr int largestWidth = 1536, largestHeight = 1013;
constexpr int designWidth = vantor::ui::Content::designWidth;
constexpr int designHeight = vantor::ui::Content::designHeight;
} // namespace

VantorAudioProcessorEditor::VantorAudioProcessorEditor (VantorAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    content = std::make_unique<vantor::ui::Content> (p);
    addAndMakeVisible (*content);

    setResizable (true, true);
    setResizeLimits (smallestWidth, smallestHeight, largestWidth, largestHeight);
    // Fixing the ratio keeps the window at the design's proportions, so the centring offsets in
    // resized stay near zero.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    setSize (designWidth, designHeight);
}

VantorAudioProcessorEditor::~VantorAudioProcessorEditor() = default;

void VantorAudioProcessorEditor::resized()
{
    // resized can run before the panel exists; in that case there is nothing to place.
    if (content == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The smaller ratio makes the panel fit both ways. For 1536 x 1013 with a 1024 x 675 design,
    // the scale is min(1.5, 1.5007) = 1.5 and the offsets are 0 and 0.25.
    const auto scale = std::min (w * (1.0f / (float) designWidth), h / (float) designHeight);

    content->setTransform (juce::AffineTransform::scale (scale)
                               .translated ((w - (float) designWidth * scale) / 2.0f,
                                            (h - (float) designHeight * scale) / 2.0f));
}

juce::AudioProcessorEditor* createEditorFor (VantorAudioProcessor& processor)
{
    return new VantorAudioProcessorEditor (processor);
}
