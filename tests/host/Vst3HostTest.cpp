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
