// Listing a file slot's folder, as the slot menu and every previous or next click do on the message
// thread: a folder of 1,000 captures with numbered, mixed-case names (and a few other files that
// the listing drops), listed and put into natural order. The sort alone is timed beside it.

#include "content/SlotFolder.h"

#include <benchmark/benchmark.h>

namespace
{
class Folder
{
public:
    explicit Folder (int count)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor2-bench-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        juce::Random random (1);
        const char* stems[] = { "Plexi crunch ", "plexi Lead ", "JCM drive ", "Clean ", "edge of breakup " };
        const char* extensions[] = { ".nam", ".NAM", ".vtr", ".nam", ".wav" }; // one in five is not a model
        for (int i = 0; i < count; ++i)
            folder.getChildFile (juce::String (stems[random.nextInt (5)]) + juce::String (random.nextInt (400))
                                 + " v" + juce::String (i) + extensions[i % 5])
                .create();
    }

    ~Folder() { folder.deleteRecursively(); }

    const juce::File folder;
};

void BM_ListSlotFolder (benchmark::State& state)
{
    const Folder files ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::ui::listSlotFolder (0, files.folder).size());
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_ListSlotFolder)->Arg (1000)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_SortNaturally (benchmark::State& state)
{
    const Folder files ((int) state.range (0));
    const auto listed = vantor::ui::listSlotFolder (0, files.folder);
    juce::Array<juce::File> unsorted;
    for (const auto& entry : juce::RangedDirectoryIterator (files.folder, false, "*", juce::File::findFiles))
        if (listed.contains (entry.getFile()))
            unsorted.add (entry.getFile());
    for (auto _ : state)
    {
        auto copy = unsorted;
        vantor::ui::sortNaturally (copy);
        benchmark::DoNotOptimize (copy.getRawDataPointer());
    }
    state.SetItemsProcessed (state.iterations() * unsorted.size());
}
BENCHMARK (BM_SortNaturally)->Arg (1000)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
