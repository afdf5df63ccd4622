#include "platform/qt/wayland/density.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/qt/density.h"
#include "platform/qt/wayland/display.h"

namespace qtui {

namespace {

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

int WaylandDensity()
{
    // Not Qt's screen: for an output that gives no physical size, Qt makes
    // one up at 100 dpi, which would pass for a report. A virtual output
    // often claims one millimetre a pixel (25 dpi): the range of the one
    // density rule turns that down as it does any other.
    return ChooseDensity(XftDpiOfResources(UserResources()), SaneDensity(ReportedOutputDensity()));
}

}  // namespace qtui
