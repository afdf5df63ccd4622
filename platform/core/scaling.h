// Arithmetic of rescaling a layout designed at one density to another.
#pragma once

#include "backend.h"

// number * numerator / denominator, rounded half away from zero, computed
// without intermediate overflow; a result beyond an int is held at its end.
int MulDiv(int number, int numerator, int denominator);

// Scales a control's box so that its right and bottom edges land where the
// scaled edges fall, keeping neighbouring controls flush. Edges are worked
// out wide, so a box at the far end of the range scales without overflow;
// its width and height stay within 0..kMaxExtent.
backend::Bounds ScaleBounds(const backend::Bounds& bounds, int numerator, int denominator);

// The most a width, a height or a font height may be, in a description and
// after rescaling, so that a backend can size, sum and negate any of them.
constexpr int kMaxExtent = 0x7FFF;

// A width or height rescaled, within 0..kMaxExtent.
int ScaleExtent(int extent, int numerator, int denominator);

// A font height rescaled: its sign kept and its size within 1..kMaxExtent,
// since rounding it to 0 would ask for the backend's default size instead.
int ScaleFontHeight(int height, int numerator, int denominator);
