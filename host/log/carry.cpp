// The carry of the board's late lines into the new log: in whole lines,
// in bounded pieces, never a part of a line on a full disk.
#include "host/log/log_parts.h"

using namespace runlog;

namespace runlog {

bool read_exactly(FileHandle file, std::uint64_t at, std::string& into) {
    return ::read_exactly(file, at, into.data(), into.size());
}

bool ends_at(FileHandle file, std::uint64_t at, const std::string& text) {
    std::string there(text.size(), '\0');
    return at >= text.size() && read_exactly(file, at - text.size(), there) && there == text;
}

// Appends bytes [from, to) of `source` to `target`, in writes that each end
// at a line end, so that a line the board appends meanwhile never lands
// inside one of them. A last line without its line end gets one. On a
// full disk no part of a line stays: room is reserved past the target's
// end first, and a write that still fails part way goes back off. With
// `carried_to`, a last line without its line end is left for a later look
// instead, and `carried_to` says where the carried bytes end.
SysError carry(FileHandle source, std::uint64_t from, std::uint64_t to, FileHandle target,
               std::uint64_t* carried_to) {
    std::uint64_t done = from; // the source's bytes written so far end here
    if (carried_to)
        *carried_to = done;
    if (from >= to)
        return 0;
    // Room for all of it first: a disk that is full fails before a line is cut.
    FileState state;
    if (SysError error = state_of(target, state))
        return error;
    if (SysError error = reserve(target, state.size, to - from + 2))
        return error;
    std::string pending; // the source's bytes from `done` on, read but not written
    std::uint64_t at = from;
    for (bool last = false; !last;) {
        std::size_t count = std::size_t(std::min<std::uint64_t>(carry_chunk, to - at));
        std::size_t old = pending.size();
        pending.resize(old + count);
        std::size_t got = 0;
        if (SysError error = read_at(source, at, pending.data() + old, count, got))
            return error;
        pending.resize(old + got);
        at += got;
        last = got == 0 || at >= to; // a file shorter than it was: what there is
        std::size_t cut = pending.find_last_of('\n');
        std::size_t take = cut == std::string::npos ? 0 : cut + 1;
        std::string ending;
        if (last && take < pending.size() && !carried_to) {
            take = pending.size();
            ending = "\r\n"; // a last line without its line end gets one
        }
        if (take == 0 && pending.size() >= longest_line)
            take = pending.size(); // no line end in sight: a piece of it
        if (take == 0)
            continue; // one long line: read on to its end
        std::string out = pending.substr(0, take) + ending;
        std::uint64_t end = 0;
        std::size_t wrote = 0;
        if (SysError error = write_at(target, at_end, out, end, wrote)) {
            take_back(target, end, wrote);
            return error;
        }
        pending.erase(0, take);
        done += take;
        if (carried_to)
            *carried_to = done;
    }
    return sync_file(target);
}

// Carries what follows `from` in the old file, then looks again a moment
// later: an append that a writer check could not see (a board's open just
// before the delete, under a name the check did not look at) is carried
// too, until the file stays as it is.
SysError carry_settled(FileHandle source, std::uint64_t from, FileHandle target) {
    constexpr int settle_ms = 5;
    constexpr int most_rounds = 200;
    std::uint64_t seen = 0;
    for (int round = 0; round < most_rounds; ++round) {
        FileState state;
        if (SysError error = state_of(source, state))
            return error;
        if (round > 0 && state.size == seen)
            break; // as it was a moment ago: what is left is all there is
        seen = state.size;
        // Whole lines only while it may still grow.
        std::uint64_t carried = 0;
        if (SysError error = carry(source, from, state.size, target, &carried))
            return error;
        from = std::max(from, carried);
        sleep_ms(settle_ms);
    }
    return carry(source, from, seen, target);
}

} // namespace runlog
