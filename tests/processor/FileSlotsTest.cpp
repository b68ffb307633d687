#include "FileSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Paths = FileSlots::Paths;

struct Slots
{
    std::atomic<int> generation { 1 };
    FileSlots files { generation };

    void accept (const Paths& used, bool vtr, const juce::String& message = {})
    {
        files.accept ([] { return true; }, { used, vtr }, generation.load(), message, [] {});
    }
};
} // namespace

TEST (FileSlots, EachEngineKeepsItsAmplifier)
{
    Slots s;
    s.files.request (FileSlot::amplifier, "/amps/clean.nam");
    s.files.request (FileSlot::pedal, "/pedals/boost.nam");
    EXPECT_EQ (s.generation.load(), 3);

    EXPECT_TRUE (s.files.followEngine (true));
    EXPECT_FALSE (s.files.followEngine (true)); // no change, no new generation
    EXPECT_EQ (s.generation.load(), 4);
    EXPECT_EQ (s.files.requested().paths[0], "");
    EXPECT_TRUE (s.files.requested().vtr);

    s.files.request (FileSlot::amplifier, "/amps/lead.vtr");
    // A host has switched back, the slots have not followed yet: the editor already shows NAM's.
    EXPECT_EQ (s.files.requestedPath (FileSlot::amplifier, false), "/amps/clean.nam");
    EXPECT_EQ (s.files.requestedPath (FileSlot::amplifier, true), "/amps/lead.vtr");

    s.files.followEngine (false);
    EXPECT_EQ (s.files.requested().paths[0], "/amps/clean.nam");
    EXPECT_EQ (s.files.rememberedAmplifiers()[1], "/amps/lead.vtr");
    EXPECT_EQ (s.files.requested().paths[1], "/pedals/boost.nam");

    s.files.clearAll (true);
    EXPECT_EQ (s.files.requested().paths, Paths {});
    EXPECT_EQ (s.files.rememberedAmplifiers(), FileSlots::EnginePaths {});
    EXPECT_TRUE (s.files.loaded().vtr);
}

TEST (FileSlots, AcceptedBuildsShowWhatPlays)
{
    Slots s;
    s.files.request (FileSlot::responseA, "/irs/a.wav");
    s.accept ({ "", "", "/irs/a.wav", "" }, false);
    EXPECT_EQ (s.files.loaded().paths[2], "/irs/a.wav");

    // A failed choice falls back: the slot shows the file that still plays, with the message.
    s.files.request (FileSlot::responseA, "/irs/broken.wav");
    EXPECT_EQ (s.files.getStatusMessage(), "");
    s.accept (s.files.loaded().paths, false, "Unable to read IR: broken.wav");
    EXPECT_EQ (s.files.requested().paths[2], "/irs/a.wav");
    EXPECT_EQ (s.files.getStatusMessage(), "Unable to read IR: broken.wav");

    // A build overtaken by a newer request changes nothing, and its callback does not run.
    bool called = false;
    EXPECT_FALSE (s.files.accept ([] { return false; }, { { "/x.nam", "", "", "" }, true }, 1, "x", [&] { called = true; }));
    EXPECT_FALSE (called);
    EXPECT_EQ (s.files.requested().paths[0], "");
    EXPECT_FALSE (s.files.requested().vtr);
}

TEST (FileSlots, RestoredFilesThatAreMissingAreSavedAgain)
{
    Slots s;
    const int before = s.generation.load();
    bool applied = false;
    s.files.restore ({ "/v.vtr", "/media/unmounted/pedal.nam", "", "" }, { "/n.nam", "/old.vtr" }, [&] {
        applied = true;
        return true; // the restored parameters select VTR
    });
    EXPECT_TRUE (applied);
    EXPECT_EQ (s.generation.load(), before + 1);
    EXPECT_EQ (s.files.rememberedAmplifiers()[1], "/v.vtr"); // the slot's file wins for the engine in use

    // The pedal is missing, so the build falls back to none; a save still names it.
    s.accept ({ "/v.vtr", "", "", "" }, true);
    EXPECT_EQ (s.files.requested().paths[1], "");
    const auto saved = s.files.forSaving();
    EXPECT_EQ (saved.files[1], "/media/unmounted/pedal.nam");
    EXPECT_EQ (saved.engineAmplifiers[0], "/n.nam");

    // A new choice for the slot forgets it.
    s.files.request (FileSlot::pedal, "");
    EXPECT_EQ (s.files.forSaving().files[1], "");
}

TEST (FileSlots, EngineFollowedWhileARestoreRunsIsTheRestoredOne)
{
    // The loader follows the engine parameter while a host may be restoring a state on another
    // thread. The selection must be read under the slots' lock: read before it, it can be the
    // engine that the restore is replacing, and the restored engine would be switched back.
    Slots s;
    s.files.request (FileSlot::amplifier, "/amps/clean.nam");
    std::atomic<bool> vtrParameter { false };
    std::atomic<bool> restoring { false };

    std::thread host ([&]
    {
        s.files.restore ({ "/amps/lead.vtr", "", "", "" }, { "/amps/clean.nam", "/amps/lead.vtr" }, [&]
        {
            restoring = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            vtrParameter = true;
            return true;
        });
    });

    while (! restoring)
        std::this_thread::yield();
    EXPECT_FALSE (s.files.followEngine ([&] { return vtrParameter.load(); }));
    host.join();

    EXPECT_TRUE (s.files.requested().vtr);
    EXPECT_EQ (s.files.requested().paths[0], "/amps/lead.vtr");
}
