// The host services whose work is the same on every backend: joining texts
// within their limit, and the line a fatal stop leaves in the log.
#include "host/backend.h"
#include "host/host.h"

namespace {

// What the log gets when the run ends in a fatal stop (note_if_stopped).
std::string stop_line;
std::string stop_path;

} // namespace

Text join_text(std::initializer_list<std::string_view> parts) {
    HOST_ENTRY();
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    if (size > text_limit)
        fatal_stop("Illegal function call");
    Text text;
    text.reserve(size);
    for (std::string_view part : parts)
        text += part;
    return text;
}

void note_if_stopped(std::string_view name, std::string_view line) {
    HOST_ENTRY();
    stop_line.clear();
    HostFile file = find_dos_file(name, false);
    if (line.empty() || !file.error.empty() || !file.exists)
        return;
    stop_line = line;
    stop_path = file.path;
}

void append_stop_note(std::string_view message) {
    if (stop_line.empty())
        return;
    std::string text = stop_line;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0)
        text += message;
    text += "\r\n";
    stop_line.clear();
    // As far as it goes: the run is already ending with its report.
    append_quietly(stop_path, text);
}
