// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a host sees the plug-in.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
const char* const expectedIds[] = { "input", "output", "gateThreshold", "gateEnabled", "eqEnabled", "bass", "middle",
                                    "treble", "presence", "highCut", "pedalTone", "pedalInput", "pedalOutput",
                                    "pedalMix", "pedalBypass", "ampBypass", "irEnabled", "irBlend", "tunerEnabled",
                                    "outputMode", "calibrateInput", "inputCalibration", "slim", "cabSplit",
                                    "engineMode", "vtrGain" };

/** The VST3 parameter ID a JUCE plug-in gives a string parameter ID (hash, top bit clear). */
juce::String vst3Id (const char* id)
{
    return juce::String ((juce::int64) (juce::uint32) (juce::String (id).hashCode() & 0x7fffffff));
}

class HostedPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        const juce::File bundle (VANTOR2_VST3_BUNDLE);
        ASSERT_TRUE (bundle.exists()) << bundle.getFullPathName();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1);
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static std::map<juce::String, juce::AudioProcessorParameter*> parametersById (juce::AudioPluginInstance& p)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byId;
        for (auto* param : p.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                byId[hosted->getParameterID()] = param;
        return byId;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};
} // namespace

TEST_F (HostedPlugin, IdentityAndParameters)
{
    EXPECT_EQ (description.name, "Vantor2");
    EXPECT_EQ (description.manufacturerName, "Maresk Audio");
    EXPECT_EQ (description.version, "2.1.0");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;

    auto instance = create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Vantor2");
    EXPECT_FALSE (instance->acceptsMidi());

    const auto byId = parametersById (*instance);
    for (const auto* id : expectedIds)
        EXPECT_EQ (byId.count (vst3Id (id)), 1u) << id;
    EXPECT_EQ (byId.at (vst3Id ("highCut"))->getName (100), "Tame");
    EXPECT_EQ (byId.at (vst3Id ("vtrGain"))->getName (100), "VTR Gain");
}

TEST_F (HostedPlugin, StateMovesBetweenInstances)
{
    auto first = create();
    ASSERT_NE (first, nullptr);
    auto byId = parametersById (*first);
    byId.at (vst3Id ("output"))->setValueNotifyingHost (0.25f);
    byId.at (vst3Id ("engineMode"))->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = create();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());

    const auto restored = parametersById (*second);
    for (const auto* id : expectedIds)
        EXPECT_FLOAT_EQ (restored.at (vst3Id (id))->getValue(), byId.at (vst3Id (id))->getValue()) << id;
    EXPECT_FLOAT_EQ (restored.at (vst3Id ("output"))->getValue(), 0.25f);

    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (again, state);
}

// A restored switch whose value equals the one the plug-in holds used to leave the host with
// its own unsnapped value (0.95 for an "on"), so a host checking a restore saw a value it never
// saved. Every parameter the host reads after a restore is the snapped one.
TEST_F (HostedPlugin, RestoredSwitchesAndChoicesShowTheirSnappedValues)
{
    struct Row
    {
        const char* id;
        float saved, heldBefore, expected; // normalised
    };
    const Row rows[] {
        { "gateEnabled", 0.756306f, 0.950902f, 1.0f }, // on, and on before the restore
        { "ampBypass", 0.2f, 0.4f, 0.0f },             // off, and off before
        { "tunerEnabled", 0.1f, 0.7f, 0.0f },          // off, on before
        { "outputMode", 0.4f, 0.6f, 0.5f },            // "Normalized" in both
        { "bass", 0.3333f, 0.3349f, 0.33f },           // 3.3 in both
    };

    auto first = create();
    ASSERT_NE (first, nullptr);
    auto byId = parametersById (*first);
    for (const auto& row : rows)
        byId.at (vst3Id (row.id))->setValueNotifyingHost (row.saved);
    juce::MemoryBlock state;
    first->getStateInformation (state);

    auto second = create();
    ASSERT_NE (second, nullptr);
    const auto restored = parametersById (*second);
    for (const auto& row : rows)
        restored.at (vst3Id (row.id))->setValueNotifyingHost (row.heldBefore);
    second->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    second->processBlock (buffer, midi); // the host hands its values to the plug-in here

    second->setStateInformation (state.getData(), (int) state.getSize());
    for (const auto& row : rows)
        EXPECT_NEAR (restored.at (vst3Id (row.id))->getValue(), row.expected, 1.0e-6f) << row.id;
    second->releaseResources();
}

