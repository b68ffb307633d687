#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

/** The four file slots, in the order of saved states and chain builds. */
enum class FileSlot
{
    amplifier,
    pedal,
    responseA, // the left channel when the cabinet is split
    responseB  // the right channel when split
};

inline constexpr int numFileSlots = 4;

/** The file a slot's path names: none for an empty path. [any thread] */
inline juce::File fileOfPath (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File (path);
}

/** The amplifier and the pedal hold models; the other two slots hold impulse responses. */
constexpr bool holdsModel (FileSlot slot) noexcept
{
    return slot == FileSlot::amplifier || slot == FileSlot::pedal;
}

/** The files of the four slots: the paths the user requested, the paths of the last chain that
    was built and accepted, the amplifier remembered per engine, the paths of the last restored
    state, and the status text, all under one lock.

    Every change that needs a new chain increments the generation counter it was made with,
    inside the lock. The engine selection is always an argument: this class reads no
    parameter. Invariant after every operation: the requested amplifier is the remembered
    amplifier of the engine the slots belong to.

    The lock is taken after the processor's prepare lock, never before it, and held only for
    copies. [any thread] */
class FileSlots
{
public:
    using Paths = std::array<juce::String, numFileSlots>;
    using EnginePaths = std::array<juce::String, 2>; // 0 NAM, 1 VTR

    /** A set of paths with the amplifier engine they belong to: what a chain is built from. */
    struct Selection
    {
        Paths paths;
        bool vtr = false;
    };

    explicit FileSlots (std::atomic<int>& generation);

    /** Requests a file for a slot; an empty path clears it. For the amplifier it also becomes
        the remembered amplifier of the slots' engine (call followEngine first). */
    void request (FileSlot slot, const juce::String& path);

    /** The requested path of a slot. For the amplifier, when `vtrSelected` differs from the
        slots' engine (a host has just switched it), the amplifier remembered for that engine. */
    juce::String requestedPath (FileSlot slot, bool vtrSelected) const;

    juce::String getStatusMessage() const;
    void setStatusMessage (const juce::String& message);

    /** The status text, with what the last accepted build was made from and the generation
        it was built for (0 before the first), read together. */
    struct Status
    {
        juce::String message;
        Selection loaded;
        int loadedGeneration = 0;
    };
    Status status() const;

    /** Forgets every path of both engines and the status; the slots take the engine given. */
    void clearAll (bool vtrSelected);

    /** Follows the selected engine: the current amplifier is parked under the old engine and
        the new engine's remembered amplifier comes back. Nothing happens when they agree.
        Returns whether the engine changed. */
    bool followEngine (bool vtrSelected);

    /** The same, with the selection read while the slots are locked. A restore replaces the
        parameters under that lock, so the selection read here always belongs to the paths it
        is compared with: a value read before the lock could be the engine of the state that a
        restore has just replaced, and would switch the restored engine back. */
    bool followEngine (const std::function<bool()>& isVtrSelected);

    /** The amplifier remembered per engine (0 NAM, 1 VTR). */
    EnginePaths rememberedAmplifiers() const;

    /** What to build for a request, and what played last (the first fall-back). */
    Selection requested() const;
    Selection loaded() const;

    /** Accepts a finished build for generation `builtFor`, when `stillWanted` holds under the
        lock: the used paths become the loaded and the requested paths (so a slot whose file
        failed shows what plays), `builtFor` the loaded generation, the used engine the slots'
        engine, the used amplifier that engine's remembered one, and `message`, unless it is
        empty, the status: only a request clears the status, so a rebuild that succeeds keeps
        the message of the failure before it. `onAccepted` runs
        under the lock too (the processor makes the engine parameter follow what plays there,
        before anyone can see the two disagree).
        Returns whether the build was accepted. */
    bool accept (const std::function<bool()>& stillWanted, const Selection& used, int builtFor, const juce::String& message,
                 const std::function<void()>& onAccepted);

    /** The paths a saved state stores: the requested ones, except that a slot the user has
        not changed since the last restore stores what that restore named, whether its file
        loaded or not (a drive may just not be mounted, or one file of the state may fail and
        make the build fall back for every slot). */
    struct Saved
    {
        Paths files;
        EnginePaths engineAmplifiers;
    };
    Saved forSaving();

    /** Takes the paths of a saved state. `applyParameters` runs first under the lock (the
        processor replaces its parameter tree there) and returns the engine the restored
        parameters select; the requested amplifier is then the remembered one of that engine.
        The loaded paths stay, so a restore whose files fail falls back to what played. */
    void restore (const Paths& files, const EnginePaths& engineAmplifiers, const std::function<bool()>& applyParameters);

private:
    void changed(); // under the lock: clears the status and moves the generation

    mutable juce::CriticalSection lock;
    std::atomic<int>& generation;
    Paths requestedPaths;
    Paths loadedPaths;
    int loadedGeneration = 0;
    EnginePaths enginePaths;
    bool vtrEngine = false;
    bool loadedVtrEngine = false;
    juce::String statusMessage;
    // What the last restore named, per slot until the user changes that slot: a build that
    // falls back replaces every requested path with what played before.
    Paths restoredPaths;
    EnginePaths restoredEngineAmplifiers;
    std::array<bool, numFileSlots> keepRestored {};
};
