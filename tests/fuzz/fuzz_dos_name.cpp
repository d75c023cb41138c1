// Name shaping on any name: a good name is a short, clean, 8.3 path that
// shapes to itself again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/dos_name.h"

namespace {

// With no dot, `base` is the whole length and the search for a second dot starts past the end,
// finding nothing. "A.TXT" gives base 1 and ext 3.
bool clean_component(const std::string& part) {
    std::size_t dot = part.find('.');
    std::size_t base = dot == std::string::npos ? part.size() : dot;
    std::size_t ext = dot == std::string::npos ? 0 : part.size() - dot - 1;
    if (part.empty() || base == 0 || base > 8 || ext > 3 ||
        part.find('.', base + 1) != std::string::npos)
        return false;
    // Unsigned, so that bytes from 80h up don't turn negative and fail the control character test.
    for (unsigned char c : part)
        if (c < 0x20 || std::string("\"|+,;<=>[]*?:\\/").find(char(c)) != std::string::npos ||
            (c >= 'a' && c <= 'z'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    DosPath path = shape_dos_name(name, "/bbs/node1");
    // A refused name is a valid outcome; the checks below hold only for accepted ones.
    if (!path.error.empty())
        return 0;
    if (path.full.size() > 129 || path.full.compare(0, 3, "C:\\") != 0)
        std::abort();
    for (const PathPart& part : path.parts)
        if (!part.on_host && !clean_component(part.name))
            std::abort();
    // A different directory is given on purpose: a full path must shape to itself wherever the run
    // stands.
    DosPath again = shape_dos_name(path.full, "/elsewhere");
    if (!again.error.empty() || again.full != path.full)
        std::abort();
    return 0;
}
