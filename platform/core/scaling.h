// Arithmetic of rescaling a layout designed at one density to another.
#pragma once

#include "backend.h"

// number * numerator / denominator, rounded half away from zero, computed
// without intermediate overflow; a result beyond an int is held at its end.
int MulDiv(int number, int numerator, int denominator);

// Scales a control's box so that its right and bottom edges land where the
// scaled edges fall, keeping neighbouring controls flush. Edges are worked
// out wide, so a box at the far end of the range scales without overflow.
backend::Bounds ScaleBounds(const backend::Bounds& bounds, int numerator, int denominator);
