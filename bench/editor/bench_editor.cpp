// Opening the editor: construction, one paint of the whole window into an image at 1024 x 675,
// and the re-tint of the largest pictures. "Cold" starts from an empty image cache (every picture
// decoded and re-tinted again); "warm" reopens within the cache's time-out, as a user closing and
// reopening the window does. Needs JUCE's message thread, which main sets up; no display.

#include "VantorAudioProcessorEditor.h"
#include "look/AccentImage.h"
#include "look/Colours.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
// Made and destroyed by main, while JUCE is initialised.
std::unique_ptr<VantorAudioProcessor> processorUnderTest;

VantorAudioProcessor& sharedProcessor (bool vtrEngine)
{
    processorUnderTest->setEngineMode (vtrEngine);
    return *processorUnderTest;
}

void openAndPaint (VantorAudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    benchmark::DoNotOptimize (image.getPixelData());
}

void BM_OpenEditorCold (benchmark::State& state)
{
    auto& processor = sharedProcessor (state.range (0) != 0);
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::ImageCache::releaseUnusedImages();
        state.ResumeTiming();
        openAndPaint (processor);
    }
    state.SetLabel (state.range (0) != 0 ? "VTR engine" : "NAM engine");
}
BENCHMARK (BM_OpenEditorCold)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_OpenEditorWarm (benchmark::State& state)
{
    auto& processor = sharedProcessor (state.range (0) != 0);
    juce::ImageCache::setCacheTimeout (60 * 1000);
    openAndPaint (processor); // fills the cache
    for (auto _ : state)
        openAndPaint (processor);
    state.SetLabel (state.range (0) != 0 ? "VTR engine" : "NAM engine");
}
BENCHMARK (BM_OpenEditorWarm)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_Retint (benchmark::State& state, const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    const auto decoded = juce::ImageCache::getFromMemory (data, size);
    if (! decoded.isValid())
    {
        state.SkipWithError ("the picture is missing");
        return;
    }
    const auto tint = vantor::ui::AccentTint::forPicture (name, vantor::ui::namAccentColour);
    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::ui::retintImage (decoded, tint).getPixelData());
    state.SetItemsProcessed (state.iterations() * decoded.getWidth() * decoded.getHeight());
}
BENCHMARK_CAPTURE (BM_Retint, background, "background_png")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (BM_Retint, tunerFrames, "tunerFrames_png")->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    processorUnderTest = std::make_unique<VantorAudioProcessor>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    processorUnderTest.reset();
    return 0;
}
