/*
 * Builds a QIcon from the bytes of an ICO file. The directory is first reduced to one entry per
 * size; each of those is tried as plain 32-bit pixels and, where that declines, given to Qt's
 * image reader. An entry neither can read is left out, and the others still count.
 */
#include "icon_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace qtui {

namespace {

struct Entry {
    int index = 0;
    int width = 0, height = 0;
    unsigned depth = 0;
    std::uint32_t size = 0, offset = 0;
};

std::uint16_t Word(std::string_view data, size_t at) { return qFromLittleEndian<std::uint16_t>(data.data() + at); }
std::uint32_t Long(std::string_view data, size_t at) { return qFromLittleEndian<std::uint32_t>(data.data() + at); }

// The deepest entry of each size in the file's directory.
std::map<std::pair<int, int>, Entry> DeepestOfEachSize(std::string_view file)
{
    std::map<std::pair<int, int>, Entry> best;
    if (file.size() < 6) return best;
    unsigned count = Word(file, 4);
    // Three entries need 6 + 48 = 54 bytes; a file too short for its own count yields no entries
    // at all.
    if (file.size() < 6 + 16 * static_cast<size_t>(count)) return best;
    for (unsigned i = 0; i < count; ++i) {
        size_t at = 6 + 16 * static_cast<size_t>(i);
        Entry entry;
        entry.index = static_cast<int>(i);
        entry.width = static_cast<unsigned char>(file[at]) == 0 ? 256 : static_cast<unsigned char>(file[at]);
        entry.height = static_cast<unsigned char>(file[at + 1]) == 0 ? 256 : static_cast<unsigned char>(file[at + 1]);
        entry.depth = Word(file, at + 6);
        entry.size = Long(file, at + 8);
        entry.offset = Long(file, at + 12);
        auto it = best.find({entry.width, entry.height});
        // On equal depth the earlier entry stays: depths 8, 32, 32 for one size keep the second.
        if (it == best.end() || entry.depth > it->second.depth) best[{entry.width, entry.height}] = entry;
    }
    return best;
}

// A 32-bit image with its own alpha is the colours as they are, bottom row
// first: copied straight into place, which spares loading an image decoder
// while the window is on its way to the screen. Anything else (a PNG entry,
// a palette, alpha left to the mask) is not handled here.
std::optional<QImage> PlainArgbImage(std::string_view file, const Entry& entry)
{
    constexpr size_t kHeaderSize = 40;
    // The offset is compared first, because the subtraction is unsigned and would wrap for an
    // offset past the end.
    if (entry.offset > file.size() || file.size() - entry.offset < kHeaderSize) return std::nullopt;
    // substr stops at the end of the file, so dib may be shorter than entry.size; later checks use
    // dib.size().
    std::string_view dib = file.substr(entry.offset, entry.size);
    if (dib.size() < kHeaderSize || Long(dib, 0) != kHeaderSize) return std::nullopt;
    auto width = static_cast<std::int32_t>(Long(dib, 4));
    auto doubledHeight = static_cast<std::int32_t>(Long(dib, 8));
    // The header's height counts colour rows plus mask rows, so a 32 by 32 entry must say 64.
    if (width != entry.width || doubledHeight != 2 * entry.height || Word(dib, 14) != 32 || Long(dib, 16) != 0)
        return std::nullopt;
    size_t rowBytes = static_cast<size_t>(width) * 4;
    if (dib.size() - kHeaderSize < rowBytes * static_cast<size_t>(entry.height)) return std::nullopt;
    QImage image(width, entry.height, QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
    bool anyAlpha = false;
    for (int row = 0; row < entry.height; ++row) {
        // For a 32 by 32 image, row 0 reads stored row 31, at 40 + 128 * 31 = 4008.
        const char* source = dib.data() + kHeaderSize + rowBytes * static_cast<size_t>(entry.height - 1 - row);
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < width; ++column) {
            QRgb pixel = qFromLittleEndian<std::uint32_t>(source + 4 * static_cast<size_t>(column));
            anyAlpha = anyAlpha || qAlpha(pixel) != 0;
            target[column] = pixel;
        }
    }
    if (!anyAlpha) return std::nullopt;
    return image;
}

}  // namespace

QIcon IconFromIconFile(std::string_view file)
{
    QIcon icon;
    std::optional<QImageReader> reader;
    QByteArray bytes;
    QBuffer buffer;
    for (const auto& [size, entry] : DeepestOfEachSize(file)) {
        std::optional<QImage> image = PlainArgbImage(file, entry);
        if (!image) {
            // Made for the first entry the direct copy declines and kept for later ones, so the
            // file's bytes are copied at most once.
            if (!reader) {
                bytes = QByteArray(file.data(), static_cast<qsizetype>(file.size()));
                buffer.setBuffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                reader.emplace(&buffer, "ico");
            }
            // The map runs by width, then height, so the reader needs the entry's own place in the
            // directory.
            if (reader->jumpToImage(entry.index)) image = reader->read();
        }
        if (image && !image->isNull()) icon.addPixmap(QPixmap::fromImage(*image));
    }
    return icon;
}

}  // namespace qtui
