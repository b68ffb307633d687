/*
 * Checks how processing chains are built from four file paths: amp and pedal models in the first
 * two slots and impulse responses in the last two. buildOrRefuse returns null and fills the
 * message for files it refuses. Some engine and reader errors are thrown instead, as
 * std::runtime_error, leaving the message empty. The tests cover config fields copied into the
 * chain, refused response files, the ten-second limit, latency and dry-delay sizing for models at
 * other rates, the standalone channel layout, model load errors, the VTR engine's captures, and
 * size-selectable containers. Scratch writes temporary files, and Rig runs a built chain with its
 * parameter ramps.
 */
#include "ChainTestSupport.h"
#include "ImpulseResponse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace vantor::test::chain;

namespace
{
constexpr double rate = 48000.0;

// Builds at 48 kHz with a 256-sample maximum block and generation 7; vtr selects the VTR engine
// and standalone the standalone layout.
std::unique_ptr<ProcessingChain> build (const std::array<juce::String, 4>& paths, juce::String& message, bool vtr = false, int channels = 2, bool standalone = false)
{
    return buildOrRefuse ({ paths, vtr }, { .sampleRate = rate, .numChannels = channels, .maxBlock = 256, .standalone = standalone, .generation = 7 },
                          message);
}

/** A valid 16-bit WAV whose header then claims another sample rate. */
juce::File wavClaimingRate (const Scratch& scratch, const juce::String& name, std::uint32_t claimedRate)
{
    // A mono 16-bit file at 8 kHz, patched below so its header claims another rate.
    auto file = scratch.writeWav (name, { impulse (5, 0) }, 8000.0, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* header = static_cast<std::uint8_t*> (bytes.getData());
    // The "fmt " chunk holds the sample rate 12 bytes and the byte rate 16 bytes after its tag.
    std::size_t at = 12;
    // The scan starts after the 12-byte RIFF header ("RIFF", size, "WAVE") and looks for the
    // format chunk tag.
    while (at + 4 < bytes.getSize() && std::memcmp (header + at, "fmt ", 4) != 0)
        ++at;
    for (std::size_t i = 0; i < 4; ++i)
    {
        header[at + 12 + i] = static_cast<std::uint8_t> (claimedRate >> (8 * i));
        // Bytes are written little-endian. The byte rate is twice the claimed rate because one
        // 16-bit channel takes 2 bytes per frame: a claim of 1000000 writes 2000000.
        header[at + 16 + i] = static_cast<std::uint8_t> ((claimedRate * 2) >> (8 * i));
    }
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

TEST (ChainBuild, WithoutFilesStillPassesAudio)
{
    // With no files the chain copies rate, channels, block, generation and slim from the config,
    // and reports no latency, no responses and one capture. Every channel's model and convolution
    // pointers stay null, and every filter value is -1.
    auto chain = buildChain ({ files(), false }, { .sampleRate = 44100.0, .numChannels = 2, .maxBlock = 300, .slim = 0.25f, .generation = 42 });
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->sampleRate, 44100.0);
    EXPECT_EQ (chain->numChannels, 2);
    EXPECT_EQ (chain->maxBlock, 300);
    EXPECT_EQ (chain->generation, 42);
    EXPECT_EQ (chain->slim, 0.25f);
    EXPECT_EQ (chain->latency, 0);
    EXPECT_EQ (chain->irMask, 0);
    EXPECT_EQ (chain->captureCount, 1);
    EXPECT_FALSE (chain->anySlimmable);
    for (float v : chain->filterValues)
        EXPECT_EQ (v, -1.0f);
    for (const auto& channel : chain->channels)
    {
        EXPECT_EQ (channel.amp, nullptr);
        EXPECT_EQ (channel.pedal, nullptr);
        EXPECT_EQ (channel.convolutions[0], nullptr);
        EXPECT_EQ (channel.convolutions[1], nullptr);
    }
}

TEST (ChainBuild, RefusedResponseFiles)
{
    Scratch scratch;
    const juce::String irText = "IR must be a readable audio file of at most 10 seconds: ";
    scratch.file ("folder.wav").createDirectory();
    scratch.writeText ("notes.wav", "this is not audio");
    scratch.writeText ("empty.wav", "");
    // 80001 samples at 8 kHz is one sample over ten seconds.
    scratch.writeWav ("long.wav", { std::vector<float> (80001, 0.1f) }, 8000.0, 16);
    wavClaimingRate (scratch, "one-hertz.wav", 1);
    wavClaimingRate (scratch, "megahertz.wav", 1000000);
    // A sparse file above the size cap: refused before any reader touches it.
    const auto huge = scratch.writeWav ("huge.wav", { impulse (16, 0) }, 48000.0);
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), vantor::limits::maxImpulseResponseFileBytes + 1);

