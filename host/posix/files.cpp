// Files on the POSIX host: the entries of a case-sensitive tree that the
// DOS name lookup walks, the first-line read, and the thin file calls that
// the shared host code (the note, the rotation) makes.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/first_line.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/names/dos_files.h"
#include "host/posix/posix_host.h"

namespace {

// The working directory; empty when the host cannot say (it was removed),
// so that a relative name is never taken from some other directory.
std::string host_cwd() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return buffer;
}

} // namespace

const char* file_error_message(int error, bool appending) {
    switch (error) {
    case ENOENT:
    case EMFILE:
    case ENFILE:
        return dos_text::file_not_found;
    case ENOTDIR:
    case ELOOP:
        return dos_text::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
        return dos_text::access_error;
    case EROFS:
    case ETXTBSY:
    case EWOULDBLOCK:
        return dos_text::permission_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return dos_text::disk_full;
    case EMLINK:
        return dos_text::too_many_files;
    case ENAMETOOLONG:
        return dos_text::bad_file_name;
    case ENXIO:
    case ENODEV:
        return dos_text::device_unavailable;
    case ENOMEDIUM:
        return dos_text::disk_not_ready;
    case EMEDIUMTYPE:
        return dos_text::disk_media_error;
    case ENOMEM:
        return dos_text::out_of_memory;
    case EBADF:
        return dos_text::bad_file_number;
    case EIO:
        return dos_text::device_io_error;
    default:
        return appending ? dos_text::access_error : dos_text::device_io_error;
    }
}

// One tree from "/": no drives.
DosStart dos_start(std::string_view name) {
    DosStart start;
    start.rest = name;
    start.cwd = host_cwd();
    return start;
}

char path_separator() {
    return '/';
}

// The exact name on a case-sensitive tree.
std::string host_entry(const std::string& dir, const std::string& name) {
    struct stat st;
    return lstat((dir + "/" + name).c_str(), &st) == 0 ? name : std::string();
}

SysError list_directory(const std::string& dir, std::vector<std::string>& names) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    while (const dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(listing);
    return 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* dos_message(SysError error, bool appending) {
    return file_error_message(int(error), appending);
}

std::string system_reason(SysError error) {
    return std::strerror(int(error));
}

namespace {

SysError state_from(int result, const struct stat& st, FileState& state) {
    if (result != 0)
        return errno;
    state.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    state.size = std::uint64_t(st.st_size);
    state.plain = S_ISREG(st.st_mode);
    state.links = std::uint32_t(st.st_nlink);
    state.owner = std::uint32_t(st.st_uid);
    state.group = std::uint32_t(st.st_gid);
    state.mode = unsigned(st.st_mode & 07777);
    state.has_owner = true;
    state.allocated = std::uint64_t(st.st_blocks) * 512;
    state.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // No write bit for anyone stands for the DOS read-only attribute,
    // which holds for every user, root included.
    state.writable = (st.st_mode & 0222) != 0;
    return 0;
}

SysError done_or_errno(int result) {
    return result == 0 ? 0 : errno;
}

} // namespace

SysError state_of(FileHandle file, FileState& state) {
    struct stat st;
    int result = fstat(int(file), &st);
    return state_from(result, st, state);
}

SysError state_of_path(const std::string& path, FileState& state) {
    struct stat st;
    int result = lstat(path.c_str(), &st);
    return state_from(result, st, state);
}

bool runs_as_root() {
    return geteuid() == 0;
}

bool acl_entry_writes(acl_entry_t entry) {
    acl_permset_t perms;
    return acl_get_permset(entry, &perms) == 0 && acl_get_perm(perms, ACL_WRITE) == 1;
}

bool acl_mask_writes(acl_t acl) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
            return acl_entry_writes(entry);
    }
    return true;
}

namespace {

// Who an ACL lets write the directory: its named users and groups, and the
// owning group, each as far as the mask lets them.
SysError read_acl(const std::string& path, Place& place) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) // no ACLs on this file system: the bits are all
        return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    mode_t plain = 0;
    if (acl_equiv_mode(acl, &plain) != 0) {
        bool mask = acl_mask_writes(acl);
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            if (acl_get_tag_type(entry, &tag) != 0)
                continue;
            bool writes = acl_entry_writes(entry) && mask;
            if (tag == ACL_GROUP_OBJ)
                place.group_writes = writes;
            if ((tag != ACL_USER && tag != ACL_GROUP) || !writes)
                continue;
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr)
                continue;
            (tag == ACL_USER ? place.acl_users : place.acl_groups)
                .push_back(*static_cast<std::uint32_t*>(qualifier));
            acl_free(qualifier);
        }
    }
    acl_free(acl);
    return 0;
}

