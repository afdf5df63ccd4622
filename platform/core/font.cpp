/*
 * Converts the library's colours and fonts to the plain structures a backend takes. A font's
 * colour goes through ToBackendColor too, so an unsupported system colour makes either conversion
 * throw.
 */
#include "font.h"

#include "exception.h"

backend::Color ToBackendColor(TColor color)
{
    backend::Color out;
    if (color == clBtnFace) {
        out.kind = backend::Color::Kind::ButtonFace;
    } else if (color == clWindowText) {
        out.kind = backend::Color::Kind::WindowText;
    } else if (color < 0) {
        throw Exception("unsupported system colour " + std::to_string(color & 0xFF));
    } else {
        // Red is the lowest byte: 0xFF8040 gives red 64, green 128 and blue 255.
        out.red = static_cast<std::uint8_t>(color & 0xFF);
        out.green = static_cast<std::uint8_t>((color >> 8) & 0xFF);
        out.blue = static_cast<std::uint8_t>((color >> 16) & 0xFF);
    }
    return out;
}

backend::Font ToBackendFont(const TFont& font)
{
    backend::Font out;
    out.name = font.Name;
    out.height = font.Height;
    out.color = ToBackendColor(font.Color);
    out.charset = font.Charset;
    out.bold = (font.Style & fsBold) != 0;
    out.italic = (font.Style & fsItalic) != 0;
    out.underline = (font.Style & fsUnderline) != 0;
    out.strikeOut = (font.Style & fsStrikeOut) != 0;
    return out;
}
