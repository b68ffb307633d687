/*
 * Opens the real editor on a VST3-wrapped processor and checks its window. It checks the 1024 x
 * 675 design size and resize limits from 0.75 to 1.5 times that at a locked aspect ratio. It also
 * checks that the Content panel keeps its logical bounds while a transform scales and centres it,
 * and that switching the engine changes the panel's accent and captions.
 */
#include "GuiTestSupport.h"

#include "content/Content.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"

#include <gtest/gtest.h>

using vantor::test::openEditor;

namespace
{
// findFirst searches the editor's component tree; each test asserts that the result is not null.
vantor::ui::Content* contentOf (juce::Component& editor)
{
    return vantor::test::findFirst<vantor::ui::Content> (editor);
}
} // namespace

TEST (EditorWindow, IsTheRealWindowWithItsSizeRules)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto editor = openEditor (*processor);
    ASSERT_NE (dynamic_cast<VantorAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1024);
    EXPECT_EQ (editor->getHeight(), 675);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are 0.75 and 1.5 times 1024 x 675, with the heights rounded up: 506.25 becomes
    // 507 and 1012.5 becomes 1013.
    EXPECT_EQ (constrainer->getMinimumWidth(), 768);
    EXPECT_EQ (constrainer->getMinimumHeight(), 507);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1536);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1013);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1024.0 / 675.0);

    auto* content = contentOf (*editor);
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 1024, 675));

    // A corner drag keeps the ratio and the limits.
    auto bounds = juce::Rectangle<int> (0, 0, 2000, 900);
    // The flags stretch only the bottom and right edges, as a bottom-right corner drag does,
    // starting from 2000 x 900, which is both too wide and off the ratio.
    constrainer->checkBounds (bounds, editor->getBounds(), editor->getParentMonitorArea(), false, false, true, true);
    EXPECT_LE (bounds.getWidth(), 1536);
    EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1024.0 / 675.0, 0.01);
}

TEST (EditorWindow, ScalesAndCentresThePanel)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto editor = openEditor (*processor);
    auto* content = contentOf (*editor);
    ASSERT_NE (content, nullptr);

    struct Row
    {
        int w, h;
        float scale, dx, dy;
    };
    // The scale is the smaller of w / 1024 and h / 675, and the slack is split evenly. For
    // example, 768 x 507 gives 0.75, leaving 507 - 506.25 = 0.75 and so dy 0.375; 1024 x 1000
    // gives 1.0 and dy (1000 - 675) / 2 = 162.5.
    const Row rows[] = {
        { 768, 507, 0.75f, 0.0f, 0.375f },
        { 1024, 675, 1.0f, 0.0f, 0.0f },
        { 1536, 1013, 1.5f, 0.0f, 0.25f },
        { 1536, 675, 1.0f, 256.0f, 0.0f }, // a host that ignores the ratio: bands left and right
        { 1024, 1000, 1.0f, 0.0f, 162.5f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        editor->setSize (row.w, row.h);
        const auto t = content->getTransform();
        EXPECT_FLOAT_EQ (t.mat00, row.scale);
        EXPECT_FLOAT_EQ (t.mat11, row.scale);
        EXPECT_FLOAT_EQ (t.mat01, 0.0f);
        EXPECT_FLOAT_EQ (t.mat10, 0.0f);
        EXPECT_FLOAT_EQ (t.mat02, row.dx);
        EXPECT_FLOAT_EQ (t.mat12, row.dy);
        // The panel keeps its 1024 x 675 bounds at every window size; only its transform changes.
        EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 1024, 675));
    }
}

TEST (EditorWindow, PanelFollowsTheEngine)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // engineMode is set to 0 before the editor opens, so the panel starts with the NAM accent.
    setParameter (*processor, "engineMode", 0.0f);
    auto editor = openEditor (*processor);
    auto* content = contentOf (*editor);
    ASSERT_NE (content, nullptr);
    auto* lookAndFeel = dynamic_cast<vantor::ui::VantorLookAndFeel*> (&content->getLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);
    EXPECT_EQ (lookAndFeel->getAccent(), vantor::ui::namAccentColour);
    const auto nam = vantor::test::snapshot (*content);

    processor->setEngineMode (true);
    // The accent change arrives asynchronously, so the test waits for it before taking the second
    // snapshot.
    ASSERT_TRUE (waitFor ([&] { return lookAndFeel->getAccent() == vantor::ui::vtrAccentColour; }));
    const auto vtr = vantor::test::snapshot (*content);

    // The first caption names the engine's first knob: only the captions and the accent-coloured
    // parts differ.
    int differing = 0;
    // The area scanned is the first caption's box, 65 x 20 at 150, 252.
    for (int y = 252; y < 272; ++y)
        for (int x = 150; x < 215; ++x)
            differing += nam.getPixelAt (x, y) != vtr.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);
}