    struct Row
    {
        juce::String path;
        juce::String name;
    };
    const Row rows[] = {
        { scratch.file ("missing.wav").getFullPathName(), "missing.wav" },
        { scratch.file ("folder.wav").getFullPathName(), "folder.wav" },
        { scratch.file ("notes.wav").getFullPathName(), "notes.wav" },
        { scratch.file ("empty.wav").getFullPathName(), "empty.wav" },
        { scratch.file ("long.wav").getFullPathName(), "long.wav" },
        { scratch.file ("one-hertz.wav").getFullPathName(), "one-hertz.wav" },
        { scratch.file ("megahertz.wav").getFullPathName(), "megahertz.wav" },
        { huge.getFullPathName(), "huge.wav" },
        { "/dev/zero", "zero" },
    };
    // Each bad file is tried in both response slots and must be refused with the fixed text
    // followed by its file name.
    for (const auto& row : rows)
        for (int slot : { 2, 3 })
        {
            auto paths = files();
            paths[(size_t) slot] = row.path;
            juce::String message;
            EXPECT_TRUE (build (paths, message) == nullptr) << row.name << " in slot " << slot;
            EXPECT_EQ (message, irText + row.name) << row.name;
        }
}

TEST (ChainBuild, ResponseOfExactlyTenSecondsIsAccepted)
{
    Scratch scratch;
    // An impulse: a silent response is refused for its silence.
    const auto file = scratch.writeWav ("ten.wav", { impulse (80000, 0, 0.5f) }, 8000.0, 16);
    juce::String message;
    auto chain = build (files ({}, {}, {}, file.getFullPathName()), message);
    ASSERT_NE (chain, nullptr) << message;
    // Only the second response slot loaded, so only bit 1 of the mask is set (value 2).
    EXPECT_EQ (chain->irMask, 2);
    EXPECT_EQ (chain->channels[0].convolutions[0], nullptr);
    EXPECT_NE (chain->channels[1].convolutions[1], nullptr);
}

TEST (ChainBuild, BundleInTheNamEngineIsRefused)
{
    Scratch scratch;
    const auto bundle = scratch.writeText ("amp.VTR", "whatever");
    juce::String message;
    try
    {
        // In the NAM engine, a file with an upper-case VTR extension throws with guidance rather
        // than being refused through the message.
        build (files (bundle.getFullPathName()), message);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Select VTR mode to open this amp.");
    }
}

TEST (ChainBuild, UnreadableBundleOrCaptureInTheVtrEngineThrowsTheReadersText)
{
    Scratch scratch;
    const auto bundle = scratch.writeText ("amp.vtr", "short");
    const auto capture = scratch.writeText ("amp.nam", "{ not json");
    for (const auto& file : { bundle, capture })
    {
        juce::String message;
        // In the VTR engine, both a truncated bundle and broken JSON throw, and the message stays
        // empty.
        EXPECT_THROW (build (files (file.getFullPathName()), message, true), std::runtime_error) << file.getFileName();
        EXPECT_TRUE (message.isEmpty());
    }
}

//==============================================================================
// With models

#include "NamModelHost.h"
#include "VtrBundle.h"

TEST (ChainBuild, LatencyIsAmplifierPlusPedalAndSizesTheDryDelays)
{
    // Models at other rates than the host's run in rate islands, which report their latency.
    Scratch scratch;
    // Amp at 44.1 kHz and pedal at 96 kHz both differ from the 48 kHz host, so each reports a
    // distinct, non-zero latency.
    const auto amp = scratch.writeJson ("amp.nam", tanhWaveNet (1.0, 44100.0)).getFullPathName();
    const auto pedal = scratch.writeJson ("pedal.nam", tanhWaveNet (1.0, 96000.0)).getFullPathName();
    juce::String message;
    auto chain = build (files (amp, pedal), message);
    ASSERT_NE (chain, nullptr) << message;
    for (const auto& channel : chain->channels)
    {
        ASSERT_NE (channel.amp, nullptr);
        ASSERT_NE (channel.pedal, nullptr);
        EXPECT_GT (channel.amp->getLatencySamples(), 0);
        EXPECT_GT (channel.pedal->getLatencySamples(), 0);
        EXPECT_NE (channel.amp->getLatencySamples(), channel.pedal->getLatencySamples());
        // Each dry delay line is exactly as long as its model's latency.
        EXPECT_EQ (channel.ampDelay.size(), channel.amp->getLatencySamples());
        EXPECT_EQ (channel.pedalDelay.size(), channel.pedal->getLatencySamples());
    }
    // The chain latency is the sum of the two latencies, taken from channel 0.
    EXPECT_EQ (chain->latency, chain->channels[0].amp->getLatencySamples() + chain->channels[0].pedal->getLatencySamples());
    // Every channel plays its own instance of each model.
    EXPECT_NE (chain->channels[0].amp.get(), chain->channels[1].amp.get());
    EXPECT_FALSE (chain->anySlimmable);
}

