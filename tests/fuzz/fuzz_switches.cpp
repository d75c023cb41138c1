// The switch scan on any tail: it only ever cuts from the end, prints one
// message per switch, and leaves no switch at the end of the name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/dos_name.h"
#include "run/start_up.h"
#include "tests/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_fake_host();
    RunState state;
    state.source_name.assign(reinterpret_cast<const char*>(data), size);
    const std::string tail = state.source_name;
    scan_options(state);
    const std::string& name = state.source_name;
    if (tail.compare(0, name.size(), name) != 0)
        std::abort(); // not a prefix of the tail
    std::string last = dos_lower(name.size() > 2 ? name.substr(name.size() - 2) : name);
    if (last == "/k" || last == "/p")
        std::abort(); // a switch left behind
    if (fake_host().console.empty() != (name == tail) || state.option_seen)
        std::abort();
    if (state.keep_log != (std::find(fake_host().console.begin(), fake_host().console.end(),
                                     "/K eep option used.") != fake_host().console.end()))
        std::abort();
    return 0;
}
