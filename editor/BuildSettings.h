#pragma once

#include <juce_core/juce_core.h>

/* What the build tells the editor: the program's version and the maker's web addresses. The
   addresses are build settings (VANTOR2_WEBSITE_URL, VANTOR2_SHOP_URL), empty unless whoever
   builds the program gives them; the configure step has checked that a given one is an http or
   https address. */
namespace vantor::ui
{
/** The program's version, the CMake project's ("2.1.0"). [any thread] */
juce::String programVersion();

/** The maker's web site, linked from the about panel; empty when the build gives none. [any thread] */
juce::String websiteAddress();

/** The maker's shop page, opened by the shop icon; empty when the build gives none. [any thread] */
juce::String shopAddress();
} // namespace vantor::ui
