#include "scaling.h"

#include <cstdint>
#include <cstdlib>

int MulDiv(int number, int numerator, int denominator)
{
    std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    std::int64_t half = std::llabs(denominator) / 2;
    bool negative = (product < 0) != (denominator < 0);
    std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

backend::Bounds ScaleBounds(const backend::Bounds& b, int numerator, int denominator)
{
    backend::Bounds out;
    out.left = MulDiv(b.left, numerator, denominator);
    out.top = MulDiv(b.top, numerator, denominator);
    out.width = MulDiv(b.left + b.width, numerator, denominator) - out.left;
    out.height = MulDiv(b.top + b.height, numerator, denominator) - out.top;
    return out;
}
