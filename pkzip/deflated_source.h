// A member deflated on every core, as a libzip source: its stat says the
// data is deflated already, so that libzip copies it into the archive as
// it comes, in one pass, without deflating it again.
#pragma once

#include <zip.h>

#include <cstdint>

/// The data of `file` (a libzip source, which this one then owns) deflated
/// at libdeflate `level` on `workers` threads, in blocks of `block_size`. Its size and CRC-32 are
/// in its stat once it has been read to the end, when libzip asks for them. With `taken`, the bytes
/// of `file` deflated and given out so far are added to it (for progress).
zip_source_t* deflated_source(zip_t* archive, zip_source_t* file, int level, unsigned workers,
                              std::size_t block_size, std::uint64_t* taken = nullptr);
