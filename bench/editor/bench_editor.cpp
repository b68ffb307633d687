// Opening the editor. "First" is the first open in a fresh process, as a host shows it the first
// time: every repetition starts this program again as a child process that opens the editor once
// (construction and one paint of the whole window into an image at 1024 x 675) and reports that
// one time; the row's aggregates are the median and spread over the processes. "Reopen after the
// cache's time-out" starts from an empty image cache in a process that has opened the editor
// before (pictures decoded and re-tinted again; fonts and the rest of the process warm); "warm"
// reopens within the cache's time-out, as a user closing and reopening the window does. Then the
// re-tint of the largest pictures. Needs JUCE's message thread, which main sets up; no display.
//
// Then the panel's cost while it is open: one full paint of the window through its scaling
// transform into a software image at the three window sizes (PaintEditor), and the steady
// refresh of the window on screen while another thread moves the meters and the tuner
// (SteadyRefreshOnScreen: the message thread's CPU time over the wall time; needs a display
// larger than the window, see scripts/bench_editor.sh, and is skipped without one).

#include "VantorAudioProcessorEditor.h"
#include "XErrors.h"
#include "content/Content.h"
#include "look/AccentImage.h"
#include "look/Colours.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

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

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// The child's side of BM_OpenEditorFirst: one open in this fresh process, its time on stdout.
int openOnceAndReport (bool vtrEngine)
{
    auto& processor = sharedProcessor (vtrEngine);
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    openAndPaint (processor);
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%.9f %.9f\n", elapsed, processCpuSeconds() - cpuStart);
    return 0;
}

constexpr const char* firstOpenOption = "--open-once-in-this-process=";

void BM_OpenEditorFirst (benchmark::State& state)
{
    const bool vtr = state.range (0) != 0;
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    for (auto _ : state)
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { program, juce::String (firstOpenOption) + (vtr ? "vtr" : "nam") },
                           juce::ChildProcess::wantStdOut))
        {
            state.SkipWithError ("cannot start the program again");
            return;
        }
        const auto output = child.readAllProcessOutput();
        if (! child.waitForProcessToFinish (60 * 1000) || child.getExitCode() != 0 || output.trim().isEmpty())
        {
            state.SkipWithError ("the child process failed");
            return;
        }
        const auto times = juce::StringArray::fromTokens (output.trim(), false);
        state.SetIterationTime (times[0].getDoubleValue());
        // On a loaded machine the wall time waits for a core too: the CPU time shows the work.
        state.counters["cpu_ms"] = times[1].getDoubleValue() * 1000.0;
    }
    state.SetLabel (vtr ? "VTR engine, fresh process" : "NAM engine, fresh process");
}
BENCHMARK (BM_OpenEditorFirst)->Arg (0)->Arg (1)->Iterations (1)->Repetitions (16)->ReportAggregatesOnly (true)
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); })
    ->ComputeStatistics ("max", [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); })
    ->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_ReopenEditorAfterCacheTimeout (benchmark::State& state)
{
    auto& processor = sharedProcessor (state.range (0) != 0);
    openAndPaint (processor); // the process's own first open, not measured here
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::ImageCache::releaseUnusedImages();
        state.ResumeTiming();
        openAndPaint (processor);
    }
    state.SetLabel (state.range (0) != 0 ? "VTR engine" : "NAM engine");
}
BENCHMARK (BM_ReopenEditorAfterCacheTimeout)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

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

//==============================================================================
// The panel while it plays: prepared, tuner on at a note, meters lit and clipping, a message in
// the bar. The processor is unprepared again afterwards, for the benchmarks above.
struct PlayingPanel
{
    explicit PlayingPanel (bool vtrEngine)
    {
        auto& processor = sharedProcessor (vtrEngine);
        processor.prepareToPlay (48000.0, 512);
        // Bytes that are not a state: the processor's own sentence shows in the message bar.
        processor.setStateInformation ("not a preset", 12);
        processor.setEngineMode (vtrEngine);
        setParameter (processor, "tunerEnabled", 1.0f);
        moveMeters (processor, 0);
        editor.reset (processor.createEditor());
        content = dynamic_cast<vantor::ui::Content*> (editor->getChildComponent (0));
        content->refresh();
    }

