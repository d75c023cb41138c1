// Whole raw deflate streams made one: a stream ends with a block marked
// final, so before another may follow, that mark is cleared and an empty
// stored block brings the stream to a byte boundary (what zlib's sync
// flush writes). Finding the final block's header takes a walk over the
// stream's Huffman codes, without writing out the data. Host-free.
#pragma once

#include <cstddef>
#include <cstdint>

/// Where a raw deflate stream's final block begins and where the stream
/// ends, in bits from its first byte (bit 0 is the lowest bit of byte 0).
struct FinalBlock {
    bool found = false; ///< false when the data is no complete, valid stream
    std::size_t header_bit = 0;
    std::size_t end_bit = 0;
};
FinalBlock final_block(const unsigned char* data, std::size_t size);

/// Whether the `size` bytes at `data` are whole blocks of a raw deflate
/// stream, none marked final, the last ending exactly at their last byte's
/// end, and refer to nothing before them: inside any stream, where they
/// begin a block, they read the same as alone. `length` is then what they
/// inflate to.
bool whole_blocks(const unsigned char* data, std::size_t size, std::uint64_t* length = nullptr);

/// The most bytes join_ready adds.
constexpr std::size_t join_room = 5;

/// Makes the complete stream of `size` bytes at `data` one that the next
/// stream may follow: its final block is made non-final and an empty
/// stored block is added after it, in the room after `size` (up to
/// join_room bytes). Returns the new size, or 0 when `size` bytes are no
/// complete stream.
std::size_t join_ready(unsigned char* data, std::size_t size);
