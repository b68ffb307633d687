// The last guard on what reaches the host: beyond +-1000 (+60 dBFS) a sample is limited to it.
// It is there for what no bound where a file is read can foresee, and must never touch a real
// signal.

#include "ChainTestSupport.h"
#include "FileLimits.h"
#include "VtrBundle.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace vantor::test::chain;

namespace
{
constexpr double rate = 48000.0;

/** A quarter of a second of plucked low E strings with their harmonics, peaking at full
    scale: the loudest a guitar reaches a host's input. */
std::vector<float> fullScalePlucks()
{
    const int frames = (int) rate / 4;
    std::vector<float> x ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = std::fmod (i / rate, 0.125);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * 82.41 * h * t) / h;
        x[(size_t) i] = (float) (v * std::exp (-t / 0.08));
    }
    const float peak = std::abs (x[(size_t) peakIndex (x)]);
    for (auto& v : x)
        v /= peak;
    return x;
}

/** Largest magnitude of a stereo render of `input`. */
float peakOf (Rig& rig, const std::vector<float>& input)
{
    juce::AudioBuffer<float> buffer (2, (int) input.size());
    for (int c = 0; c < 2; ++c)
        std::copy (input.begin(), input.end(), buffer.getWritePointer (c));
    rig.run (buffer);
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            EXPECT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
    return peak;
}

using Settings = std::map<int, float>;

/** Every knob at the end that makes the output louder: gains at their top, the tone stack at
    its boosts with the high cut off, the gate open. */
const Settings loudestKnobs { { pInput, 24.0f },      { pOutput, 12.0f },  { pPedalInput, 20.0f }, { pPedalOutput, 24.0f },
                         { pPedalMix, 1.0f },    { pGateEnabled, 0.0f }, { pBass, 10.0f },     { pMiddle, 10.0f },
                         { pTreble, 10.0f },     { pPresence, 10.0f }, { pHighCut, 0.0f },     { pPedalTone, 10.0f },
                         { pAmpBypass, 0.0f },   { pPedalBypass, 0.0f } };

/** The other end of every knob. */
const Settings quietestKnobs { { pInput, -24.0f },    { pOutput, -40.0f }, { pPedalInput, -20.0f }, { pPedalOutput, -24.0f },
                          { pPedalMix, 0.0f },   { pBass, 0.0f },     { pMiddle, 0.0f },        { pTreble, 0.0f },
                          { pPresence, 0.0f },   { pHighCut, 10.0f }, { pPedalTone, 0.0f },      { pAmpBypass, 0.0f },
                          { pPedalBypass, 0.0f } };

Settings with (Settings settings, const Settings& more)
{
    for (const auto& [parameter, value] : more)
        settings[parameter] = value;
    return settings;
}
} // namespace

// A model that loads (a gain of 999 stays within every limit for a full-scale signal) driven
// 24 dB beyond full scale and 12 dB up again at the output reached +84 dBFS at the host.
TEST (OutputGuard, LimitsWhatNoFileBoundForesees)
{
    const nlohmann::json gain = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", rate },
                                  { "config", { { "receptive_field", 1 }, { "bias", false } } }, { "weights", { 999.0 } } };
    Scratch scratch;
    Rig rig;
    rig.set (pInput, 24.0f);
    rig.set (pOutput, 12.0f);
    rig.build (rate, files (scratch.writeJson ("gain.nam", gain).getFullPathName()), 2);
    ASSERT_NE (rig.chain->channels[0].amp, nullptr);

    const auto out = rig.runSignal (sine (220.0, rate, 4800, 0.5f));
    const float peak = std::abs (out[(size_t) peakIndex (out)]);
    EXPECT_EQ (peak, vantor::limits::maxOutputSample);
    EXPECT_GT (std::count_if (out.begin(), out.end(), [] (float v) { return std::abs (v) == vantor::limits::maxOutputSample; }), 100);
}

// In "Calibrated" mode the calibration's own gain raises the guard: each decibel below the
// default calibration, a decibel for each model that states an output level (here one). What a
// file asks for does not: a model stating an output
// level of +60 dBu asks for 48 dB more at the default calibration, and stays limited to +60 dBFS.
TEST (OutputGuard, RisesWithTheCalibrationsGainOnly)
{
    const nlohmann::json gain = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", rate },
                                  { "config", { { "receptive_field", 1 }, { "bias", false } } }, { "weights", { 999.0 } },
                                  { "metadata", { { "input_level_dbu", 12.0 }, { "output_level_dbu", 60.0 } } } };
    Scratch scratch;
    const auto model = scratch.writeJson ("gain.nam", gain).getFullPathName();
    const float defaultCalibration = parameterTable[pInputCalibration].defaultValue;
    // The model plays +48 dB (its levels) above a gain of 999 (+60 dB) whatever the calibration:
    // beyond every limit but the one 72 dB up.
    for (const float calibration : { defaultCalibration, 30.0f, -20.0f, -60.0f })
    {
        SCOPED_TRACE (calibration);
        Rig rig;
        rig.set (pOutputMode, 2.0f);
        rig.set (pInputCalibration, calibration);
        rig.build (rate, files (model), 2);
        const auto out = rig.runSignal (sine (220.0, rate, 4800, 0.5f));
        const float limit = vantor::limits::maxOutputSample * std::pow (10.0f, std::max (0.0f, defaultCalibration - calibration) / 20.0f);
        const float peak = std::abs (out[(size_t) peakIndex (out)]);
        if (calibration > -60.0f)
        {
            EXPECT_NEAR (peak, limit, limit * 1e-5f);
        }
        else
        {
            EXPECT_GT (peak, 1e5f);
            EXPECT_LT (peak, limit);
        }
    }
}