    ~PlayingPanel()
    {
        editor.reset();
        auto& processor = *processorUnderTest;
        setParameter (processor, "tunerEnabled", 0.0f);
        processor.releaseResources();
    }

    static void setParameter (VantorAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** What the audio and loader threads publish, moved a little with every step. */
    static void moveMeters (VantorAudioProcessor& processor, int step)
    {
        const float wave = 0.5f + 0.5f * std::sin ((float) step * 0.37f);
        processor.inputLevels[0] = wave;
        processor.inputLevels[1] = 0.8f * wave;
        processor.outputLevels[0] = step % 50 == 0 ? 1.0f : 0.6f * wave; // clips now and then
        processor.outputLevels[1] = 0.5f * wave;
        processor.tunerFrequency = 440.0 * std::pow (2.0, (double) (step % 24 - 12) / 24.0);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    vantor::ui::Content* content = nullptr;
};

constexpr int windowSizes[][2] = { { 768, 507 }, { 1024, 675 }, { 1536, 1013 } };

void BM_PaintEditor (benchmark::State& state)
{
    const auto size = windowSizes[state.range (0)];
    const bool vtr = state.range (1) != 0;
    PlayingPanel panel (vtr);
    panel.editor->setSize (size[0], size[1]);

    juce::Image image (juce::Image::ARGB, size[0], size[1], true, juce::SoftwareImageType());
    {
        juce::Graphics g (image); // the first paint at a window size may prepare what later ones reuse
        panel.editor->paintEntireComponent (g, true);
    }
    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.editor->paintEntireComponent (g, true);
    }
    benchmark::DoNotOptimize (image.getPixelData());
    state.SetLabel ((juce::String (size[0]) + " x " + juce::String (size[1]) + (vtr ? ", VTR" : ", NAM")).toStdString());
}
BENCHMARK (BM_PaintEditor)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();

double messageThreadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

void BM_SteadyRefreshOnScreen (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display larger than 1536 x 1013: run it through scripts/bench_editor.sh");
        return;
    }

    const auto size = windowSizes[state.range (0)];
    PlayingPanel panel (true);
    auto& editor = *panel.editor;
    editor.setSize (size[0], size[1]);
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setTopLeftPosition (20, 20);
    editor.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000); // mapped and painted once

    std::atomic<bool> running { true };
    std::thread publisher ([&] {
        for (int step = 0; running; ++step)
        {
            PlayingPanel::moveMeters (*processorUnderTest, step);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    // The program's own event loop, which waits for the next event as an application's does
    // (runDispatchLoopUntil polls every millisecond, which costs more than the panel). It ends
    // for good: nothing after this benchmark runs the loop again.
    struct Stop : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } stop;

    const double seconds = (double) state.range (1);
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double cpuStart = messageThreadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        stop.startTimer ((int) (seconds * 1000.0));
        juce::MessageManager::getInstance()->runDispatchLoop();
        cpu = messageThreadCpuSeconds() - cpuStart;
        wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime (cpu);
    }

    running = false;
    publisher.join();
    editor.removeFromDesktop();
    state.counters["core"] = cpu / wall;
    state.SetLabel ((juce::String (size[0]) + " x " + juce::String (size[1]) + " on screen, "
                    + juce::String (wall, 1) + " s: message thread CPU time / wall time").toStdString());
}
BENCHMARK (BM_SteadyRefreshOnScreen)->Args ({ 2, 10 })->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

namespace vantor::test
{
void createWindowManagerAtoms(); // tests/editor/WindowManagerAtoms.cpp
}

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") != nullptr)
    {
        // A virtual display has no window manager: as in the GUI tests.
        vantor::test::createWindowManagerAtoms();
        vantor::test::ignoreXErrorsAsJuceApplicationsDo();
    }
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc == 2 && std::strncmp (argv[1], firstOpenOption, std::strlen (firstOpenOption)) == 0)
    {
        processorUnderTest = std::make_unique<VantorAudioProcessor>();
        const int status = openOnceAndReport (std::strcmp (argv[1] + std::strlen (firstOpenOption), "vtr") == 0);
        processorUnderTest.reset();
        return status;
    }
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    processorUnderTest = std::make_unique<VantorAudioProcessor>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    processorUnderTest.reset();
    return 0;
}
