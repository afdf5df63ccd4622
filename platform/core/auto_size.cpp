#include "auto_size.h"

#include <algorithm>
#include <cstdint>

#include "scaling.h"

namespace {

// One side of the box: its own extent, grown to need and held to room and
// to the most any extent may be.
int Fit(int start, int extent, int need, int client)
{
    std::int64_t room = std::max<std::int64_t>(extent, std::int64_t{client} - start);
    std::int64_t grown = std::min<std::int64_t>({std::max(extent, need), room, kMaxExtent});
    return static_cast<int>(std::max<std::int64_t>(grown, extent));
}

}  // namespace

std::string VisibleText(const std::string& caption)
{
    size_t end = caption.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : caption.substr(0, end + 1);
}

backend::Bounds SizeToText(const backend::Bounds& box, int textWidth, int textHeight, int clientWidth,
                           int clientHeight)
{
    backend::Bounds out = box;
    out.width = Fit(box.left, box.width, textWidth, clientWidth);
    out.height = Fit(box.top, box.height, textHeight, clientHeight);
    return out;
}