SysError place_from(const std::string& path, const struct stat& st, Place& place) {
    place = Place{};
    place.path = path;
    place.owner = st.st_uid;
    place.group = st.st_gid;
    place.owner_writes = st.st_mode & S_IWUSR;
    place.group_writes = st.st_mode & S_IWGRP;
    place.others_write = st.st_mode & S_IWOTH;
    place.sticky = st.st_mode & S_ISVTX;
    place.directory = S_ISDIR(st.st_mode);
    place.link = S_ISLNK(st.st_mode);
    if (place.directory)
        return read_acl(path, place);
    if (!place.link)
        return 0;
    std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
        ssize_t got = readlink(path.c_str(), target.data(), target.size());
        if (got < 0)
            return errno;
        if (std::size_t(got) < target.size()) {
            place.target.assign(target.data(), std::size_t(got));
            return 0;
        }
        if (target.size() > PATH_MAX)
            return ENAMETOOLONG;
        target.resize(target.size() * 2);
    }
}

} // namespace

SysError place_of_name(const std::string& path, Place& place) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    return place_from(path, st, place);
}

std::string path_root(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "/" : "";
}

SysError places_up_from(const std::string& dir, std::vector<Place>& places) {
    places.clear();
    char* full = realpath(dir.c_str(), nullptr);
    if (full == nullptr)
        return errno;
    std::string path = full;
    std::free(full);
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return errno;
        Place place;
        if (SysError error = place_from(path, st, place))
            return error;
        places.push_back(place);
        if (path == "/")
            return 0;
        std::size_t cut = path.find_last_of('/');
        path = cut == 0 ? "/" : path.substr(0, cut);
    }
}

std::string user_name(std::uint32_t user) {
    struct passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string group_name(std::uint32_t group) {
    struct group* entry = getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

SysError open_log(const std::string& path, bool create, FileHandle& file, bool& created) {
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    created = false;
    if (create) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        fd = open(path.c_str(), flags);
    if (fd < 0) // a link, FIFO without a reader, or socket is no log
        return errno == ELOOP || errno == ENXIO || errno == EOPNOTSUPP ? EACCES : errno;
    file = fd;
    if (fcntl(fd, F_SETFL, O_APPEND) != 0) // writes wait again, as on a file
        return errno;
    return 0;
}

SysError create_new(const std::string& path, FileHandle& file) {
    int fd =
        open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    file = fd;
    return 0;
}

SysError open_for_reading(const std::string& path, FileHandle& file) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    file = fd;
    return 0;
}

SysError reopen_for_reading(FileHandle file, FileHandle& reading) {
    // Through the descriptor itself, whatever its name leads to by now.
    std::string self = "/proc/self/fd/" + std::to_string(file);
    int fd = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fd = fcntl(int(file), F_DUPFD_CLOEXEC, 0); // no /proc: the same descriptor's twin
    if (fd < 0)
        return errno;
    reading = fd;
    return 0;
}

// One lock kind (fcntl's, per open file), which network file systems share.
SysError check_unlocked(FileHandle file) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fcntl(int(file), F_OFD_SETLK, &range) != 0)
        return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
    range.l_type = F_UNLCK;
    fcntl(int(file), F_OFD_SETLK, &range);
    return 0;
}

