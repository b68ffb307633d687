// The main panel: every control bound to its parameter both ways, the knobs' value texts and
// defaults, the computed places of knobs and switches, the panels' toggling, the engine buttons
// and the shop icon. No audio device and no prepared chain: the processor is only read and set.

#include "GuiTestSupport.h"

#include "BuildSettings.h"
#include "content/Content.h"
#include "panels/AboutPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/VtrCreatorPanel.h"
#include "widgets/ImageSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vantor::test;
using Content = vantor::ui::Content;

namespace
{
/** The editor of a fresh processor, opened as a host does. The blend and model-size knobs are
    only usable with both responses loaded and a slimmable model: the processor says so here, as
    a prepared one would, so that every knob takes clicks. */
struct MainPanel
{
    std::unique_ptr<VantorAudioProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EditorPtr editor;
    Content* content = nullptr;

    MainPanel()
    {
        processor->loadedIrMask = 3;
        processor->modelIsSlimmable = true;
        editor = openEditor (*processor);
        content = findFirst<Content> (*editor);
    }

    juce::Slider& knob (const char* id) { return *findByParameterId<juce::Slider> (*content, id); }
    juce::Button& button (const juce::String& text) { return *findButtonByText (*content, text); }
    template <typename T>
    T& named (const juce::String& name) { return *findByName<T> (*content, name); }
};

/** Counts the change gestures of one parameter that reach the processor's listeners. */
struct GestureCounter : juce::AudioProcessorListener
{
    GestureCounter (juce::AudioProcessor& p, int index) : processor (p), parameterIndex (index) { processor.addListener (this); }
    ~GestureCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == parameterIndex ? 1 : 0; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == parameterIndex ? 1 : 0; }

    juce::AudioProcessor& processor;
    const int parameterIndex;
    int begins = 0, ends = 0;
};

/** Sets a parameter's real value as a host does, in one gesture. */
void setAsHost (VantorAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

/** A synthetic mouse event on a component: the way a click with a modifier reaches it where the
    window manager would keep it (many Linux ones take Alt+click for moving windows). */
juce::MouseEvent mouseEvent (juce::Component& c, juce::ModifierKeys mods, int clicks)
{
    const auto at = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &c, &c, now, at, now, clicks, false };
}

/** Visible, and so are all its parents up to the panel (the editor is not on the desktop). */
bool visibleInPanel (juce::Component& c)
{
    for (auto* at = &c; at != nullptr && dynamic_cast<Content*> (at) == nullptr; at = at->getParentComponent())
        if (! at->isVisible())
            return false;
    return true;
}

juce::Label* valueBox (juce::Slider& slider)
{
    return findFirst<juce::Label> (slider);
}
} // namespace

