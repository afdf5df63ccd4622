// The one rule that turns what an X display publishes into the density
// everything the program shows is drawn for: the desktop's Xft.dpi when it
// is set and sane, else the screen's own resolution.
#pragma once

#include <optional>
#include <string_view>

namespace qtui {

// Densities outside this range are nobody's screen: a value beyond it is
// treated as absent, so a typo cannot ask for a window of 30000 pixels.
constexpr int kMinDensity = 32;
constexpr int kMaxDensity = 960;
// What a screen that says nothing usable about itself is taken to have.
constexpr int kFallbackDensity = 96;

// A density as measured or reported, rounded to whole dots per inch, when
// it lies within kMinDensity..kMaxDensity.
std::optional<int> SaneDensity(double density);

// An Xft.dpi value as the desktop wrote it: a decimal number, blanks around
// it allowed, rounded to whole dots per inch. Junk ("144abc", "", "1e2") and
// values outside kMinDensity..kMaxDensity give nothing.
std::optional<int> SaneXftDpi(std::string_view value);

// The sane Xft.dpi of an X resource database as the RESOURCE_MANAGER
// property holds it (one "name:\tvalue" a line); the last entry counts, as
// it does for every program that reads the database.
std::optional<int> XftDpiOfResources(std::string_view resources);

// The screen's resolution from its size in pixels and millimetres, when
// that is sane.
std::optional<int> PhysicalDensity(int widthPixels, int widthMillimetres);

// Xft.dpi when sane, else the physical resolution when sane, else the fallback.
int ChooseDensity(std::optional<int> xftDpi, std::optional<int> physical);

}  // namespace qtui
