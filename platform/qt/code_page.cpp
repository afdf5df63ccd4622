#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace qtui {

// The core hands over Windows-1252 bytes. glibc's converter knows the code
// page except for the five bytes it leaves unassigned; the system the texts
// come from passes those through as the C1 control of the same number, and
// so do we.
QString FromCodePage(const std::string& bytes)
{
    iconv_t converter = ::iconv_open("UTF-8", "WINDOWS-1252");
    if (converter == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string out;
    std::vector<char> chunk(4 * bytes.size() + 8);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* dst = chunk.data();
        size_t dstLeft = chunk.size();
        size_t done = ::iconv(converter, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk.data(), static_cast<size_t>(dst - chunk.data()));
        if (done == static_cast<size_t>(-1) && errno == EILSEQ) {
            unsigned char unassigned = static_cast<unsigned char>(*in);
            out += static_cast<char>(0xC0 | (unassigned >> 6));
            out += static_cast<char>(0x80 | (unassigned & 0x3F));
            ++in;
            --inLeft;
        } else if (done == static_cast<size_t>(-1)) {
            break;
        }
    }
    ::iconv_close(converter);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace qtui
