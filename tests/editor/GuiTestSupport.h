#pragma once

// Helpers of the GUI tests: opening the editor as a host does, finding controls by component
// name, button text or bound parameter, clicking, and reading pixels. The processor helpers
// (waitFor, makeProcessor, setParameter, rawValue, runBlock, the read-only probe) and the scratch
// files (tiny captures, WAV files) are the processor tests' own, included here.

#include "ChainTestSupport.h"
#include "ProcessorTestSupport.h"
#include "VtrTestCaptures.h"

#include "VantorAudioProcessorEditor.h"
#include "look/ComponentProperties.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vantor::test
{
/** Closes an editor as a host does: tells the processor first, then deletes the window. */
struct EditorCloser
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        if (editor != nullptr)
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    }
};
using EditorPtr = std::unique_ptr<juce::AudioProcessorEditor, EditorCloser>;

/** Opens the processor's editor as a host does. The processor must outlive the editor. */
inline EditorPtr openEditor (VantorAudioProcessor& processor)
{
    return EditorPtr (processor.createEditorIfNeeded());
}

/** The first component of the tree under root (root included, depth first) for which the
    predicate holds, as a T; null when there is none. */
template <typename T = juce::Component, typename Predicate>
T* findComponent (juce::Component& root, Predicate predicate)
{
    if (auto* asT = dynamic_cast<T*> (&root); asT != nullptr && predicate (*asT))
        return asT;

    for (auto* child : root.getChildren())
        if (auto* found = findComponent<T> (*child, predicate))
            return found;

    return nullptr;
}

/** The first component of type T under root. */
template <typename T>
T* findFirst (juce::Component& root)
{
    return findComponent<T> (root, [] (const T&) { return true; });
}

/** The component of that name (juce::Component::getName). */
template <typename T = juce::Component>
T* findByName (juce::Component& root, const juce::String& name)
{
    return findComponent<T> (root, [&] (const T& c) { return c.getName() == name; });
}

/** The button showing that text (juce::Button::getButtonText). */
template <typename T = juce::Button>
T* findButtonByText (juce::Component& root, const juce::String& text)
{
    return findComponent<T> (root, [&] (const T& b) { return b.getButtonText() == text; });
}

/** The control bound to that parameter, by its parameterId property. */
template <typename T = juce::Component>
T* findByParameterId (juce::Component& root, const juce::String& id)
{
    return findComponent<T> (root, [&] (const T& c) {
        const auto* value = c.getProperties().getVarPointer (vantor::ui::parameterId);
        return value != nullptr && value->toString() == id;
    });
}

/** The first window on the desktop (dialogs, menus, alert boxes) of type T, or null. */
template <typename T>
T* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            if (auto* found = findFirst<T> (*window))
                return found;
    return nullptr;
}

/** Clicks a button and waits until the click has been handled (triggerClick only posts it to
    the message loop). False when it was not handled in time. */
inline bool click (juce::Button& button, int timeoutMs = 2000)
{
    struct Watcher : juce::Button::Listener
    {
        bool clicked = false;
        void buttonClicked (juce::Button*) override { clicked = true; }
    } watcher;

    // The click may delete the button (a panel closing itself).
    juce::Component::SafePointer<juce::Button> safe (&button);
    button.addListener (&watcher);
    button.triggerClick();
    const bool handled = waitFor ([&] { return watcher.clicked || safe == nullptr; }, timeoutMs);
    if (safe != nullptr)
        safe->removeListener (&watcher);
    return handled;
}

/** The component drawn into an image of its own size (and its children), as the screen shows it. */
inline juce::Image snapshot (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

/** The unpremultiplied colour of a pixel. */
inline juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}
} // namespace vantor::test
