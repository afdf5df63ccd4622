#include "fonts.h"

#include <QFontMetrics>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "code_page.h"

namespace qtui {

FontconfigStart::FontconfigStart()
{
    try {
        reading_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to be had: the toolkit reads it when it needs it.
    }
}

void FontconfigStart::Wait()
{
    if (reading_.joinable()) reading_.join();
}

int CellHeight(const QFont& font)
{
    QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
}

int TextAdvance(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// A Qt pixel size is the font's em, which is exactly what a negative height
// asks for. A positive height is the whole cell, so search the em whose
// cell fits it.
QFont ToQFont(const backend::Font& desc)
{
    QFont font(FromCodePage(desc.name));
    font.setBold(desc.bold);
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strikeOut);
    if (desc.height < 0) {
        font.setPixelSize(-desc.height);
    } else if (desc.height > 0) {
        QFont probe = font;
        probe.setPixelSize(1000);
        int size = std::max(1, static_cast<int>(std::lround(desc.height * 1000.0 / std::max(1, CellHeight(probe)))));
        font.setPixelSize(size);
        while (size > 1 && CellHeight(font) > desc.height) font.setPixelSize(--size);
        // Bounded, in case a face's cell stops growing with its size.
        while (size < 4 * desc.height) {
            QFont larger = font;
            larger.setPixelSize(size + 1);
            if (CellHeight(larger) > desc.height) break;
            font = larger;
            ++size;
        }
    }
    return font;
}

}  // namespace qtui