SysError read_at(FileHandle file, std::uint64_t at, char* data, std::size_t count,
                 std::size_t& got) {
    ssize_t n;
    while ((n = pread(int(file), data, count, off_t(at))) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return errno;
    got = std::size_t(n);
    return 0;
}

SysError write_at(FileHandle file, std::uint64_t at, std::string_view data, std::uint64_t& end,
                  std::size_t& wrote) {
    int fd = int(file);
    int flags = fcntl(fd, F_GETFL);
    bool append = at == at_end;
    // O_APPEND would ignore the offset.
    if (flags < 0 || fcntl(fd, F_SETFL, append ? flags | O_APPEND : flags & ~O_APPEND) != 0)
        return errno;
    wrote = 0;
    SysError error = 0;
    while (wrote < data.size()) {
        ssize_t n = append
                        ? write(fd, data.data() + wrote, data.size() - wrote)
                        : pwrite(fd, data.data() + wrote, data.size() - wrote, off_t(at + wrote));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n == 0 ? ENOSPC : errno;
            break;
        }
        wrote += std::size_t(n);
    }
    end = append ? std::uint64_t(lseek(fd, 0, SEEK_CUR)) : at + wrote;
    if (!append)
        fcntl(fd, F_SETFL, flags);
    return error;
}

SysError reserve(FileHandle file, std::uint64_t at, std::uint64_t count) {
    if (fallocate(int(file), FALLOC_FL_KEEP_SIZE, off_t(at), off_t(count)) == 0)
        return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

SysError cut_to(FileHandle file, std::uint64_t size) {
    return done_or_errno(ftruncate(int(file), off_t(size)));
}

SysError sync_file(FileHandle file) {
    return done_or_errno(fsync(int(file)));
}

void close_file(FileHandle file) {
    if (file >= 0)
        close(int(file));
}

// The kernel frees a removed file's blocks at its last close: a child
// that holds only that handle closes it, and the run goes on to its end.
void close_removed(FileHandle file) {
    if (file < 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        unsigned fd = unsigned(file);
        if (fd > 0)
            close_range(0, fd - 1, 0);
        close_range(fd + 1, ~0U, 0);
        close(int(fd));
        _exit(0);
    }
    close(int(file));
}

void own_like(FileHandle like, FileHandle file) {
    struct stat st;
    if (fstat(int(like), &st) != 0)
        return;
    // As far as ZEV may: a board running as its own user, or as a member
    // of the log's group, must keep writing.
    if (fchown(int(file), st.st_uid, st.st_gid) != 0 &&
        fchown(int(file), uid_t(-1), st.st_gid) != 0) {
        // not ours to give: the directory's group and the mode alone
    }
    // The permission bits alone: a set-user-ID, set-group-ID or sticky bit
    // planted on the old log is not given to the new one.
    fchmod(int(file), st.st_mode & 0777);
    // A board that may write only through an ACL entry keeps it. Where the
    // ACL cannot be given, the group bits are the group's own, not the
    // ACL's mask (which the mode shows in their place).
    acl_t acl = acl_get_fd(int(like));
    if (acl == nullptr)
        return;
    mode_t plain = 0;
    if (acl_equiv_mode(acl, &plain) != 0 && acl_set_fd(int(file), acl) != 0) {
        mode_t group = 0;
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t perms;
            if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ ||
                acl_get_permset(entry, &perms) != 0)
                continue;
            group = (acl_get_perm(perms, ACL_READ) == 1 ? S_IRGRP : 0) |
                    (acl_get_perm(perms, ACL_WRITE) == 1 ? S_IWGRP : 0) |
                    (acl_get_perm(perms, ACL_EXECUTE) == 1 ? S_IXGRP : 0);
        }
        fchmod(int(file), (st.st_mode & 0707) | group);
    }
    acl_free(acl);
}

SysError remove_name(const std::string& path) {
    return done_or_errno(unlink(path.c_str()));
}

SysError link_name(const std::string& path, const std::string& second) {
    return done_or_errno(link(path.c_str(), second.c_str()));
}

SysError rename_new(const std::string& from, const std::string& to) {
    SysError error =
        done_or_errno(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    if (!unsupported(error))
        return error;
    // A file system without the flag (FUSE): a link, which never replaces,
    // then the old name goes; without links, a rename once `to` is free.
    error = done_or_errno(link(from.c_str(), to.c_str()));
    if (error == 0)
        return done_or_errno(unlink(from.c_str()));
    if (error == EEXIST)
        return error;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return done_or_errno(rename(from.c_str(), to.c_str()));
}

SysError swap_names(const std::string& a, const std::string& b) {
    return done_or_errno(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

bool unsupported(SysError error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

SysError replace_name(const std::string& from, const std::string& to) {
    return done_or_errno(rename(from.c_str(), to.c_str()));
}
