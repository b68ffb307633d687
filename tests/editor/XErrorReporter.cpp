// Xlib's default error handler ends the process on any protocol error. JUCE installs one that
// carries on only in a standalone application (in a plug-in the host's handler decides); on a bare
// virtual display without a window manager some of the atoms JUCE asks about do not exist, so the
// test program, being neither, installs the same kind of handler and reports what it ignored.
// Its own source: Xlib's macros (None, Bool, Status) clash with the other headers.

#include <X11/Xlib.h>

#include <cstdio>
#include <set>
#include <utility>

namespace
{
int reportXError (Display* display, XErrorEvent* event)
{
    // Once per kind of error and request: a dialog repeats the same ones on every move.
    static std::set<std::pair<int, int>> reported;
    if (! reported.emplace (event->error_code, event->request_code).second)
        return 0;

    char text[128] = {};
    XGetErrorText (display, event->error_code, text, sizeof (text));
    std::fprintf (stderr, "X error ignored: %s (request %d)\n", text, static_cast<int> (event->request_code));
    return 0;
}
} // namespace

void installXErrorReporter()
{
    XSetErrorHandler (reportXError);
}
