#include "density.h"

#include <cmath>

namespace qtui {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Rounded first, then held to the range: 31.5 is 32, 960.5 is 961 and out.
std::optional<int> SaneDensity(double density)
{
    if (!(density < kMaxDensity + 1)) return std::nullopt;  // also keeps lround within long
    long rounded = std::lround(density);
    if (rounded < kMinDensity || rounded > kMaxDensity) return std::nullopt;
    return static_cast<int>(rounded);
}

std::optional<int> SaneXftDpi(std::string_view value)
{
    value = Trimmed(value);
    // Digits, at most one point, at least one digit: read by hand, since
    // strtod would take "144abc" as 144 and "0x90" or "inf" as numbers too.
    double whole = 0, scale = 1;
    bool point = false, digits = false;
    for (char c : value) {
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                scale /= 10;
                whole += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
                // Far out of range already; the rest cannot bring it back.
                if (whole > 1e6) return std::nullopt;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return SaneDensity(whole);
}

std::optional<int> XftDpiOfResources(std::string_view resources)
{
    constexpr std::string_view key = "Xft.dpi:";
    std::optional<int> found;
    while (!resources.empty()) {
        size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        if (line.substr(0, key.size()) == key) found = SaneXftDpi(line.substr(key.size()));
    }
    return found;
}

std::optional<int> PhysicalDensity(int widthPixels, int widthMillimetres)
{
    if (widthPixels <= 0 || widthMillimetres <= 0) return std::nullopt;
    return SaneDensity(widthPixels * 25.4 / widthMillimetres);
}

int ChooseDensity(std::optional<int> xftDpi, std::optional<int> physical)
{
    if (xftDpi) return *xftDpi;
    if (physical) return *physical;
    return kFallbackDensity;
}

}  // namespace qtui