// The real captures and responses, with every knob at its extremes in every output mode and at
// both ends of the interface calibration, in both engines, never reach the guard. The guard
// changes only samples beyond it, and makes them exactly +-1000: so when every sample that
// reaches the host is below 1000 in magnitude, none was changed, and the output is the one the
// chain gives without the guard, to the bit. The renders follow one another on one chain, so
// each also carries the tails of the louder one before it.
TEST (OutputGuard, RealFilesAtEveryKnobExtremeStayBelowIt)
{
    const juce::File folder (VANTOR2_REALDATA_DIR);
    if (! folder.isDirectory())
        GTEST_SKIP() << "real-data folder absent: " << VANTOR2_REALDATA_DIR;
    const auto real = [&] (const char* name) { return folder.getChildFile (name); };
    const auto highGain = real ("wavenet-16x8-0.5.0.nam"), clean = real ("wavenet-12x6-0.5.4-loudness.nam");
    const auto cabinet = real ("cabinet-stereo-44k1.wav").getFullPathName(), room = real ("room-stereo-48k-24bit.wav").getFullPathName();

    Scratch scratch;
    const auto bundle = scratch.file ("real.vtr");
    writeVtrFile (bundle, "Real", { clean, clean });

    const auto input = fullScalePlucks();
    float loudest = 0.0f;
    // The peak of a render with these settings, which must stay below the guard's limit there.
    const auto check = [&] (const char* what, Rig& rig, const Settings& settings, float limit = vantor::limits::maxOutputSample)
    {
        for (const auto& [parameter, value] : settings)
            rig.set (parameter, value);
        const float peak = peakOf (rig, input);
        if (limit == vantor::limits::maxOutputSample)
            loudest = std::max (loudest, peak);
        EXPECT_LT (peak, limit) << what;
        return peak;
    };

    // The NAM engine: each capture as the pedal and as the amplifier, with both responses split
    // (left hears only A, right only B: the two ends of the blend) and without them. The
    // captures name no calibration levels, so "Calibrated" plays them as "Raw" does, at either
    // end of the calibration.
    const Settings modes[] = { { { pOutputMode, 0.0f } }, { { pOutputMode, 1.0f } }, { { pOutputMode, 2.0f }, { pInputCalibration, -60.0f } },
                               { { pOutputMode, 2.0f }, { pInputCalibration, 60.0f } } };
    const Settings ends[] = { loudestKnobs, with (loudestKnobs, { { pAmpBypass, 1.0f } }), with (loudestKnobs, { { pPedalBypass, 1.0f } }),
                              quietestKnobs };
    for (const auto& [pedal, amp] : { std::pair { highGain, clean }, std::pair { clean, highGain } })
    {
        Rig rig;
        rig.build (rate, files (amp.getFullPathName(), pedal.getFullPathName(), cabinet, room), 2);
        for (const auto& mode : modes)
            for (const auto& cab : { Settings { { pCabSplit, 1.0f }, { pIrEnabled, 1.0f } }, Settings { { pIrEnabled, 0.0f } } })
                for (const auto& knobs : ends)
                    check (amp.getFileName().toRawUTF8(), rig, with (with (knobs, cab), mode));
    }

    // The VTR engine: a bundle of two captures and a single capture, at both ends of the VTR gain.
    for (const auto& amp : { bundle, clean })
    {
        Rig rig;
        rig.build (rate, files (amp.getFullPathName(), {}, cabinet, room), 2, 512, true);
        for (const float vtrGain : { 0.0f, 10.0f })
            for (const auto& knobs : { loudestKnobs, quietestKnobs })
                check (amp.getFileName().toRawUTF8(), rig, with (knobs, { { pVtrGain, vtrGain } }));
    }
    // A real capture stating calibration levels, as captures made with an interface's levels do
    // (+12 dBu, and a hot +24 dBu), as the amplifier and as the pedal too: at the lowest
    // calibration the design raises it by 72 dB or more, and the guard rises with it.
    const float defaultCalibration = parameterTable[pInputCalibration].defaultValue;
    for (const double level : { 12.0, 24.0 })
    {
        auto document = nlohmann::json::parse (clean.loadFileAsString().toStdString());
        document["metadata"]["input_level_dbu"] = level;
        document["metadata"]["output_level_dbu"] = level;
        const auto levelled = scratch.writeJson ("levelled.nam", document).getFullPathName();
        for (const auto& pedal : { juce::String(), levelled })
        {
            Rig rig;
            rig.build (rate, files (levelled, pedal, cabinet, room), 2);
            for (const float calibration : { 60.0f, defaultCalibration, -20.0f, -60.0f })
            {
                const float stages = pedal.isEmpty() ? 1.0f : 2.0f;
                const float raised = std::pow (10.0f, stages * std::max (0.0f, defaultCalibration - calibration) / 20.0f);
                const float peak = check ("a capture with levels", rig, with (loudestKnobs, { { pOutputMode, 2.0f }, { pInputCalibration, calibration } }),
                                          vantor::limits::maxOutputSample * raised);
                loudest = std::max (loudest, peak / raised);
                if (calibration == -60.0f)
                {
                    EXPECT_GT (peak, vantor::limits::maxOutputSample) << "the design's own gain goes beyond +60 dBFS here";
                }
            }
        }
    }
    std::cout << "loudest real render peaks at " << loudest << " (" << 20.0 * std::log10 (loudest) << " dBFS), "
              << 20.0 * std::log10 (vantor::limits::maxOutputSample / loudest) << " dB below the guard (a calibrated render measured\n"
                 "against its raised guard)\n";
}
