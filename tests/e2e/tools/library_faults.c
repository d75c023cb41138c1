/* The archive library's faults, made for real in ZEV's read-back: preloaded,
 * it takes the place of archive_read_next_header and, as LIBRARY_FAULT says,
 * crashes (crash), never returns (loop), or takes memory until none is given
 * (grow, 1 GiB at most) and then never returns. Unset, the library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct archive;
struct archive_entry;

int archive_read_next_header(struct archive* reader, struct archive_entry** entry) {
    const char* fault = getenv("LIBRARY_FAULT");
    if (fault != NULL && strcmp(fault, "crash") == 0)
        raise(SIGSEGV);
    if (fault != NULL && strcmp(fault, "grow") == 0) {
        for (size_t taken = 0; taken < ((size_t)1 << 30); taken += (size_t)1 << 20) {
            char* more = malloc((size_t)1 << 20);
            if (more == NULL)
                break;
            memset(more, 1, (size_t)1 << 20);
        }
    }
    if (fault != NULL && (strcmp(fault, "loop") == 0 || strcmp(fault, "grow") == 0))
        for (;;)
            pause();
    int (*real)(struct archive*, struct archive_entry**) =
        (int (*)(struct archive*, struct archive_entry**))dlsym(RTLD_NEXT,
                                                                "archive_read_next_header");
    return real(reader, entry);
}
