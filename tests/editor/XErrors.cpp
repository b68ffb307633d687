#include "XErrors.h"

// Xlib's header defines macros (None, Bool, Status, ...) that clash with JUCE and GoogleTest,
// so it stays in this file.
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace vantor::test
{
void ignoreXErrorsAsJuceApplicationsDo()
{
    // JUCE loads Xlib with dlopen; the same library, and so the same handler, is found here.
    static const bool installed = [] {
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
        auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
        if (setErrorHandler == nullptr)
            return false;
        setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void) installed;
}
} // namespace vantor::test