//==============================================================================
TEST (MainPanel, EveryControlFollowsItsParameterAndMovesItInOneGesture)
{
    enum class Kind
    {
        knob,         // found by its parameterId
        slider,       // found by its component name
        imageSwitch,  // found by its component name
        textToggle,   // found by its text
        cabSwitch,    // the one CabRoutingSwitch
        menu,         // the one ComboBox
        engineButton, // found by its text; click to parameter only (the refresh shows the engine)
    };
    struct Row
    {
        const char* id;
        Kind kind;
        const char* name;
        float viaHost, viaControl; // real values; for switches 0 or 1, for the menu the raw index
    };
    const Row rows[] = {
        { "input", Kind::knob, "", 6.5f, -3.2f },
        { "input", Kind::slider, "Amp input gain", -12.0f, 4.4f },
        { "vtrGain", Kind::knob, "", 2.5f, 7.25f },
        { "gateThreshold", Kind::knob, "", -40.0f, -55.5f },
        { "bass", Kind::knob, "", 2.0f, 8.1f },
        { "middle", Kind::knob, "", 7.5f, 1.0f },
        { "treble", Kind::knob, "", 3.0f, 9.9f },
        { "highCut", Kind::knob, "", 4.0f, 0.7f },
        { "presence", Kind::knob, "", 8.0f, 2.2f },
        { "output", Kind::knob, "", -6.0f, 11.5f },
        { "pedalInput", Kind::knob, "", 5.0f, -19.9f },
        { "pedalTone", Kind::knob, "", 2.5f, 9.0f },
        { "pedalOutput", Kind::knob, "", -3.0f, 23.9f },
        { "pedalMix", Kind::knob, "", 0.25f, 0.35f },
        { "irBlend", Kind::knob, "", 0.8f, 0.125f },
        { "inputCalibration", Kind::knob, "", 18.0f, -60.0f },
        { "slim", Kind::knob, "", 0.5f, 0.0f },
        { "gateEnabled", Kind::imageSwitch, "Noise gate", 0.0f, 1.0f },
        { "irEnabled", Kind::imageSwitch, "Cabinet impulse responses", 0.0f, 1.0f },
        { "pedalBypass", Kind::imageSwitch, "Pedal bypass", 1.0f, 0.0f },
        { "ampBypass", Kind::imageSwitch, "Amp bypass", 1.0f, 0.0f },
        { "ampBypass", Kind::imageSwitch, "Amp bypass lamp", 1.0f, 0.0f },
        { "tunerEnabled", Kind::imageSwitch, "TUNER", 1.0f, 0.0f },
        { "eqEnabled", Kind::textToggle, "EQ", 0.0f, 1.0f },
        { "cabSplit", Kind::cabSwitch, "", 1.0f, 0.0f },
        { "outputMode", Kind::menu, "", 1.0f, 2.0f },
        { "outputMode", Kind::menu, "", 2.0f, 0.0f },
        { "outputMode", Kind::menu, "", 2.0f, 1.0f },
        { "engineMode", Kind::engineButton, "VTR", 0.0f, 1.0f },
        { "engineMode", Kind::engineButton, "NAM", 1.0f, 0.0f },
    };

    MainPanel panel;
    auto& p = *panel.processor;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + row.name);

        juce::Component* control = nullptr;
        switch (row.kind)
        {
            case Kind::knob: control = findByParameterId<juce::Slider> (*panel.content, row.id); break;
            case Kind::slider: control = findByName<juce::Slider> (*panel.content, row.name); break;
            case Kind::imageSwitch: control = findByName<juce::Button> (*panel.content, row.name); break;
            case Kind::textToggle:
            case Kind::engineButton: control = findButtonByText (*panel.content, row.name); break;
            case Kind::cabSwitch: control = findFirst<vantor::ui::CabRoutingSwitch> (*panel.content); break;
            case Kind::menu: control = findFirst<juce::ComboBox> (*panel.content); break;
        }
        ASSERT_NE (control, nullptr);

        // The host moves the parameter: the control shows it.
        const auto shown = [control]
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (control))
                return slider->getValue();
            if (auto* button = dynamic_cast<juce::Button*> (control))
                return button->getToggleState() ? 1.0 : 0.0;
            return (double) dynamic_cast<juce::ComboBox*> (control)->getSelectedId() - 1.0;
        };
        setAsHost (p, row.id, row.viaHost);
        if (row.kind != Kind::engineButton)
        {
            EXPECT_TRUE (waitFor ([&] { return std::abs (shown() - row.viaHost) < 1e-4; }, 1000)) << "shown " << shown();
        }

        // The user moves the control: the parameter follows, in one gesture.
        GestureCounter gestures (p, p.parameters.getParameter (row.id)->getParameterIndex());
        if (auto* slider = dynamic_cast<juce::Slider*> (control))
        {
            // As a drag or a typed value does: the gesture spans the drag.
            const juce::Slider::ScopedDragNotification drag (*slider);
            slider->setValue (row.viaControl, juce::sendNotificationSync);
        }
        else if (auto* button = dynamic_cast<juce::Button*> (control))
        {
            ASSERT_TRUE (click (*button));
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (control))
        {
            box->setSelectedId ((int) row.viaControl + 1);
        }

        EXPECT_TRUE (waitFor ([&] { return std::abs (rawValue (p, row.id) - row.viaControl) < 1e-4f; }, 1000))
            << "raw value " << rawValue (p, row.id);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }

    // Every parameter but the unused calibration switch has a row, so a control.
    for (const auto& parameter : parameterTable)
    {
        const bool hasRow = std::any_of (std::begin (rows), std::end (rows),
                                         [&] (const Row& row) { return juce::String (row.id) == parameter.id; });
        EXPECT_EQ (hasRow, juce::String (parameter.id) != "calibrateInput") << parameter.id;
    }
}