TEST (ChainBuild, StandaloneSecondChannelHasResponsesButNoModels)
{
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", tanhWaveNet (1.0)).getFullPathName();
    const auto cab = scratch.writeWav ("cab.wav", { impulse (16, 0) }, rate).getFullPathName();
    juce::String message;
    // In the standalone layout, channel 1 gets both responses but no models; both response slots
    // loaded, so the mask is 3.
    auto chain = build (files (amp, amp, cab, cab), message, false, 2, true);
    ASSERT_NE (chain, nullptr) << message;
    EXPECT_TRUE (chain->standalone);
    EXPECT_NE (chain->channels[0].amp, nullptr);
    EXPECT_NE (chain->channels[0].pedal, nullptr);
    EXPECT_EQ (chain->channels[1].amp, nullptr);
    EXPECT_EQ (chain->channels[1].pedal, nullptr);
    for (const auto& channel : chain->channels)
    {
        EXPECT_NE (channel.convolutions[0], nullptr);
        EXPECT_NE (channel.convolutions[1], nullptr);
    }
    EXPECT_EQ (chain->irMask, 3);
}

TEST (ChainBuild, FailingModelFilesNameTheFile)
{
    Scratch scratch;
    const auto garbage = scratch.writeText ("garbage.nam", "{ \"version\": ");
    const auto stereoless = scratch.writeJson ("wrong.nam", nlohmann::json { { "version", "0.5.4" }, { "architecture", "Nope" }, { "config", nlohmann::json::object() }, { "weights", { 1.0 } } });
    // Three failures are tried: truncated JSON, an unknown architecture and a missing file, each
    // in both model slots.
    for (const auto& file : { garbage, stereoless, scratch.file ("missing.nam") })
        for (int slot : { 0, 1 })
        {
            // The host's own text follows the name; check it against a direct load.
            std::string hostError;
            // A direct load at the same rate and block size yields the host's error text, which
            // the chain message must quote after the file name and a colon.
            EXPECT_EQ (loadNamFile (file, rate, 256, 1.0, hostError), nullptr);
            auto paths = files();
            paths[(size_t) slot] = file.getFullPathName();
            juce::String message;
            EXPECT_TRUE (build (paths, message) == nullptr) << file.getFileName();
            EXPECT_EQ (message, file.getFileName() + ": " + juce::String (hostError)) << file.getFileName();
            EXPECT_FALSE (hostError.empty());
        }
}

TEST (ChainBuild, VtrEngineLoadsEveryCaptureOnEveryChannel)
{
    Scratch scratch;
    std::vector<juce::File> captures;
    for (int k = 0; k < 3; ++k)
        captures.push_back (scratch.writeJson ("c" + juce::String (k) + ".nam", tanhWaveNet (k + 1.0, rate, 3)));
    const auto bundle = scratch.file ("three.vtr");
    // Bundles the three captures into one VTR file named "Three".
    writeVtrFile (bundle, "Three", captures);

    juce::String message;
    auto chain = build (files (bundle.getFullPathName()), message, true);
    ASSERT_NE (chain, nullptr) << message;
    EXPECT_TRUE (chain->vtrEngine);
    EXPECT_EQ (chain->captureCount, 3);
    for (const auto& channel : chain->channels)
    {
        EXPECT_NE (channel.amp, nullptr);
        EXPECT_NE (channel.captures[0], nullptr);
        EXPECT_NE (channel.captures[1], nullptr);
        EXPECT_EQ (channel.captures[2], nullptr);
    }

    // A single capture file in the VTR engine.
    auto single = build (files (captures[1].getFullPathName()), message, true);
    ASSERT_NE (single, nullptr) << message;
    EXPECT_EQ (single->captureCount, 1);
    EXPECT_NE (single->channels[0].amp, nullptr);

    // Captures that read fine but cannot play (here: at a host rate no model host accepts).
    for (const auto& file : { bundle, captures[0] })
    {
        message.clear();
        // At 7000 Hz both the bundle and the single capture read fine, yet they are refused with
        // the compatibility message instead of throwing.
        EXPECT_TRUE (buildOrRefuse ({ files (file.getFullPathName()), true }, { .sampleRate = 7000.0, .numChannels = 2, .maxBlock = 256, .generation = 1 },
                                    message)
                     == nullptr);
        EXPECT_EQ (message, "This amp file is not compatible with VTR. Try another file.");
    }
}

