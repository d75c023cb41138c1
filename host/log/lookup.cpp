// The run's log found on the host, and the places it is in: the root's
// check of who may plant names there, and the turn of the directories.
#include <deque>

#include "host/log/log_parts.h"

using namespace runlog;

namespace {

// What a name leads to on the host, to tell later whether it changed.
struct Seen {
    bool exists = false;
    FileIdentity identity;
    bool operator==(const Seen&) const = default;
};

Seen seen_at(const std::string& path) {
    FileState state;
    if (state_of_path(path, state) != 0)
        return {};
    return {true, state.identity};
}

} // namespace

namespace runlog {

// The log's name as the user typed it: the tail's first bytes, when the
// tail begins with the name in the user's own case; else empty.
std::string typed_name(std::string_view name) {
    std::string tail = typed_tail();
    if (tail.size() < name.size() || dos_upper(tail.substr(0, name.size())) != name)
        return {};
    return tail.substr(0, name.size());
}

// The run's log on the host, found once and remembered by its name: the
// name as typed when it names an existing file, long or not, with no DOS
// shaping; else the DOS name. A blank or a tab in it would split it on
// the command lines, and the archiver and DEL would act on other files.
HostFile find_run_log(std::string_view name) {
    static std::string last_name;
    static std::string last_typed;
    static HostFile last;
    static Seen last_seen;
    std::string typed = typed_name(name);
    // The same name, still leading where it led: the lookup stands.
    if (!last_name.empty() && name == last_name && typed == last_typed &&
        seen_at(last.path) == last_seen)
        return last;
    if (name.find_first_of(" \t") != std::string_view::npos)
        return failure<HostFile>("a blank or tab in the name", dos_text::bad_file_name);
    // A line end or other control character would split the note and the
    // report, and no DOS name holds one.
    for (unsigned char c : std::string(name) + typed)
        if (c < 0x20 || c == 0x7f)
            return failure<HostFile>("a control character in the name", dos_text::bad_file_name);
    HostFile file = find_dos_file(name, true);
    if (!typed.empty() && seen_at(typed).exists) {
        // Its last component in the host's own spelling, where the host
        // finds names in any case (Windows), so that the new log keeps it.
        std::string last = last_component(typed);
        std::string own = host_entry(directory_of(typed), last);
        file.ok = true;
        file.path = own.empty() ? typed : typed.substr(0, typed.size() - last.size()) + own;
        file.exists = true;
    }
    if (!file.ok)
        return file;
    last_name = name;
    last_typed = typed;
    last = file;
    last_seen = seen_at(file.path);
    return file;
}

HostFile look_up_log(std::string_view name) {
    std::string typed = typed_name(name);
    log_subject = typed.empty() ? std::string(name) : typed;
    return find_run_log(name);
}

} // namespace runlog

namespace {

// The working directory, where the archive is made, and the log's own (the
// working one again where the log's name leads nowhere yet).
std::array<std::string, 2> run_directories(std::string_view log_name) {
    HostFile log = find_run_log(log_name);
    return {".", log.ok ? directory_of(log.path) : "."};
}

// Why another user could plant names in the place, or "" when no one but
// the administrator can, and the user to run as instead where there is
// one. The directories ZEV works in must be root's alone; one above them,
// or passed through on the way, may also be sticky and root's, as /tmp is.
// An ACL entry that grants write counts as the bits do.
struct Planter {
    std::string why;
    std::uint32_t user = 0; ///< the user to run as; 0 for none known
};
Planter others_may_plant(const Place& place, bool above) {
    if (above && place.sticky && place.owner == 0)
        return {};
    if (place.owner != 0)
        return {(place.owner_writes ? "writable by " : "owned by ") + user_name(place.owner),
                place.owner};
    for (std::uint32_t user : place.acl_users)
        if (user != 0)
            return {"writable by " + user_name(user), user};
    if (place.group_writes && place.group != 0)
        return {"writable by the group " + group_name(place.group)};
    for (std::uint32_t group : place.acl_groups)
        if (group != 0)
            return {"writable by the group " + group_name(group)};
    if (place.others_write)
        return {"writable by every user"};
    return {};
}

void refuse_planted(const std::string& path, const Planter& planter) {
    std::string advice = planter.user != 0
                             ? "run ZEV as that user (crontab -u " + user_name(planter.user) +
                                   ", or User= in the service)"
                             : "run ZEV as the board's user (crontab -u, or User= in the service)";
    fatal_stop_on(path, planter.why + ": " + advice, dos_text::access_denied);
}

void check_place(const Place& place, bool above) {
    Planter planter = others_may_plant(place, above);
    if (!planter.why.empty())
        refuse_planted(place.path, planter);
}

// A directory that is not there, or a name on the way that is no
// directory, is a path not found.
[[noreturn]] void stop_on_way(const std::string& path, SysError error) {
    std::string_view message = dos_message(error, false);
    if (message == dos_text::file_not_found)
        message = dos_text::path_not_found;
    fatal_stop_on(path, cause_of(error), message);
}

std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == path_separator() ? dir + name
                                                         : dir + path_separator() + name;
}

// The names of a path, in order.
std::deque<std::string> names_of(const std::string& path) {
    std::deque<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t cut = path.find_first_of(std::string("/") + path_separator(), at);
        if (cut == std::string::npos)
            cut = path.size();
        if (cut > at)
            names.push_back(path.substr(at, cut - at));
        at = cut + 1;
    }
    return names;
}

