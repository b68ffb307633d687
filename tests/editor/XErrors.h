#pragma once

namespace vantor::test
{
/** Makes X protocol errors non-fatal for this program, as JUCE does for its own applications.

    JUCE's in-process dialogs are real windows on the virtual display, which runs no window
    manager; JUCE then asks for window-manager properties whose atoms the server does not know,
    and the server answers with an error. A JUCE application installs an X error handler that
    ignores such errors, but a test program is no JUCE application, and Xlib's default handler
    ends the process. Call before opening a window; calling again does nothing. */
void ignoreXErrorsAsJuceApplicationsDo();
} // namespace vantor::test
