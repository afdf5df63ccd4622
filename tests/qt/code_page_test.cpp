// The conversion every text of the program goes through on its way to Qt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qt/code_page.h"

namespace {

struct Case {
    const char* what;
    std::string bytes;
    std::vector<char16_t> expected;
};

// Compares raw UTF-16 units, so that control characters and an embedded zero count like any other
// unit.
std::vector<char16_t> Units(const QString& text)
{
    std::vector<char16_t> units;
    for (QChar c : text) units.push_back(c.unicode());
    return units;
}

TEST(CodePage, ConvertsEachKindOfByte)
{
    // The literal before "b" is split because a hex escape takes every hex digit that follows, and
    // \x9eb would be one escape. The zero-byte case passes its length, since a string built from
    // the bare literal would stop at the zero.
    const Case cases[] = {
        {"nothing", "", {}},
        {"plain ASCII", "Exit", {u'E', u'x', u'i', u't'}},
        {"z with caron from the first alert", "u\x9e", {u'u', 0x017E}},
        {"the euro sign and curly quotes", "\x80\x93\x94", {0x20AC, 0x201C, 0x201D}},
        {"Latin-1 letters", "\xe0\xff", {0x00E0, 0x00FF}},
        {"the five unassigned bytes pass as C1 controls", "\x81\x8d\x8f\x90\x9d",
         {0x0081, 0x008D, 0x008F, 0x0090, 0x009D}},
        {"text goes on after an unassigned byte", "a\x81\x9e" "b", {u'a', 0x0081, 0x017E, u'b'}},
        {"a zero byte inside", std::string("a\0b", 3), {u'a', 0, u'b'}},
    };
    for (const Case& c : cases) EXPECT_EQ(Units(qtui::FromCodePage(c.bytes)), c.expected) << c.what;
}

TEST(CodePage, KeepsLongTextWhole)
{
    std::string bytes(10000, '\x9e');
    QString text = qtui::FromCodePage(bytes);
    // Each input byte must give exactly one unit, so 10000 bytes give 10000.
    ASSERT_EQ(text.size(), 10000);
    EXPECT_EQ(text.count(QChar(0x017E)), 10000);
}

}  // namespace
