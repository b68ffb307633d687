#pragma once

// Helpers of the widget and panel tests: a window on the (virtual) desktop so that mouse clicks
// and keyboard focus take JUCE's real paths, mouse events sent through that window, and probes
// that tell which frame of a strip a widget shows.

#include "GuiTestSupport.h"

#include <cstdlib>

namespace vantor::test
{
/** Puts components into a window on the desktop, so that clicks go through the window's peer
    (with focus handling and button dispatch) and components can take the keyboard focus. */
struct DesktopWindow
{
    juce::Component window;

    explicit DesktopWindow (juce::Rectangle<int> bounds = { 0, 0, 200, 200 })
    {
        window.setBounds (bounds);
        // With a title bar: JUCE's X11 code that strips decorations writes a property with a null
        // atom on a bare virtual display, which X rejects.
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        window.toFront (true);
        waitFor ([this] { return window.isShowing(); }, 2000);
    }

    ~DesktopWindow() { window.removeFromDesktop(); }

    void add (juce::Component& c) { window.addAndMakeVisible (c); }

    /** Presses and releases a mouse button over the centre of c, through the window's peer. */
    void clickOn (juce::Component& c, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        auto* peer = window.getPeer();
        const auto at = window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        const auto send = [&] (juce::ModifierKeys mods)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        send ({});
        send (button);
        pressed();
        send ({});
    }

    /** Called between press and release of clickOn; lets a test look at the pressed state. */
    std::function<void()> pressed = [] {};
};

/** Whether each of A, R, G and B differ by at most tolerance. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getAlpha() - b.getAlpha()) + std::abs (a.getRed() - b.getRed())
           + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** Pixel (x, y) of frame `index` of a horizontal strip of `frames` frames. */
inline juce::Colour framePixel (const juce::Image& strip, int frames, int index, juce::Point<int> p)
{
    return strip.getPixelAt (index * (strip.getWidth() / frames) + p.x, p.y);
}

/** The opaque pixel where two images of the same size differ most (the top-left corner when
    they are the same everywhere). */
inline juce::Point<int> mostDifferentPixel (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    juce::Point<int> best;
    int bestDistance = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto ca = a.getPixelAt (x, y), cb = b.getPixelAt (x, y);
            if (ca.getAlpha() == 255 && cb.getAlpha() == 255 && distance (ca, cb) > bestDistance)
            {
                bestDistance = distance (ca, cb);
                best = { x, y };
            }
        }

    return best;
}

/** The two frames of a horizontal two-frame strip, as images of their own. */
inline std::pair<juce::Image, juce::Image> twoFrames (const juce::Image& strip)
{
    const int w = strip.getWidth() / 2;
    return { strip.getClippedImage ({ 0, 0, w, strip.getHeight() }),
             strip.getClippedImage ({ w, 0, w, strip.getHeight() }) };
}

/** Which of the two frames a widget of exactly one frame's size shows: 0 or 1, judged at the pixel
    where the frames differ most; -1 when it matches neither. */
inline int shownFrame (const juce::Image& rendered, const juce::Image& strip)
{
    const auto [first, second] = twoFrames (strip);
    const auto p = mostDifferentPixel (first, second, first.getBounds());
    const auto shown = rendered.getPixelAt (p.x, p.y);

    if (near (shown, first.getPixelAt (p.x, p.y)))
        return 0;
    if (near (shown, second.getPixelAt (p.x, p.y)))
        return 1;
    return -1;
}

/** Whether every pixel of the image is fully transparent. */
inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace vantor::test
