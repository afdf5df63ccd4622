#include "wayland_density.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "density.h"
#include "wayland_display.h"

namespace qtui {

namespace {

// Beyond these a report is a placeholder or a mistake, not a screen: a
// virtual output often claims one millimetre a pixel (25 dpi).
constexpr int kLeastDensity = 32;
constexpr int kMostDensity = 960;

bool Sane(double density) { return density >= kLeastDensity && density <= kMostDensity; }

// With no X server there is no resource database to ask; the settings the
// desktop publishes for X programs are in the file it would be loaded from.
std::string UserResources()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    std::ifstream file(std::string(home) + "/.Xresources", std::ios::binary);
    std::string text;
    // Only a density is looked for: a resource file of more than this is
    // not one a desktop wrote.
    constexpr std::streamsize kMostRead = 1 << 16;
    text.resize(kMostRead);
    file.read(text.data(), kMostRead);
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

}  // namespace

int WaylandDensityOf(std::optional<int> xftDpi, double outputDpi)
{
    if (xftDpi && Sane(*xftDpi)) return *xftDpi;
    if (Sane(outputDpi)) return static_cast<int>(std::lround(outputDpi));
    return 96;
}

int WaylandDensity()
{
    // Not Qt's screen: for an output that gives no physical size, Qt makes
    // one up at 100 dpi, which would pass for a report.
    return WaylandDensityOf(XftDpiOfResources(UserResources()), ReportedOutputDensity());
}

}  // namespace qtui