TEST (ChainBuild, RealCapturesAndResponses)
{
    const juce::File folder (VANTOR2_REALDATA_DIR);
    if (! folder.isDirectory())
        GTEST_SKIP() << "real-data folder absent: " << VANTOR2_REALDATA_DIR;

    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    juce::String message;
    // Two real captures and two real responses, with the host at 44.1 kHz.
    auto chain = buildOrRefuse ({ files (path ("wavenet-16x8-0.5.0.nam"), path ("wavenet-12x6-0.5.4-loudness.nam"),
                                         path ("cabinet-stereo-44k1.wav"), path ("room-stereo-48k-24bit.wav")),
                                  false },
                                { .sampleRate = 44100.0, .numChannels = 2, .maxBlock = 512, .generation = 1 }, message);
    ASSERT_NE (chain, nullptr) << message;
    EXPECT_EQ (chain->irMask, 3);
    // Both captures play at 48 kHz, so at 44.1 kHz each sits in a rate island.
    EXPECT_GT (chain->latency, 0);
    // The pedal slot's capture carries loudness information.
    EXPECT_TRUE (chain->channels[0].pedal->getInfo().loudness.has_value());

    // A second of guitar-like signal through the whole chain, in the "Normalized" mode.
    Rig rig;
    rig.set (pOutputMode, 1.0f);
    rig.set (pCabSplit, 1.0f);
    rig.chain = std::move (chain);
    // The ramps are prepared at the host rate before the chain runs.
    prepareParameterRamps (*rig.ramps, 44100.0);
    juce::AudioBuffer<float> buffer (2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 44100; ++i)
            buffer.setSample (c, i, 0.2f * std::sin (0.0143f * (float) i) * std::exp (-2.0f * (float) i / 44100.0f));
    rig.run (buffer);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 44100; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        // An RMS above 1e-4 shows that each channel carries signal after the whole chain.
        EXPECT_GT (buffer.getRMSLevel (c, 0, 44100), 1e-4f) << c;
    }
}

TEST (ChainBuild, SizeSelectableModelsTakeTheSlimValue)
{
    // A container of a quiet and a loud model: the slim value picks which one plays.
    const nlohmann::json container = { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" },
                                       { "config", { { "submodels", { { { "max_value", 0.5 }, { "model", tanhWaveNet (1.0) } },
                                                                      { { "max_value", 1.0 }, { "model", tanhWaveNet (2.0) } } } } } },
                                       { "weights", nlohmann::json::array() } };
    Scratch scratch;
    const auto pedal = scratch.writeJson ("sizes.nam", container).getFullPathName();
    const auto plain = scratch.writeJson ("plain.nam", tanhWaveNet (1.0)).getFullPathName();

    struct Row
    {
        float slim;
        double expectedDb;
    };
    // Slim 0.25 is under the first submodel's max_value of 0.5, so the model built with 1.0 plays
    // (0 dB). Slim 1.0 selects the one built with 2.0, which gives 20·log10(2) ≈ 6.02 dB.
    for (const auto row : { Row { 0.25f, 0.0 }, Row { 1.0f, 6.02 } })
    {
        Rig rig;
        rig.set (pPedalTone, 10.0f);
        // Builds a mono chain with the container in the pedal slot, passing the row's slim value.
        rig.build (rate, files ({}, pedal), 1, 256, false, false, row.slim);
        EXPECT_TRUE (rig.chain->anySlimmable);
        const auto in = sine (1000.0, rate, 24000, 0.001f);
        EXPECT_NEAR (gainDb (in, rig.runSignal (in)), row.expectedDb, 0.05) << row.slim;
    }

    juce::String message;
    // Plain models leave the chain not slimmable, while the container alone in the amp slot makes
    // it slimmable.
    EXPECT_FALSE (build (files (plain, plain), message)->anySlimmable);
    EXPECT_TRUE (build (files (pedal), message)->anySlimmable);
}
