// TFont: what a control's text looks like.
#pragma once

#include "backend.h"
#include "types.h"

class TFont {
public:
    AnsiString Name = "Arial";
    // Negative: character height in pixels; positive: cell height.
    int Height = -11;
    TColor Color = clWindowText;
    int Charset = DEFAULT_CHARSET;
    TFontStyles Style = 0;

    bool operator==(const TFont&) const = default;
};

backend::Color ToBackendColor(TColor color);
backend::Font ToBackendFont(const TFont& font);
