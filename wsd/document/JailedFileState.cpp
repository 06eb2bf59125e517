#include "JailedFileState.hpp"

#include <sys/stat.h>

JailedFileState JailedFileState::read(const std::string& path)
{
    JailedFileState state;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return state;
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) +
                       std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    state.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    state.size = static_cast<std::int64_t>(st.st_size);
    return state;
}
