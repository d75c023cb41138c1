/*
 * Turns a typed name into a full path on drive C: under the 8.3 rules, or into an error message.
 * shape_dos_name capitalises the name, rejects bad characters and other drives, then builds one
 * stack of components: the host's working directory first when the name has no leading separator,
 * then the typed parts, with .. popping the stack. dos_shape puts a single host name through the
 * same component rules, so both give the same spelling. Nothing here touches the disk or keeps
 * state.
 */
#include "dos/dos_name.h"

#include "dos/messages.h"

namespace {

constexpr std::size_t max_path_bytes = 129;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_forbidden(unsigned char c) {
    if (c < 0x20)
        return true;
    for (char bad : std::string_view("\"|+,;<=>[]*?"))
        if (c == static_cast<unsigned char>(bad))
            return true;
    return false;
}

// The 8.3 rules for one component; false when DOS calls it a bad name.
bool shape_component(std::string_view in, std::string& out) {
    if (in.front() == '.')
        return false; // "." and ".." are handled by the caller; ".X", "..X", "..." are bad
    std::size_t dot = in.find('.');
    std::string base(in.substr(0, dot));
    std::string ext;
    // With a dot, a base over eight characters or a second dot is an error; without one the
    // overflow becomes the extension, so LONGFILENAME gives LONGFILE.NAM.
    if (dot != std::string_view::npos) {
        ext = in.substr(dot + 1);
        if (ext.find('.') != std::string::npos || base.size() > 8)
            return false;
    } else if (base.size() > 8) {
        ext = base.substr(8);
        base.resize(8);
    }
    if (ext.size() > 3)
        ext.resize(3);
    // A trailing dot leaves the extension empty and is dropped: ABC. gives ABC.
    out = ext.empty() ? base : base + "." + ext;
    return true;
}

// In a host path a backslash is an ordinary character of a name, so only / splits there.
std::vector<std::string_view> split_path(std::string_view path, bool host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is closed too; empty parts from
    // doubled or trailing separators are skipped.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        bool end = i == path.size() || (host ? path[i] == '/' : is_separator(path[i]));
        if (end) {
            if (i > start)
                parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

DosPath failed(const char* message) {
    DosPath path;
    path.error = message;
    return path;
}

} // namespace

std::string dos_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string dos_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

DosPath shape_dos_name(std::string_view raw, std::string_view host_cwd) {
    if (raw.empty())
        return failed(dos_text::bad_file_number);
    std::string name = dos_upper(raw);
    bool has_drive = name.size() >= 2 && name[1] == ':' && name[0] >= 'A' && name[0] <= 'Z';
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // A colon is accepted only right after a drive letter.
        if (is_forbidden(c) || (c == ':' && !(i == 1 && has_drive)))
            return failed(dos_text::bad_file_name);
    }
    std::string_view rest(name);
    if (has_drive) {
        rest.remove_prefix(2);
        if (name[0] != 'C') // the host has drive C: alone
            return failed(!rest.empty() && is_separator(rest.front())
                              ? dos_text::file_not_found
                              : dos_text::device_unavailable);
    }

    DosPath path;
    path.relative = rest.empty() || !is_separator(rest.front());
    if (path.relative)
        for (std::string_view part : split_path(host_cwd, true))
            path.parts.push_back({std::string(part), true});
    // The depth that .. is measured against: from /home/sysop it is 2, so ..\X drops to 1 and
    // clears relative, while A\..\X returns to 2 and stays relative.
    std::size_t cwd_size = path.parts.size();
    for (std::string_view part : split_path(rest, false)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (path.parts.empty())
                return failed(dos_text::bad_file_name);
            path.parts.pop_back();
            if (path.parts.size() < cwd_size)
                path.relative = false; // it climbed out of the working directory
            continue;
        }
        std::string shaped;
        if (!shape_component(part, shaped))
            return failed(dos_text::bad_file_name);
        path.parts.push_back({shaped, false});
    }

    if (path.relative)
        path.cwd_parts = cwd_size;
    path.full = "C:";
    for (const PathPart& part : path.parts)
        path.full += "\\" + (part.on_host ? dos_upper(part.name) : part.name);
    if (path.parts.empty())
        path.full += "\\";
    // The limit counts the drive and every separator; it is checked last because the working
    // directory adds to the length.
    if (path.full.size() > max_path_bytes)
        return failed(dos_text::bad_file_name);
    return path;
}

std::string dos_shape(std::string_view host_name) {
    std::string name = dos_upper(host_name);
    std::string shaped;
    if (name.empty() || name == "." || name == "..")
        return {};
    for (char c : name)
        if (is_forbidden(static_cast<unsigned char>(c)) || c == ':' || is_separator(c))
            return {};
    return shape_component(name, shaped) ? shaped : std::string();
}

std::string directory_of(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return ".";
    // A slash at index 0 is the root itself and is kept, so /a gives / and not an empty string.
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string last_component(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