namespace
{
/** The hosted plug-in's state with files named in the processor's own blob. JUCE's VST3 host
    keeps the component state as base64 in "IComponent"; the wrapper appends private data
    after the processor's binary XML, which is kept as it is. */
juce::MemoryBlock withFiles (const juce::MemoryBlock& hostState, const juce::String& amp, const juce::String& ir)
{
    auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = host->getChildByName ("IComponent");
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (component->getAllSubText());

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    const auto blobSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4);
    xml->setAttribute ("file0", amp);
    xml->setAttribute ("namAmp", amp);
    xml->setAttribute ("file2", ir);

    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    edited.append (static_cast<const char*> (blob.getData()) + blobSize, blob.getSize() - blobSize);
    component->deleteAllTextElements();
    component->addTextElement (edited.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*host, result);
    return result;
}

void setParam (juce::AudioPluginInstance& p, const char* id, float normalised)
{
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == vst3Id (id))
                param->setValueNotifyingHost (normalised);
}

/** Waits, pumping the message thread, until the plug-in's loader has installed a chain
    (its latency report is the visible sign when the model runs at another rate). */
void settle (juce::AudioPluginInstance& p, int block, int ms)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int elapsed = 0; elapsed < ms; elapsed += 5)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}
} // namespace

TEST_F (HostedPlugin, RendersARealCaptureAndResponse)
{
    const juce::File realdata (VANTOR2_REALDATA_DIR);
    const auto capture = realdata.getChildFile ("wavenet-12x6-0.5.4-loudness.nam");
    const auto response = realdata.getChildFile ("cabinet-stereo-44k1.wav");
    if (! capture.existsAsFile() || ! response.existsAsFile())
        GTEST_SKIP() << "real captures not found in " << realdata.getFullPathName();

    auto source = create();
    ASSERT_NE (source, nullptr);
    juce::MemoryBlock plain;
    source->getStateInformation (plain);
    const auto state = withFiles (plain, capture.getFullPathName(), response.getFullPathName());

    for (const double rate : { 44100.0, 48000.0 })
        for (const int block : { 64, 333, 1024 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block));
            auto p = create();
            ASSERT_NE (p, nullptr);
            p->setStateInformation (state.getData(), (int) state.getSize());
            p->setRateAndBufferSizeDetails (rate, block);
            p->prepareToPlay (rate, block);
            settle (*p, block, 400);

            // A few seconds of a plucked, decaying guitar-like tone.
            const int total = (int) rate * 3;
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            float peak = 0.0f;
            bool finite = true;
            for (int start = 0; start < total; start += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double t = (double) ((start + i) % (int) rate) / rate;
                    const float x = (float) (0.3 * std::exp (-3.0 * t) * (std::sin (2.0 * M_PI * 110.0 * t) + 0.5 * std::sin (2.0 * M_PI * 220.0 * t)));
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }
                p->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        finite = finite && std::isfinite (buffer.getSample (c, i));
                        peak = std::max (peak, std::abs (buffer.getSample (c, i)));
                    }
            }
            EXPECT_TRUE (finite);
            EXPECT_GT (peak, 1e-3f);

            // With the amplifier bypassed and the cabinet and gate off, the output is the input
            // delayed by the reported latency.
            setParam (*p, "ampBypass", 1.0f);
            setParam (*p, "irEnabled", 0.0f);
            setParam (*p, "gateEnabled", 0.0f);
            settle (*p, block, 100);
            const int latency = p->getLatencySamples();
            std::vector<float> out;
            for (int start = 0; start < 2 * block + latency + 64; start += block)
            {
                buffer.clear();
                if (start == 0)
                    buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
                p->processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
            const auto delay = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - out.begin();
            EXPECT_EQ (delay, latency);
            p->releaseResources();
        }
}

// JUCE's VST3 wrapper passes a NaN from the host through its clamp into the parameter: no
// parameter, at NaN or at an infinity, may make the plug-in hand back a non-finite sample.
TEST_F (HostedPlugin, NonFiniteParameterValuesNeverReachTheOutput)
{
    auto p = create();
    ASSERT_NE (p, nullptr);
    constexpr int block = 512;
    p->setRateAndBufferSizeDetails (48000.0, block);
    p->prepareToPlay (48000.0, block);
    settle (*p, block, 50);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto play = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.3f * std::sin (0.05f * (float) i));
        p->processBlock (buffer, midi);
        int nonFinite = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;
        return nonFinite;
    };

    for (auto* param : p->getParameters())
        for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            param->setValueNotifyingHost (value);
            EXPECT_EQ (play(), 0) << param->getName (100) << " = " << value;
            param->setValueNotifyingHost (param->getDefaultValue());
            play();
        }
    p->releaseResources();
}
