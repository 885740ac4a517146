#pragma once

#include <cstdint>
#include <optional>

// Where the Flash player element goes inside the game window.
struct TFlashRect
{
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TFlashRect&) const = default;
};

// The player's scale modes, as the main program numbers them.
enum TFlashScaleMode : std::uint32_t
{
    kScaleShowAll = 0,  // keep proportions, letterbox
    kScaleNoBorder = 1, // keep proportions, fill and cut
    kScaleExactFit = 2, // stretch to the window
    kScaleNoScale = 3,  // design size, centred (cut when larger)
};

// a * b / c rounded to the nearest integer (halves away from zero); c = 0 gives -1.
int MulDiv(int a, int b, int c);

// The player's rectangle for a game window of width x height and a movie designed at
// designWidth x designHeight. nullopt: the player stays where it is (show all without a
// usable window or design size, or an unknown mode).
std::optional<TFlashRect> FlashLayout(int width, int height, int designWidth, int designHeight, std::uint32_t mode);
