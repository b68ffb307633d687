#include "BuildSettings.h"

// Given to this one source only, so that changing an address recompiles nothing else.
#if ! defined (VANTOR2_VERSION) || ! defined (VANTOR2_WEBSITE_URL) || ! defined (VANTOR2_SHOP_URL)
 #error "editor/CMakeLists.txt passes VANTOR2_VERSION, VANTOR2_WEBSITE_URL and VANTOR2_SHOP_URL to this file"
#endif

namespace vantor::ui
{
juce::String programVersion() { return VANTOR2_VERSION; }

juce::String websiteAddress() { return VANTOR2_WEBSITE_URL; }

juce::String shopAddress() { return VANTOR2_SHOP_URL; }
} // namespace vantor::ui
