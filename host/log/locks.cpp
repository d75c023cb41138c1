// Locks other programs hold on what the run changes: the directory's turn
// and the log. A lock holds up the run only when a holder may change what
// it locks; where the holders cannot all be told, it holds the run up.
#include "host/log/log_parts.h"

using namespace runlog;

namespace {

// Whether the process may change what is locked: it passes the permission
// bits by, owns it (and so may give itself the write bit), or may write it
// under one of the users it acts as.
bool may_change(const LockHolder& holder, std::uint32_t owner, const MayWrite& may_write) {
    if (holder.privileged || holder.users.empty())
        return true;
    for (std::uint32_t user : holder.users)
        if (user == owner || may_write(user, holder.groups))
            return true;
    return false;
}

} // namespace

namespace runlog {

std::string readers_only(const LockHolders& found, const MayWrite& may_write) {
    // "Cannot tell" is never "none".
    if (!found.ok || found.holders.empty())
        return {};
    std::string names;
    for (const LockHolder& holder : found.holders) {
        if (may_change(holder, found.owner, may_write))
            return {};
        names += (names.empty() ? "" : ", ") + holder.name + " of " + user_name(holder.user);
    }
    // One that could not be looked into may hold it too.
    for (const LockHolder& other : found.unseen)
        if (may_change(other, found.owner, may_write))
            return {};
    return names;
}

} // namespace runlog
