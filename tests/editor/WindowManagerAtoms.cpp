// Kept apart from every test source: Xlib's macros (None, Bool, Status, ...) break other headers.
#include <X11/Xlib.h>

#include <initializer_list>

namespace vantor::test
{
/** A bare virtual display has no window manager, so nobody has created the window-manager atoms.
    JUCE only looks them up when it starts, and later sets a window's WM_PROTOCOLS property with a
    null atom, which X rejects: a test that puts a window on the desktop would end the program.
    Creating the atoms before JUCE starts avoids that; nothing else changes. The connection stays
    open until the program ends: Xvfb resets, and forgets every atom, when its last client leaves. */
void createWindowManagerAtoms()
{
    static Display* const display = XOpenDisplay (nullptr);

    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
}
} // namespace vantor::test
