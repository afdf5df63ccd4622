#include "platform/linux/ending/shown_value.h"

#include <cstdio>

namespace ending {

namespace {

void Escape(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case 0x1b: out += "\\e"; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

// The length of the well-formed UTF-8 character at value[at], within the
// first end bytes, or 0.
size_t Utf8Length(const std::string& value, size_t at, size_t end)
{
    auto lead = static_cast<unsigned char>(value[at]);
    size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length == 0 || at + length > end) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(value[at + i]) & 0xc0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string ShownValue(const std::string& value)
{
    std::string out;
    size_t shown = value.size() < kShownBytes ? value.size() : kShownBytes;
    for (size_t i = 0; i < shown;) {
        auto byte = static_cast<unsigned char>(value[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f || byte == '\\') Escape(out, byte);
            else out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        size_t length = Utf8Length(value, i, shown);
        // U+0080..U+009F are controls too, for a terminal that reads UTF-8;
        // a byte that starts no whole character is shown by its number.
        bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(value[i + 1]) <= 0x9f;
        if (length == 0 || c1) {
            for (size_t n = length == 0 ? 1 : length; n > 0; --n) Escape(out, static_cast<unsigned char>(value[i++]));
            continue;
        }
        out.append(value, i, length);
        i += length;
    }
    if (shown < value.size()) out += "... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

}  // namespace ending
