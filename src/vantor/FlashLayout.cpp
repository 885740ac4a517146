/*
 * Places the player's rectangle in the game window for each scale mode, using MulDiv for the
 * proportional sizes in show-all.
 */
#include "vantor/FlashLayout.h"

#include <cstdlib>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    // Round half away from zero: work on magnitudes, then put the sign back.
    const std::int64_t divisor = std::llabs(c);
    // Adding half the divisor to the magnitude rounds it: -7 * 1 / 2 becomes (7 + 1) / 2 = 4, then
    // -4.
    const std::int64_t magnitude = (std::llabs(product) + divisor / 2) / divisor;
    const std::int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
    return static_cast<int>(result);
}

std::optional<TFlashRect> FlashLayout(int width, int height, int designWidth, int designHeight, std::uint32_t mode)
{
    switch (mode)
    {
    case kScaleShowAll:
    {
        if (width <= 0 || height <= 0 || designWidth <= 0 || designHeight <= 0)
            return std::nullopt;
        int w = MulDiv(designWidth, height, designHeight);
        int h = height;
        // If the height-fitted width is too wide, the width is fitted instead. An 800x800 window
        // with an 800x600 design first gives 1067 wide, then ends as 800x600 at 0,100.
        if (width < w)
        {
            h = MulDiv(designHeight, width, designWidth);
            w = width;
        }
        return TFlashRect{(width - w) / 2, (height - h) / 2, w, h};
    }
    case kScaleNoScale:
        return TFlashRect{(width - designWidth) / 2, (height - designHeight) / 2, designWidth, designHeight};
    case kScaleNoBorder:
    case kScaleExactFit: return TFlashRect{0, 0, width, height};
    default: return std::nullopt;
    }
}
