/*
 * Resolves the running executable through the /proc/self/exe link and cuts its file name from the
 * result, with a fixed fallback name when the link cannot be read.
 */
#include "program_path.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace qtui {

std::string ProgramPath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "galejo";
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ProgramName()
{
    std::string path = ProgramPath();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qtui