// Follows the directory's path name by name, as the system resolves it,
// and checks each directory before a name in it is looked at, and each
// link before it is followed: a name that only root may change cannot
// lead elsewhere between this check and the run's use of the path as
// typed. Every directory on the way counts as one above the last, which
// must be root's alone. A relative path starts from the working directory,
// `working` (it and those above it, nearest first, checked already).
void check_way(const std::string& dir, const std::vector<Place>& working) {
    // Where the walk is: the directories from the root down, each checked.
    std::vector<Place> chain;
    std::string root = path_root(dir);
    if (root.empty()) {
        chain.assign(working.rbegin(), working.rend());
    } else {
        Place top;
        if (SysError error = place_of_name(root, top))
            stop_on_way(root, error);
        check_place(top, true);
        chain.push_back(top);
    }
    std::deque<std::string> names = names_of(dir.substr(root.size()));
    int links = 0;
    while (!names.empty()) {
        std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        Place place;
        std::string path = joined(chain.back().path, name);
        if (SysError error = place_of_name(path, place))
            stop_on_way(path, error);
        if (place.link) {
            // In a sticky directory the link's owner may still replace it.
            if (chain.back().sticky && place.owner != 0)
                refuse_planted(path, {"a link owned by " + user_name(place.owner), place.owner});
            if (++links > 40)
                fatal_stop_on(path, "too many links on the way", dos_text::path_not_found);
            std::deque<std::string> target =
                names_of(place.target.substr(path_root(place.target).size()));
            names.insert(names.begin(), target.begin(), target.end());
            if (!path_root(place.target).empty())
                chain.resize(1);
            continue;
        }
        if (!place.directory)
            fatal_stop_on(path, "not a directory", dos_text::path_not_found);
        check_place(place, true);
        chain.push_back(place);
    }
    check_place(chain.back(), false);
}

} // namespace

void check_places(std::string_view log_name) {
    HOST_ENTRY();
    if (!runs_as_root())
        return;
    std::array<std::string, 2> dirs = run_directories(log_name);
    // The working directory is held by the run itself: it and the
    // directories above it, as they resolve.
    std::vector<Place> working;
    if (SysError error = places_up_from(dirs[0], working))
        stop_on_way(dirs[0], error);
    for (std::size_t i = 0; i < working.size(); ++i)
        check_place(working[i], i > 0);
    // The log's is used by its path as typed: checked as it is typed.
    check_way(dirs[1], working);
}

namespace {

// The holders of the lock that keeps the directory's turn from this run,
// named, when none of them may change the directory.
std::string turn_readers(const std::string& dir) {
    return readers_only(turn_holders(dir),
                        [&](std::uint32_t user, const std::vector<std::uint32_t>& groups) {
                            return user_may_write(dir, user, groups);
                        });
}

} // namespace

void take_directory_turn(const std::string& dir) {
    int wait = wait_knob("ZEV_TURN_WAIT_MS", turn_wait_ms);
    SysError error = 0;
    bool taken = false; // the turn itself
    bool spare = false; // the spare turn, or none there to wait for
    std::string readers;
    int looks = 0;
    wait_until(
        wait,
        [&] {
            if (!taken && (error = try_directory_turn(dir, taken)) != 0)
                return true;
            // Beside a run that went on by the spare turn, that one too.
            if (taken)
                return (error = try_spare_turn(dir, false, spare)) != 0 || spare;
            // Who holds it is looked at once a second: that may take a
            // look into every process.
            if (looks++ % 10 == 0)
                readers = turn_readers(dir);
            if (readers.empty())
                return false;
            // A lock that anyone who may read the directory can take keeps
            // no run from its work, but runs stay apart by the spare turn,
            // which no such user can hold.
            if ((error = try_spare_turn(dir, true, spare)) != 0 || !spare)
                return error != 0;
            // A run that took the turn meanwhile may not have seen the
            // spare's file: it goes first.
            if ((error = try_directory_turn(dir, taken)) != 0 || taken)
                return true;
            if (!(readers = turn_readers(dir)).empty())
                return true;
            release_spare_turn(dir);
            spare = false;
            return false;
        },
        100);
    if (error != 0)
        fatal_stop_on(dir, "cannot take its turn: " + cause_of(error), dos_message(error, true));
    // Named in full, as a sysop finds it.
    std::vector<Place> places;
    std::string where = places_up_from(dir, places) == 0 ? places[0].path : dir;
    if (spare && !taken)
        warn(where, "its turn is held by " + readers +
                        ", who may only read it: the run takes its spare turn (" + spare_turn_name +
                        ") instead");
    if (spare)
        return;
    std::string how_long = wait % 60000 == 0 ? std::to_string(wait / 60000) + " minutes"
                                             : std::to_string(wait) + " ms";
    std::string holder = turn_holder(dir);
    fatal_stop_on(where,
                  "its turn was held for " + how_long +
                      " by another ZEV run, or by a lock on the directory" +
                      (holder.empty() ? std::string() : ": " + holder),
                  dos_text::permission_denied);
}

void take_turn(std::string_view log_name) {
    HOST_ENTRY();
    // In one order for every run, so that two runs never wait on each other.
    std::array<std::string, 2> dirs = run_directories(log_name);
    FileState states[2];
    for (int i = 0; i < 2; ++i)
        if (SysError error = state_of_path(dirs[i], states[i]))
            stop_on(error, false);
    const FileIdentity& a = states[0].identity;
    const FileIdentity& b = states[1].identity;
    if (a == b) {
        take_directory_turn(dirs[0]);
        return;
    }
    bool working_first = a.device != b.device ? a.device < b.device : a.index < b.index;
    take_directory_turn(dirs[working_first ? 0 : 1]);
    take_directory_turn(dirs[working_first ? 1 : 0]);
}
