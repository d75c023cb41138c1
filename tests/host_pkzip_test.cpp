// The built-in PKZIP's backend on POSIX: Ctrl-C and the like are its own
// only while it writes the archive.
#include <csignal>

#include <gtest/gtest.h>

#include "pkzip/pkzip_host.h"

namespace {

volatile std::sig_atomic_t reached = 0;

void own_handler(int) {
    reached = 1;
}

TEST(StopNoting, EndsWithTheWrite) {
    struct sigaction own = {};
    own.sa_handler = own_handler;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGTERM, &own, &before), 0);

    note_stop_signals();
    struct sigaction during;
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, own_handler)
        << "SIGTERM is not noted while the archive is written";

    end_stop_noting();
    std::raise(SIGTERM);
    EXPECT_EQ(reached, 1) << "SIGTERM after the write did not reach the handler it had before";
    EXPECT_FALSE(stop_requested());
    sigaction(SIGTERM, &before, nullptr);
}

} // namespace
