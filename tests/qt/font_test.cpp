// How core fonts become Qt fonts, measured with the real fonts through
// fontconfig (on Qt's offscreen platform, so no display is needed).
#include <gtest/gtest.h>

#include <QFontInfo>

#include "platform/qt/fonts.h"

namespace {

backend::Font Serif(int height)
{
    backend::Font font;
    font.name = "Times New Roman";
    font.height = height;
    return font;
}

int CellAt(const QFont& font, int pixelSize)
{
    QFont other = font;
    other.setPixelSize(pixelSize);
    return qtui::CellHeight(other);
}

TEST(Fonts, TheSerifResolvesToItsMetricTwin)
{
    EXPECT_EQ(QFontInfo(qtui::ToQFont(Serif(-13))).family(), QStringLiteral("Liberation Serif"));
}

// Character heights are the em; the cells are what the face's tables give
// with ascent and descent each rounded to pixels (1825 and 443 of 2048).
TEST(Fonts, NegativeHeightIsTheEm)
{
    struct Case {
        int height, em, cell;
    };
    const Case cases[] = {{-10, 10, 11}, {-13, 13, 15}, {-16, 16, 17}, {-22, 22, 25}, {-30, 30, 33}};
    for (const Case& c : cases) {
        QFont font = qtui::ToQFont(Serif(c.height));
        EXPECT_EQ(font.pixelSize(), c.em) << c.height;
        EXPECT_EQ(qtui::CellHeight(font), c.cell) << c.height;
    }
}

TEST(Fonts, PositiveHeightIsTheLargestFittingCell)
{
    for (int height : {1, 2, 11, 15, 17, 33, 34, 100}) {
        QFont font = qtui::ToQFont(Serif(height));
        int size = font.pixelSize();
        ASSERT_GE(size, 1) << height;
        if (size > 1) {
            EXPECT_LE(qtui::CellHeight(font), height) << height;
        }
        EXPECT_GT(CellAt(font, size + 1), height) << height;
    }
}

TEST(Fonts, StylesCarryOver)
{
    backend::Font desc = Serif(-13);
    desc.bold = desc.underline = true;
    QFont font = qtui::ToQFont(desc);
    EXPECT_TRUE(font.bold());
    EXPECT_FALSE(font.italic());
    EXPECT_TRUE(font.underline());
    EXPECT_FALSE(font.strikeOut());
}

}  // namespace
