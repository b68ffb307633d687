/*
 * Keeps the four slots' requested, loaded, per-engine and restored paths and the status text
 * behind one lock, and moves the shared generation counter on each change that needs a new chain.
 * Requests and engine switches change the requested paths; accept copies what a finished build
 * used into both the loaded and the requested paths; forSaving and restore carry paths to and from
 * a saved state, with keepRestored marking slots left untouched since the last restore. At each of
 * these steps the amplifier slot is mirrored into enginePaths under the slots' engine, so
 * switching engines parks one amplifier and brings back the other.
 */
#include "FileSlots.h"

namespace
{
constexpr std::size_t index (FileSlot slot) { return static_cast<std::size_t> (slot); }
constexpr std::size_t amplifier = index (FileSlot::amplifier);
// Index into EnginePaths: 0 for NAM, 1 for VTR.
constexpr std::size_t engineIndex (bool vtr) { return vtr ? 1 : 0; }
} // namespace

FileSlots::FileSlots (std::atomic<int>& generationCounter) : generation (generationCounter) {}

void FileSlots::changed()
{
    statusMessage.clear();
    ++generation;
}

void FileSlots::request (FileSlot slot, const juce::String& path)
{
    const juce::ScopedLock scope (lock);
    requestedPaths[index (slot)] = path;
    // From now on forSaving stores this slot's requested path instead of what the restore named.
    keepRestored[index (slot)] = false;
    // The amplifier is filed under vtrEngine, the slots' engine, not under any selection, so a
    // request made before followEngine would be remembered for the wrong engine.
    if (slot == FileSlot::amplifier)
        enginePaths[engineIndex (vtrEngine)] = path;
    changed();
}

juce::String FileSlots::requestedPath (FileSlot slot, bool vtrSelected) const
{
    const juce::ScopedLock scope (lock);
    // With the slots on NAM and vtrSelected true, this returns enginePaths[1], the VTR amplifier,
    // without switching the slots.
    if (slot == FileSlot::amplifier && vtrSelected != vtrEngine)
        return enginePaths[engineIndex (vtrSelected)];
    return requestedPaths[index (slot)];
}

juce::String FileSlots::getStatusMessage() const
{
    const juce::ScopedLock scope (lock);
    return statusMessage;
}

FileSlots::Status FileSlots::status() const
{
    const juce::ScopedLock scope (lock);
    return { statusMessage, { loadedPaths, loadedVtrEngine }, loadedGeneration };
}

void FileSlots::setStatusMessage (const juce::String& message)
{
    const juce::ScopedLock scope (lock);
    statusMessage = message;
}

void FileSlots::clearAll (bool vtrSelected)
{
    const juce::ScopedLock scope (lock);
    // Loaded paths go too, and keepRestored is reset, so a later save stores only what is
    // requested after this.
    for (auto* paths : { &requestedPaths, &loadedPaths })
        for (auto& p : *paths)
            p.clear();
    for (auto& p : enginePaths)
        p.clear();
    keepRestored = {};
    vtrEngine = loadedVtrEngine = vtrSelected;
    changed();
}

bool FileSlots::followEngine (bool vtrSelected)
{
    return followEngine ([vtrSelected] { return vtrSelected; });
}

bool FileSlots::followEngine (const std::function<bool()>& isVtrSelected)
{
    const juce::ScopedLock scope (lock);
    const bool vtrSelected = isVtrSelected();
    if (vtrSelected == vtrEngine)
        return false;

    // Example: on NAM with a.nam requested and b.vtr remembered for VTR, selecting VTR parks a.nam
    // in enginePaths[0] and requests b.vtr.
    enginePaths[engineIndex (vtrEngine)] = requestedPaths[amplifier];
    requestedPaths[amplifier] = enginePaths[engineIndex (vtrSelected)];
    vtrEngine = vtrSelected;
    // The new amplifier is not what the restore named for this slot, so saving stores the
    // requested one.
    keepRestored[amplifier] = false;
    changed();
    return true;
}

FileSlots::EnginePaths FileSlots::rememberedAmplifiers() const
{
    const juce::ScopedLock scope (lock);
    return enginePaths;
}

FileSlots::Selection FileSlots::requested() const
{
    const juce::ScopedLock scope (lock);
    return { requestedPaths, vtrEngine };
}

FileSlots::Selection FileSlots::loaded() const
{
    const juce::ScopedLock scope (lock);
    return { loadedPaths, loadedVtrEngine };
}

bool FileSlots::accept (const std::function<bool()>& stillWanted, const Selection& used, int builtFor, const juce::String& message,
                        const std::function<void()>& onAccepted)
{
    const juce::ScopedLock scope (lock);
    // Checked under the lock, so no request can change the paths between this check and the copy
    // below.
    if (! stillWanted())
        return false;

    loadedPaths = used.paths;
    loadedGeneration = builtFor;
    requestedPaths = loadedPaths;
    loadedVtrEngine = vtrEngine = used.vtr;
    enginePaths[engineIndex (used.vtr)] = used.paths[amplifier];
    // Every request clears the status, so a build that succeeds has nothing to clear: only a
    // rebuild with no request before it (a host preparing again, an offline render catching
    // up, a new model size) would, and that one builds what already plays. A fall-back's
    // message would vanish under it before the user could read it.
    if (message.isNotEmpty())
        statusMessage = message;
    onAccepted();
    return true;
}

FileSlots::Saved FileSlots::forSaving()
{
    const juce::ScopedLock scope (lock);
    // Parks the current amplifier first, so engineAmplifiers carries it when the slot is not kept
    // from a restore.
    enginePaths[engineIndex (vtrEngine)] = requestedPaths[amplifier];

    Saved saved;
    for (std::size_t slot = 0; slot < numFileSlots; ++slot)
        saved.files[slot] = keepRestored[slot] ? restoredPaths[slot] : requestedPaths[slot];
    saved.engineAmplifiers = keepRestored[amplifier] ? restoredEngineAmplifiers : enginePaths;
    // A fall-back may have switched the engine; the amplifier slot then stores what the
    // restore named for the engine that is now selected.
    saved.files[amplifier] = saved.engineAmplifiers[engineIndex (vtrEngine)];
    return saved;
}

void FileSlots::restore (const Paths& files, const EnginePaths& engineAmplifiers, const std::function<bool()>& applyParameters)
{
    const juce::ScopedLock scope (lock);
    // The engine returned here decides which entry of engineAmplifiers the restored amplifier path
    // overrides.
    vtrEngine = applyParameters();
    enginePaths = engineAmplifiers;
    requestedPaths = files;
    enginePaths[engineIndex (vtrEngine)] = requestedPaths[amplifier];
    restoredPaths = requestedPaths;
    restoredEngineAmplifiers = enginePaths;
    // Every slot saves what this restore named until request or followEngine clears its flag.
    keepRestored.fill (true);
    changed();
}