TEST (MainPanel, EngineButtonsSetTheEngineInOneGestureAndDoNotToggle)
{
    MainPanel panel;
    auto& p = *panel.processor;
    auto& vtr = panel.button ("VTR");
    auto& nam = panel.button ("NAM");
    const int engine = p.parameters.getParameter ("engineMode")->getParameterIndex();

    struct Row
    {
        juce::Button* button;
        float engineAfter;
    };
    // Each button twice in a row: a second click keeps its engine.
    const Row rows[] = { { &vtr, 1.0f }, { &vtr, 1.0f }, { &nam, 0.0f }, { &nam, 0.0f }, { &vtr, 1.0f } };

    // What the buttons show when a click reaches them: a toggling button has flipped itself by
    // then, and the click handler's refresh would hide that again.
    struct ClickWatcher : juce::Button::Listener
    {
        std::vector<bool> seen;
        void buttonClicked (juce::Button* b) override { seen.push_back (b->getToggleState()); }
    } watcher;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.button->getButtonText());
        const bool before = row.button->getToggleState();
        GestureCounter gestures (p, engine);
        row.button->addListener (&watcher);
        ASSERT_TRUE (click (*row.button));
        row.button->removeListener (&watcher);
        EXPECT_EQ (rawValue (p, "engineMode"), row.engineAfter);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);

        // A click never flips the button itself; the refresh then shows which engine is in force.
        ASSERT_EQ (watcher.seen.size(), 1u);
        EXPECT_EQ (watcher.seen[0], before);
        watcher.seen.clear();
        EXPECT_EQ (vtr.getToggleState(), row.engineAfter > 0.5f);
        EXPECT_EQ (nam.getToggleState(), row.engineAfter < 0.5f);
    }
}

//==============================================================================
TEST (MainPanel, KnobsShowAndReadTheirOwnValueTexts)
{
    struct Row
    {
        const char* id;
        const char* typed;   // typed into the value box; null: only the text of `value` is asked
        double value;        // the value typed text gives, or whose text is asked
        const char* shown;
    };
    const Row rows[] = {
        { "pedalMix", "35%", 0.35, "35%" },
        { "pedalMix", "  12.6 % ", 0.126, "13%" },
        { "highCut", "7", 0.7, "7%" },
        { "highCut", "55%", 5.5, "55%" },
        { "gateThreshold", "-40 dB", -40.0, "-40.0 dB" },
        { "pedalInput", "+3.5dB", 3.5, "3.5 dB" },
        { "bass", "6,5", 6.0, "6.0" }, // the leading number ends at the comma
        { "irBlend", "0.8", 0.8, "0.80" },
        { "inputCalibration", "-6.5 dBu", -6.5, "-6.5 dBu" },
        { "slim", "40", 0.4, "40%" },
        { "output", nullptr, -0.01, "0.0 dB" }, // never a minus sign on zero
        { "output", nullptr, -0.06, "-0.1 dB" },
        { "irBlend", nullptr, -0.004, "0.00" },
        { "slim", nullptr, 1.0, "100%" },
        { "input", nullptr, 12.0, "12.0 dB" },
        { "vtrGain", nullptr, 7.26, "7.3" },
    };

    MainPanel panel;
    // A disabled knob's value cannot be typed: the calibration knob is enabled in Calibrated mode only.
    setParameter (*panel.processor, "outputMode", 2.0f);
    panel.content->refresh();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + (row.typed != nullptr ? row.typed : ""));
        auto& knob = panel.knob (row.id);
        if (row.typed == nullptr)
        {
            EXPECT_EQ (knob.getTextFromValue (row.value), row.shown);
            continue;
        }

        auto* box = valueBox (knob);
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->isEditableOnSingleClick());
        box->setText (row.typed, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (*panel.processor, row.id), row.value, 1e-4);
        EXPECT_EQ (box->getText(), row.shown);
    }
}

TEST (MainPanel, DoubleClickAndAltClickReturnTheDefault)
{
    struct Row
    {
        const char* id;   // a knob's parameter
        const char* name; // or a slider's name
        double moved, reset;
    };
    const Row rows[] = {
        { "gateThreshold", "", -20.0, -70.0 },
        { "irBlend", "", 0.9, 0.5 },
        { "slim", "", 0.3, 1.0 },
        { "highCut", "", 6.0, 0.0 },
        { "input", "Amp input gain", 9.0, 0.0 },
    };

    MainPanel panel;
    for (const auto& row : rows)
    {
        for (const bool alt : { false, true })
        {
            SCOPED_TRACE (juce::String (row.id) + (alt ? " Alt+click" : " double-click"));
            auto& slider = row.name[0] != 0 ? panel.named<juce::Slider> (row.name) : panel.knob (row.id);
            ASSERT_TRUE (slider.isEnabled());
            slider.setValue (row.moved, juce::sendNotificationSync);
            ASSERT_NEAR (rawValue (*panel.processor, row.id), row.moved, 1e-4);

            GestureCounter gestures (*panel.processor, panel.processor->parameters.getParameter (row.id)->getParameterIndex());
            if (alt)
            {
                slider.mouseDown (mouseEvent (slider, juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier, 1));
                slider.mouseUp (mouseEvent (slider, juce::ModifierKeys::altModifier, 1));
            }
            else
            {
                slider.mouseDoubleClick (mouseEvent (slider, juce::ModifierKeys::leftButtonModifier, 2));
            }
            EXPECT_NEAR (rawValue (*panel.processor, row.id), row.reset, 1e-4);
            EXPECT_EQ (gestures.begins, 1);
            EXPECT_EQ (gestures.ends, 1);
        }
    }
}

