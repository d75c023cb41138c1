#include "host/posix/stand_in_pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/dos_name.h"
#include "host/posix/posix_host.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void note_stop(int sig) {
    stop_signal = sig;
}

// Ctrl-C while the archive is written: libzip cancels and removes its
// temporary file; then the signal ends the program as it would have.
int cancel_on_signal(zip_t*, void*) {
    return stop_signal != 0;
}

[[noreturn]] void die_of_stop_signal() {
    std::signal(stop_signal, SIG_DFL);
    std::raise(stop_signal);
    std::_Exit(128 + stop_signal);
}

struct Member {
    std::string path;  ///< on the host
    std::string entry; ///< the DOS base name it is stored under
};

void say(const std::string& line) {
    std::string text = line + "\r\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int refuse(const std::string& why) {
    say("PKZIP: " + why);
    return 1;
}

std::string last_component(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool is_regular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The archive's host path: a file as named, or the DOS name with .ZIP
// added when it has no extension, found or to be made as DOS would.
bool archive_path(const std::string& name, std::string& path) {
    if (is_regular(name)) {
        path = name;
        return true;
    }
    std::string dos = name;
    if (last_component(name).find('.') == std::string::npos)
        dos += ".ZIP";
    HostFile file = find_dos_file(dos, true);
    path = file.path;
    return file.error.empty();
}

// A name not yet in the archive: ACT.LOG, then ACT~2.LOG, ACT~3.LOG, ...
std::string free_entry(zip_t* archive, const std::string& name) {
    if (zip_name_locate(archive, name.c_str(), 0) < 0)
        return name;
    std::size_t dot = name.rfind('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string tag = "~" + std::to_string(n);
        std::string stem =
            base.substr(0, base.size() + tag.size() > 8 ? 8 - tag.size() : base.size());
        std::string candidate = stem + tag + ext;
        if (zip_name_locate(archive, candidate.c_str(), 0) < 0)
            return candidate;
    }
}

bool sync_to_disk(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    int dir_fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd); // the rename that put the new archive in place
        close(dir_fd);
    }
    return ok;
}

} // namespace

int stand_in_pkzip(const std::vector<std::string>& args) {
    // Its progress lines are not worth the archive: a broken output is ignored.
    std::signal(SIGPIPE, SIG_IGN);
    zip_int32_t method = ZIP_CM_DEFLATE;
    zip_uint32_t level = 0; // libzip's normal
    std::size_t i = 1;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        std::string option = dos_lower(args[i]);
        if (option == "-e0")
            method = ZIP_CM_STORE;
        else if (option == "-es")
            level = 1;
        else if (option == "-ef")
            level = 3;
        else if (option == "-en")
            level = 0;
        else if (option == "-ex")
            level = 9;
        else
            return refuse("unknown option " + args[i]);
    }
    if (args.size() < i + 2)
        return refuse("usage: PKZIP [-e0|-es|-ef|-en|-ex] ZIPFILE FILE...");

    std::string zip_path;
    if (!archive_path(args[i], zip_path))
        return refuse("bad archive name " + args[i]);
    std::vector<Member> members;
    for (++i; i < args.size(); ++i) {
        std::string path = args[i];
        if (!is_regular(path)) {
            HostFile file = find_dos_file(path, false);
            if (!file.error.empty() || !is_regular(file.path))
                return refuse("file not found: " + args[i]);
            path = file.path;
        }
        members.push_back({path, dos_upper(last_component(path))});
    }

    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        return refuse("cannot open " + zip_path + ": " + text);
    }
    for (const Member& member : members) {
        // The file is read only when the archive is written, a block at a time.
        zip_source_t* source = zip_source_file(archive, member.path.c_str(), 0, -1);
        std::string entry = free_entry(archive, member.entry);
        zip_int64_t index =
            source ? zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_CP437) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            std::string why = zip_strerror(archive);
            zip_discard(archive);
            return refuse("cannot add " + member.path + ": " + why);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), method, level);
        say("  Adding: " + entry + (method == ZIP_CM_STORE ? "  (storing)" : "  (deflating)"));
    }
    // libzip writes a temporary file and renames it: the old archive stays
    // whole until the new one is complete.
    struct sigaction stop = {};
    stop.sa_handler = note_stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &stop, nullptr);
    zip_register_cancel_callback_with_state(archive, cancel_on_signal, nullptr, nullptr);
    if (zip_close(archive) != 0) {
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        if (stop_signal)
            die_of_stop_signal();
        return refuse("cannot write " + zip_path + ": " + why);
    }
    if (stop_signal)
        die_of_stop_signal(); // too late to cancel: the archive is whole
    if (!sync_to_disk(zip_path))
        return refuse("cannot sync " + zip_path + ": " + std::strerror(errno));
    say("PKZIP: " + last_component(zip_path) + " done.");
    return 0;
}
