// The first-line rules on any file, fed in two chunks split anywhere: the
// split never matters, and the text holds no NUL and no 1Ah.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/first_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t split = data[0] % size;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    FirstLineScan whole;
    scan_first_line(whole, bytes);
    FirstLineScan parts;
    split = split < bytes.size() ? split : bytes.size();
    scan_first_line(parts, bytes.substr(0, split));
    scan_first_line(parts, bytes.substr(split));
    if (whole.text != parts.text || whole.past_end != parts.past_end || whole.ended != parts.ended)
        std::abort();
    if (whole.text.find('\0') != std::string::npos || whole.text.find('\x1a') != std::string::npos)
        std::abort();
    if (whole.text.size() > bytes.size())
        std::abort();
    return 0;
}
