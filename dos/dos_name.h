// DOS file-name completion and shaping: pure rules, the same on every host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// A host path's directory: "." for a bare name, the root for a name in it.
std::string directory_of(std::string_view path);
/// A host path's last component.
std::string last_component(std::string_view path);

/// One component of a completed path.
struct PathPart {
    std::string name; ///< as DOS shaped it, or as the host spells it
    bool on_host;     ///< taken from the host's working directory as it stands
};

/// A name completed and shaped, or the reason it cannot be.
struct DosPath {
    std::string error;           ///< the failure's message; empty when the name is good
    std::string full;            ///< the completed DOS path, "C:\BBS\ACT.LOG"
    std::vector<PathPart> parts; ///< the components below the root
    /// Leading parts that are still the working directory's own, when the
    /// name was completed with it; the rest is then a path relative to it.
    std::size_t cwd_parts = 0;
    bool relative = false;
};

/// Completes `name` against drive C: and its current directory `host_cwd`
/// (a host path such as "/home/sysop"), then shapes it the DOS way.
DosPath shape_dos_name(std::string_view name, std::string_view host_cwd);

/// a to z in capitals; every other byte unchanged.
std::string dos_upper(std::string_view text);

/// A to Z in small letters; every other byte unchanged.
std::string dos_lower(std::string_view text);

/// The DOS shape of one host name ("bbs_system" gives BBS_SYST.EM); empty
/// when DOS could not name it.
std::string dos_shape(std::string_view host_name);
