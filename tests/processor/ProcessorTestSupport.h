#pragma once

#include "VantorAudioProcessor.h"

#include <memory>

/** Read-only view of the processor's private bookkeeping for tests. */
struct VantorAudioProcessorProbe
{
    static int generation (const VantorAudioProcessor& p) { return p.generation.load(); }
    static juce::String requested (const VantorAudioProcessor& p, int slot)
    {
        const juce::ScopedLock lock (p.pathsLock);
        return p.requestedPaths[(size_t) slot];
    }
    static juce::String enginePath (const VantorAudioProcessor& p, int engine)
    {
        const juce::ScopedLock lock (p.pathsLock);
        return p.enginePaths[(size_t) engine];
    }
    static bool vtrEngine (const VantorAudioProcessor& p)
    {
        const juce::ScopedLock lock (p.pathsLock);
        return p.vtrEngine;
    }
    static ParameterRamps& ramps (VantorAudioProcessor& p) { return *p.ramps; }
};

/** Creates a processor as the given client shell would. */
inline std::unique_ptr<VantorAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto p = std::make_unique<VantorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

inline void setParameter (VantorAudioProcessor& p, const char* id, float realValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}

inline float rawValue (VantorAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
