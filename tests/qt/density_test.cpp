// What the display tells the program about its screen, turned into the one
// density the window and the boxes are drawn for; and what a box may take.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/qt/density.h"
#include "platform/qt/scaled_box.h"
#include "platform/qt/wayland/display.h"
#include "platform/qt/x11/screen_depth.h"

namespace {

TEST(SaneXftDpi, TakesDecimalNumbersWithinRangeAndNothingElse)
{
    struct Case {
        const char* value;
        std::optional<int> density;
    };
    // The value is rounded first and then held to 32 through 960: 31.5 becomes 32 and passes, 31.4
    // becomes 31 and fails, 960.4 passes as 960 and 960.5 fails as 961. Whitespace around the
    // number is accepted, but not inside it. A leading zero doesn't mean octal, so 0120 is 120.
    // Signs, exponents, hex and trailing text refuse the whole value instead of yielding the
    // digits before them.
    for (Case c : {Case{"96", 96}, Case{"120", 120}, Case{"\t144", 144}, Case{" 192 ", 192}, Case{"288\r", 288},
                   Case{"96.5", 97}, Case{"96.49", 96}, Case{"119.5", 120}, Case{"0120", 120}, Case{"120.", 120},
                   Case{".5e3", std::nullopt}, Case{"32", 32}, Case{"31.5", 32}, Case{"31.4", std::nullopt},
                   Case{"960", 960}, Case{"960.4", 960}, Case{"960.5", std::nullopt}, Case{"10", std::nullopt},
                   Case{"0", std::nullopt}, Case{"10000", std::nullopt}, Case{"100000", std::nullopt},
                   Case{"99999999999999999999999", std::nullopt}, Case{"144abc", std::nullopt},
                   Case{"abc", std::nullopt}, Case{"", std::nullopt}, Case{" ", std::nullopt}, Case{".", std::nullopt},
                   Case{"-96", std::nullopt}, Case{"+96", std::nullopt}, Case{"1e2", std::nullopt},
                   Case{"0x60", std::nullopt}, Case{"inf", std::nullopt}, Case{"nan", std::nullopt},
                   Case{"96.5.1", std::nullopt}, Case{"9 6", std::nullopt}, Case{"96,5", std::nullopt}}) {
        EXPECT_EQ(qtui::SaneXftDpi(c.value), c.density) << '"' << c.value << '"';
    }
}

TEST(XftDpiOfResources, ReadsTheLastEntryOfTheDatabase)
{
    struct Case {
        const char* resources;
        std::optional<int> density;
    };
    // The last Xft.dpi line decides even when its value is unusable: 120 followed by 144abc gives
    // nothing, not 120. The name must match exactly, so neither Xft.dpix nor the wildcard *.dpi
    // counts, and the final line may lack its newline.
    for (Case c : {Case{"Xft.dpi:\t144\n", 144}, Case{"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
                   Case{"Xft.dpi:\t96\nXft.dpi:\t120\n", 120}, Case{"Xft.dpi:\t120\nXft.dpi:\t144abc\n", std::nullopt},
                   Case{"Xft.dpi:\t120", 120}, Case{"Xft.dpix:\t120\n", std::nullopt},
                   Case{"*.dpi:\t120\n", std::nullopt}, Case{"", std::nullopt},
                   Case{"Xft.dpi:\t10000\n", std::nullopt}, Case{"Xft.dpi:\t96.5\n", 97}}) {
        EXPECT_EQ(qtui::XftDpiOfResources(c.resources), c.density) << c.resources;
    }
}

TEST(ChooseDensity, FallsBackFromXftDpiToTheScreenToNinetySix)
{
    // Pixels times 25.4 over millimetres, rounded: 1280 across 339 mm is 95.9, hence 96, and
    // across 169 mm it is 192.4, hence 192. A zero in either argument gives no density.
    EXPECT_EQ(qtui::PhysicalDensity(1280, 339), 96);
    EXPECT_EQ(qtui::PhysicalDensity(1280, 169), 192);
    EXPECT_EQ(qtui::PhysicalDensity(1280, 0), std::nullopt);
    EXPECT_EQ(qtui::PhysicalDensity(0, 339), std::nullopt);
    EXPECT_EQ(qtui::PhysicalDensity(1280, 1), std::nullopt) << "32512 dpi is nobody's screen";
    EXPECT_EQ(qtui::PhysicalDensity(100, 10000), std::nullopt) << "0.25 dpi neither";

    // The first argument wins whenever it is present, even over a larger screen density.
    EXPECT_EQ(qtui::ChooseDensity(144, 192), 144);
    EXPECT_EQ(qtui::ChooseDensity(std::nullopt, 192), 192);
    EXPECT_EQ(qtui::ChooseDensity(std::nullopt, std::nullopt), 96);
}

TEST(LogicalOutputDensity, CountsTheLogicalPixelsAFractionalScaleLeaves)
{
    // A logicalWidth of 0 means it is not known, and the mode's pixels divided by the scale stand
    // in: 1920 at scale 2 counts as 960. A scale of 0 acts as 1. With a logical width given, the
    // mode isn't needed, so 0 mode pixels still give a density; without a physical width the
    // result is 0.
    struct Case {
        int modePixels, scale, logicalWidth, millimetres;
        double density;
    };
    // 1920 pixels across 300 mm: 162.6 dpi in device pixels. At a scale of
    // 1.5 there are 1280 logical pixels, 108.4 dpi; wl_output says only 2,
    // which would make it 81.3.
    for (Case c : {Case{1920, 2, 1280, 300, 1280 * 25.4 / 300}, Case{1920, 2, 0, 300, 960 * 25.4 / 300},
                   Case{1920, 1, 0, 300, 1920 * 25.4 / 300}, Case{1920, 1, 1920, 300, 1920 * 25.4 / 300},
                   Case{2560, 2, 1280, 0, 0}, Case{0, 1, 0, 300, 0}, Case{1920, 0, 0, 300, 1920 * 25.4 / 300},
                   Case{0, 1, 1280, 300, 1280 * 25.4 / 300}}) {
        // The result stays unrounded here, unlike PhysicalDensity's.
        EXPECT_DOUBLE_EQ(qtui::LogicalOutputDensity(c.modePixels, c.scale, c.logicalWidth, c.millimetres), c.density)
            << c.modePixels << " px, scale " << c.scale << ", " << c.logicalWidth << " logical, " << c.millimetres
            << " mm";
    }
}

TEST(BoxLimits, GrowWithTheDensityFromTheDesignAt120)
{
    struct Case {
        int density, width, button, icon;
    };
    // Each limit is its value at 120 times density / 120, rounded to the nearest pixel on its own.
    // At 97 the width 404.2 becomes 404, the button 64.7 becomes 65 and the icon 25.9 becomes 26;
    // at 144 the icon's 38.4 goes down to 38.
    for (Case c : {Case{96, 400, 64, 26}, Case{120, 500, 80, 32}, Case{144, 600, 96, 38}, Case{192, 800, 128, 51},
                   Case{240, 1000, 160, 64}, Case{288, 1200, 192, 77}, Case{97, 404, 65, 26}}) {
        qtui::BoxLimits limits = qtui::BoxLimitsAt(c.density);
        EXPECT_EQ(limits.width, c.width) << c.density;
        EXPECT_EQ(limits.buttonWidth, c.button) << c.density;
        EXPECT_EQ(limits.iconSize, c.icon) << c.density;
    }
}

TEST(UndrawableScreen, RefusesEightBitsAndFewer)
{
    for (int depth : {1, 4, 8}) {
        // Zeroed apart from root_depth, so the verdict can rest on the depth alone.
        xcb_screen_t screen{};
        screen.root_depth = static_cast<uint8_t>(depth);
        EXPECT_EQ(qtui::UndrawableScreen(&screen),
                  "its screen has " + std::to_string(depth) + "-bit colour; at least 15 bits a pixel are needed");
    }
    // 15 is the lowest depth accepted, the same figure the refusal message names.
    for (int depth : {15, 16, 24, 30, 32}) {
        xcb_screen_t screen{};
        screen.root_depth = static_cast<uint8_t>(depth);
        EXPECT_EQ(qtui::UndrawableScreen(&screen), "") << depth;
    }
    // A null screen gets a message of its own and must not be dereferenced for its depth.
    EXPECT_EQ(qtui::UndrawableScreen(nullptr), "the display has no such screen");
}

}  // namespace
