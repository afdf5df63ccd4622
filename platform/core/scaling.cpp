#include "scaling.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Wide enough for an edge (a position plus a size) times any int: below 2^63.
std::int64_t WideMulDiv(std::int64_t number, int numerator, int denominator)
{
    std::int64_t product = number * numerator;
    std::int64_t half = std::llabs(denominator) / 2;
    bool negative = (product < 0) != (denominator < 0);
    std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return negative ? -magnitude : magnitude;
}

// A description may place a control anywhere an int reaches; what scaling
// pushes past that stays at the end of the range instead of wrapping round.
int Saturated(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

int MulDiv(int number, int numerator, int denominator)
{
    return Saturated(WideMulDiv(number, numerator, denominator));
}

backend::Bounds ScaleBounds(const backend::Bounds& b, int numerator, int denominator)
{
    std::int64_t left = WideMulDiv(b.left, numerator, denominator);
    std::int64_t top = WideMulDiv(b.top, numerator, denominator);
    std::int64_t right = WideMulDiv(std::int64_t{b.left} + b.width, numerator, denominator);
    std::int64_t bottom = WideMulDiv(std::int64_t{b.top} + b.height, numerator, denominator);
    backend::Bounds out;
    out.left = Saturated(left);
    out.top = Saturated(top);
    out.width = static_cast<int>(std::clamp<std::int64_t>(right - left, 0, kMaxExtent));
    out.height = static_cast<int>(std::clamp<std::int64_t>(bottom - top, 0, kMaxExtent));
    return out;
}

int ScaleExtent(int extent, int numerator, int denominator)
{
    return std::clamp(MulDiv(extent, numerator, denominator), 0, kMaxExtent);
}

int ScaleFontHeight(int height, int numerator, int denominator)
{
    if (height == 0) return 0;
    std::int64_t size = std::clamp<std::int64_t>(std::llabs(WideMulDiv(height, numerator, denominator)), 1, kMaxExtent);
    return static_cast<int>(height < 0 ? -size : size);
}
