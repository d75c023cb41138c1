/* A racer that swaps a log for a link the moment it is first written:
 * swap_racer LOG LINK READY waits (inotify) for the first write to LOG,
 * then renames LINK over it. READY is made once it watches. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: swap_racer LOG LINK READY\n");
        return 2;
    }
    int watch = inotify_init();
    if (watch < 0 || inotify_add_watch(watch, argv[1], IN_MODIFY) < 0) {
        perror("swap_racer");
        return 1;
    }
    close(open(argv[3], O_WRONLY | O_CREAT, 0644));
    char events[4096];
    if (read(watch, events, sizeof events) <= 0) {
        perror("swap_racer");
        return 1;
    }
    if (rename(argv[2], argv[1]) != 0) {
        perror("swap_racer");
        return 1;
    }
    return 0;
}
