// The program's icon file as the window gets it, checked against what Qt's
// own icon decoder reads from the same bytes (on Qt's offscreen platform, so
// no display is needed).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/embedded.h"
#include "platform/qt/icon_file.h"

namespace {

std::string ProgramIcon()
{
    std::optional<std::string_view> data = EmbeddedResource("MAINICON");
    return data ? std::string(*data) : std::string();
}

unsigned Word(const std::string& file, size_t at)
{
    return static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8;
}

std::string WithLong(std::string file, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    return file;
}

// Qt's decoder's reading of image index of the file.
QImage ReaderImage(const std::string& file, int index)
{
    QByteArray bytes(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    if (!reader.jumpToImage(index)) return {};
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// The same file with only the directory entries of the given depth.
std::string OnlyDepth(const std::string& file, unsigned depth)
{
    std::vector<std::string> kept;
    for (unsigned i = 0; i < Word(file, 4); ++i) {
        std::string entry = file.substr(6 + 16 * i, 16);
        if (Word(entry, 6) == depth) kept.push_back(entry);
    }
    std::string result = file.substr(0, 4);
    result += static_cast<char>(kept.size());
    result += '\0';
    for (const std::string& entry : kept) result += entry;
    // The images stay where they were: the offsets still point at them.
    result += file.substr(result.size());
    return result;
}

// Each size in the icon against the reader's image of the entry of that
// size and depth.
void ExpectSameAsReader(const std::string& file, unsigned depth)
{
    QIcon icon = qtui::IconFromIconFile(file);
    std::vector<int> sizes;
    for (QSize size : icon.availableSizes()) sizes.push_back(size.width());
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
    for (unsigned i = 0; i < Word(file, 4); ++i) {
        int side = static_cast<unsigned char>(file[6 + 16 * i]);
        if (Word(file, 6 + 16 * i + 6) != depth) continue;
        QImage shown = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        QImage expected = ReaderImage(file, static_cast<int>(i));
        ASSERT_FALSE(expected.isNull()) << "entry " << i;
        EXPECT_EQ(shown, expected) << side << "x" << side << " at " << depth << " bits";
    }
}

TEST(IconFile, TheProgramIconGivesEachSizeInItsDeepestImage)
{
    std::string file = ProgramIcon();
    ASSERT_FALSE(file.empty());
    ExpectSameAsReader(file, 32);
}

TEST(IconFile, ImagesWithoutTheirOwnAlphaGoThroughQtsDecoder)
{
    ExpectSameAsReader(OnlyDepth(ProgramIcon(), 8), 8);
}

TEST(IconFile, BrokenFilesGiveWhatTheyCanAndNeverReadPastTheEnd)
{
    std::string file = ProgramIcon();
    std::string offsetsPastTheEnd = file;
    for (unsigned i = 0; i < Word(file, 4); ++i)
        offsetsPastTheEnd = WithLong(offsetsPastTheEnd, 6 + 16 * i + 12, static_cast<std::uint32_t>(file.size()) + 1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"the header only", file.substr(0, 6)},
        {"a directory longer than the file", file.substr(0, 6 + 16 * 3)},
        {"the images cut off", file.substr(0, file.size() / 3)},
        {"every offset past the end", offsetsPastTheEnd},
        {"a size field too large", WithLong(file, 6 + 8, 0xffffffffu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QIcon icon = qtui::IconFromIconFile(c.bytes);
        for (QSize size : icon.availableSizes()) EXPECT_FALSE(icon.pixmap(size).isNull());
    }
    EXPECT_TRUE(qtui::IconFromIconFile("").isNull());
}

}  // namespace