//==============================================================================
TEST (MainPanel, KnobsSitWhereTheirRectanglesAndTextBoxesPutThemWithTheirCaptionSize)
{
    struct Row
    {
        const char* id;
        juce::Rectangle<int> knob, textBox, slider; // in the knob's parent
        float captionSize;                          // height of the value text
    };
    const Row rows[] = {
        { "input", { 150, 263, 65, 65 }, { 150, 327, 65, 18 }, { 150, 263, 65, 82 }, 15 },
        { "vtrGain", { 150, 263, 65, 65 }, { 150, 327, 65, 18 }, { 150, 263, 65, 82 }, 15 },
        { "gateThreshold", { 222, 263, 65, 65 }, { 222, 327, 65, 18 }, { 222, 263, 65, 82 }, 14 },
        { "bass", { 330, 263, 65, 65 }, { 330, 327, 65, 18 }, { 330, 263, 65, 82 }, 14 },
        { "middle", { 396, 263, 65, 65 }, { 396, 327, 65, 18 }, { 396, 263, 65, 82 }, 14 },
        { "treble", { 466, 263, 65, 65 }, { 466, 327, 65, 18 }, { 466, 263, 65, 82 }, 14 },
        { "highCut", { 532, 263, 65, 65 }, { 530, 327, 65, 18 }, { 530, 263, 67, 82 }, 15 },
        { "presence", { 600, 263, 65, 65 }, { 598, 327, 65, 18 }, { 598, 263, 67, 82 }, 15 },
        { "output", { 670, 263, 65, 65 }, { 670, 327, 65, 18 }, { 670, 263, 65, 82 }, 14 },
        { "pedalInput", { 42, 436, 60, 60 }, { 50, 423, 49, 18 }, { 42, 423, 60, 73 }, 15 },
        { "pedalTone", { 92, 436, 60, 60 }, { 100, 423, 49, 18 }, { 92, 423, 60, 73 }, 15 },
        { "pedalOutput", { 144, 436, 60, 60 }, { 152, 423, 49, 18 }, { 144, 423, 60, 73 }, 15 },
        { "pedalMix", { 196, 436, 60, 60 }, { 204, 423, 49, 18 }, { 196, 423, 60, 73 }, 15 },
        { "irBlend", { 900, 442, 70, 70 }, { 905, 432, 60, 19 }, { 900, 432, 70, 80 }, 15 },
        { "inputCalibration", { 76, 115, 65, 65 }, { 65, 187, 87, 18 }, { 65, 115, 87, 90 }, 12 },
        { "slim", { 272, 115, 65, 65 }, { 261, 187, 87, 18 }, { 261, 115, 87, 90 }, 12 },
    };

    MainPanel panel;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto* knob = findByParameterId<vantor::ui::BitmapKnobSlider> (*panel.content, row.id);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getBounds(), row.slider);
        EXPECT_EQ (knob->getKnobBounds() + knob->getPosition(), row.knob);
        EXPECT_EQ (knob->getTextBoxBounds() + knob->getPosition(), row.textBox);
        auto* box = valueBox (*knob);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getBounds() + knob->getPosition(), row.textBox);
        EXPECT_EQ ((float) box->getProperties()[vantor::ui::vantorCaptionFontSize], row.captionSize);
    }
}

TEST (MainPanel, SwitchesGrowUntilOneFrameOfTheirStripFits)
{
    struct Row
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    const Row rows[] = {
        { "Noise gate", { 280, 280, 32, 32 } },
        { "Cabinet impulse responses", { 786, 450, 50, 50 } },
        { "Pedal bypass", { 124, 621, 50, 52 } },
        { "Amp bypass", { 820, 308, 32, 32 } },
        { "Amp bypass lamp", { 795, 242, 84, 86 } },
        { "TUNER", { 480, 19, 48, 27 } },
    };

    MainPanel panel;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto* s = findByName<vantor::ui::ImageSwitch> (*panel.content, row.name);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->getBounds(), row.bounds);
    }
}

