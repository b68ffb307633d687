#pragma once

#include "widgets/LegacyBitmapButton.h"
#include "widgets/LegacyFileNameButton.h"

namespace vantor::ui
{

/** The four buttons of one file slot, constructed in this order and destroyed in the reverse.
    [message thread] */
struct FileSlotControls
{
    LegacyFileNameButton nameButton;
    LegacyBitmapButton previousButton;
    LegacyBitmapButton nextButton;
    LegacyBitmapButton loadButton;
};

} // namespace vantor::ui
