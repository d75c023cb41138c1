// The read-back of a large zip entry made in independent blocks, on every
// core (zip_pieces.cpp).
#pragma once

#include <cstdint>

#include "host/backend.h"

/// Whether the zip archive open as `file` (`size` bytes) holds, in one
/// entry read piece by piece, the log up to where its first note ended,
/// with that entry's size and CRC-32; `held` then says how much of the
/// log, from its start, the entry holds. False also when it cannot be told
/// this way: the archive is then read in one stream.
bool zip_holds_log_in_pieces(FileHandle file, std::uint64_t size, const RunLog& log,
                             std::uint64_t& held);