TEST (MainPanel, AmpLampAndPedalLampAreLitWhileTheirStageIsInTheSignalPath)
{
    // Each lamp's centre on the panel: its frame is centred in the switch's bounds above.
    struct Lamp
    {
        const char* parameter;
        juce::Rectangle<int> centre; // a few pixels inside the lamp's disc
    };
    const Lamp lamps[] = { { "ampBypass", { 835, 289, 5, 5 } }, { "pedalBypass", { 147, 629, 5, 5 } } };

    const auto meanBrightness = [] (const juce::Image& image, juce::Rectangle<int> area) {
        float sum = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float) (area.getWidth() * area.getHeight());
    };

    for (const bool vtr : { false, true })
    {
        MainPanel panel;
        panel.processor->setEngineMode (vtr);
        panel.content->refresh();
        for (const auto& lamp : lamps)
            for (const bool bypassed : { false, true })
            {
                SCOPED_TRACE (juce::String (vtr ? "VTR " : "NAM ") + lamp.parameter + (bypassed ? " on" : " off"));
                setAsHost (*panel.processor, lamp.parameter, bypassed ? 1.0f : 0.0f);
                const float brightness = meanBrightness (snapshot (*panel.content), lamp.centre);
                if (bypassed)
                    EXPECT_LT (brightness, 0.4f) << "a bypassed stage's lamp is dark";
                else
                    EXPECT_GT (brightness, 0.7f) << "a playing stage's lamp is lit";
            }
    }
}

//==============================================================================
TEST (MainPanel, AtMostOnePanelShowsAndTheIconsSayWhich)
{
    struct Expected
    {
        bool creator, settings, about, settingsIcon, infoIcon;
    };
    struct Row
    {
        std::vector<const char*> clicks; // "SETTINGS", "INFO", "Create Vtr Capture", "CLOSE", "Close about"
        Expected after;
    };
    const Row rows[] = {
        { {}, { false, false, false, false, false } },
        { { "SETTINGS" }, { false, true, false, true, false } },
        { { "SETTINGS", "SETTINGS" }, { false, false, false, false, false } },
        { { "SETTINGS", "INFO" }, { false, false, true, false, true } },
        { { "INFO", "SETTINGS" }, { false, true, false, true, false } },
        { { "INFO", "INFO" }, { false, false, false, false, false } },
        { { "Create Vtr Capture" }, { true, false, false, false, false } },
        { { "SETTINGS", "Create Vtr Capture" }, { true, false, false, false, false } },
        { { "INFO", "Create Vtr Capture" }, { true, false, false, false, false } },
        { { "Create Vtr Capture", "SETTINGS" }, { false, true, false, true, false } },
        { { "Create Vtr Capture", "INFO" }, { false, false, true, false, true } },
        { { "SETTINGS", "CLOSE" }, { false, false, false, false, false } },
        { { "INFO", "Close about" }, { false, false, false, false, false } },
    };

    for (const auto& row : rows)
    {
        juce::String trace;
        for (const auto* c : row.clicks)
            trace << c << ", ";
        SCOPED_TRACE (trace);

        MainPanel panel;
        for (const auto* c : row.clicks)
        {
            // The visible button of that text or name: the creator has a "CLOSE" button too.
            auto* button = findComponent<juce::Button> (*panel.content, [&] (juce::Button& b) {
                return (b.getButtonText() == c || b.getName() == c) && visibleInPanel (b);
            });
            ASSERT_NE (button, nullptr) << c;
            ASSERT_TRUE (click (*button)) << c;
        }

        EXPECT_EQ (findFirst<vantor::ui::VtrCreatorPanel> (*panel.content)->isVisible(), row.after.creator);
        EXPECT_EQ (findFirst<vantor::ui::SettingsPanel> (*panel.content)->isVisible(), row.after.settings);
        EXPECT_EQ (findFirst<vantor::ui::AboutPanel> (*panel.content)->isVisible(), row.after.about);
        EXPECT_EQ (panel.button ("SETTINGS").getToggleState(), row.after.settingsIcon);
        EXPECT_EQ (panel.button ("INFO").getToggleState(), row.after.infoIcon);
    }
}

TEST (MainPanel, ShopIconOpensTheShopAddressAndIsDisabledWithoutOne)
{
    MainPanel panel;
    std::vector<juce::URL> launched;
    panel.content->launchShop = [&] (const juce::URL& url) { launched.push_back (url); };
    auto& shop = panel.button ("SHOP");

    const auto address = vantor::ui::shopAddress();
    EXPECT_EQ (shop.isEnabled(), address.isNotEmpty());
    if (address.isEmpty())
    {
        shop.triggerClick(); // a disabled button ignores it
        waitFor ([] { return false; }, 100);
        EXPECT_TRUE (launched.empty());
        return;
    }

    ASSERT_TRUE (click (shop));
    ASSERT_EQ (launched.size(), 1u);
    EXPECT_EQ (launched[0].toString (true), address);
}
