// The walk over a raw deflate stream (RFC 1951): each block's header, its
// Huffman tables, and its codes, counting what they would write but
// writing nothing, as strict as zlib's inflate about what is valid.
#include "pkzip/deflate_join.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "the bits are read a word at a time");

constexpr unsigned longest_code = 15;

// The stream's bits, lowest first. Past its end it reads zeros; a walk
// that took them has gone past the end, which `past_end` tells.
struct Bits {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0; ///< in bits

    /// At least 57 bits from `at`.
    std::uint64_t peek() const {
        std::size_t byte = at >> 3;
        std::uint64_t word = 0;
        if (byte + 8 <= size)
            std::memcpy(&word, data + byte, 8);
        else
            for (std::size_t i = 0; byte + i < size; ++i)
                word |= std::uint64_t(data[byte + i]) << (8 * i);
        return word >> (at & 7);
    }
    unsigned take(unsigned count) {
        unsigned value = unsigned(peek() & ((std::uint64_t(1) << count) - 1));
        at += count;
        return value;
    }
    bool past_end() const { return at > size * 8; }
};

// A Huffman code as tables indexed by the stream's next bits: a first one
// of up to `first_bits` bits, small enough to stay in the nearest cache,
// and for longer codes a second one per first part, of the bits that
// follow it. Each entry is the symbol << 4 | the code's length (0 where no
// code begins), or `linked` | the second table's place << 14.
constexpr unsigned first_bits = 10;
constexpr std::uint32_t linked = 1u << 13;

struct Table {
    std::vector<std::uint32_t> entry;
    std::uint64_t mask = 0;      ///< of the first table
    unsigned bits = 0;           ///< of the first table's index
    std::uint64_t more_mask = 0; ///< of the second tables'

    /// The entry of the code that `word`'s lowest bits begin with.
    std::uint32_t find(std::uint64_t word) const {
        std::uint32_t found = entry[word & mask];
        if (found & linked)
            found = entry[(found >> 14) + ((word >> bits) & more_mask)];
        return found;
    }
};

unsigned reversed(unsigned code, unsigned length) {
    unsigned out = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        out = (out << 1) | (code & 1);
    return out;
}

// The canonical code of these lengths. As zlib: an oversubscribed code is
// refused, and so is an incomplete one, but for a single code of one bit
// (`single_allowed`, not for the code lengths' own code).
bool build(Table& table, const std::uint8_t* lengths, unsigned count, bool single_allowed) {
    unsigned per_length[longest_code + 1] = {};
    unsigned longest = 0;
    for (unsigned i = 0; i < count; ++i) {
        ++per_length[lengths[i]];
        if (lengths[i] > longest)
            longest = lengths[i];
    }
    per_length[0] = 0;
    int left = 1;
    for (unsigned length = 1; length <= longest_code; ++length) {
        left = 2 * left - int(per_length[length]);
        if (left < 0)
            return false;
    }
    if (left > 0 && longest > 0 && !(single_allowed && longest == 1))
        return false;
    unsigned next[longest_code + 2] = {};
    for (unsigned length = 1, code = 0; length <= longest_code; ++length) {
        code = (code + per_length[length - 1]) << 1;
        next[length] = code;
    }
    table.bits = std::min(longest, first_bits);
    std::size_t first = std::size_t(1) << table.bits;
    std::size_t second = std::size_t(1) << (longest - table.bits);
    table.mask = first - 1;
    table.more_mask = second - 1;
    table.entry.assign(first, 0);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        unsigned length = lengths[symbol];
        if (length == 0)
            continue;
        unsigned code = reversed(next[length]++, length);
        std::uint32_t entry = std::uint32_t(symbol << 4 | length);
        if (length <= table.bits) {
            for (std::size_t i = code; i < first; i += std::size_t(1) << length)
                table.entry[i] = entry;
            continue;
        }
        std::size_t link = code & table.mask;
        if (!(table.entry[link] & linked)) {
            table.entry[link] = linked | std::uint32_t(table.entry.size() << 14);
            table.entry.resize(table.entry.size() + second, 0);
        }
        std::size_t at = table.entry[link] >> 14;
        for (std::size_t i = code >> table.bits; i < second;
             i += std::size_t(1) << (length - table.bits))
            table.entry[at + i] = entry;
    }
    return true;
}

constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t distance_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The block's codes again as whole steps, for the walk's fast loop: one
// table lookup takes a literal, several literals, a length (with its extra
// bits), a length and its distance, or a distance (with its extra bits),
// without a branch on which. Indexed by the next `first_bits` bits, the
// first half where a literal or length comes next, the second where a
// distance does. What no step takes (a longer code, the end of the block,
// an invalid code) is left to the careful walk.
// A step in one word, so that the bits it takes shift the stream's bits
// straight from it: bits 0-5 what it takes, extra bits included; 8-11
// where the last code's extra bits begin; 16-19 how many; 24-27 the
// step_* flags below; 28-31 the literals before its distance; 32-47 the
// bytes it writes, a length waiting for its distance aside; 48-63 the base
// of the length or distance its extra bits add to.
using Step = std::uint64_t;
constexpr Step step_distance_next = Step(1) << 24;
constexpr Step step_careful = Step(2) << 24;
constexpr Step step_ends_in_distance = Step(4) << 24;

Step make_step(unsigned used, unsigned extra, unsigned literals, std::uint64_t wrote,
               std::uint64_t base, Step flags) {
    return Step(used + extra) | Step(used) << 8 | Step(extra) << 16 | flags | Step(literals) << 28 |
           wrote << 32 | base << 48;
}
constexpr std::size_t step_count = std::size_t(1) << first_bits;

struct Walk {
    Bits in;
    std::uint64_t written = 0; ///< what the codes so far would write
    Table literals;
    Table distances;
    Table lengths;
    std::vector<Step> steps = std::vector<Step>(2 * step_count);
};

// The code that `index`'s lowest bits begin with, when it is no longer
// than `room` bits: its symbol and length; length 0 otherwise.
std::uint32_t short_code(const Table& table, std::size_t index, unsigned room) {
    std::uint32_t found = table.entry[index & table.mask];
    if ((found & linked) || (found & 15) > room)
        return 0;
    return found;
}

// The steps of the block whose codes are `walk.literals` and `walk.distances`.
void build_steps(Walk& walk) {
    for (std::size_t i = 0; i < step_count; ++i) {
        std::uint32_t far = short_code(walk.distances, i, first_bits);
        unsigned symbol = far >> 4;
        walk.steps[step_count + i] = (far & 15) == 0 || symbol >= 30
                                         ? step_careful
                                         : make_step(far & 15, distance_extra[symbol], 0, 0,
                                                     distance_base[symbol], step_ends_in_distance);
    }
    for (std::size_t i = 0; i < step_count; ++i) {
        unsigned used = 0, literals = 0;
        Step step = 0;
        for (;;) {
            std::uint32_t entry = short_code(walk.literals, i >> used, first_bits - used);
            unsigned length = entry & 15, symbol = entry >> 4;
            if (length == 0 || symbol == 256 || symbol >= 286)
                break;
            used += length;
            if (symbol < 256) {
                ++literals;
                continue;
            }
            symbol -= 257;
            std::uint32_t far = short_code(walk.distances, i >> used, first_bits - used);
            unsigned far_symbol = far >> 4;
            if (length_extra[symbol] == 0 && (far & 15) != 0 && far_symbol < 30)
                // The distance too: the length is written once it is checked.
                step = make_step(used + (far & 15), distance_extra[far_symbol], literals,
                                 literals + length_base[symbol], distance_base[far_symbol],
                                 step_ends_in_distance);
            else
                step = make_step(used, length_extra[symbol], 0, literals, length_base[symbol],
                                 step_distance_next);
            break;
        }
        if (step == 0)
            step = used == 0 ? step_careful : make_step(used, 0, 0, literals, 0, 0);
        walk.steps[i] = step;
    }
}

// Takes whole steps while a word can still be read whole: `state` says
// whether a distance comes next (step_count) or not (0), `held` is the
// length waiting for it, not written until its distance is checked.
// False when a distance reaches before the stream's start.
bool fast_steps(Walk& walk, std::size_t& state, std::uint64_t& held) {
    Bits& in = walk.in;
    if (in.size < 8 || (in.at >> 3) > in.size - 8)
        return true;
    const unsigned char* last = in.data + in.size - 8;
    const unsigned char* next = in.data + (in.at >> 3);
    std::uint64_t bits = 0;
    unsigned left = 0; // bits held; those above are the stream's next or zero
    auto refill = [&] {
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= word << left;
        next += (63 - left) >> 3;
        left |= 56;
    };
    refill();
    bits >>= in.at & 7;
    left -= unsigned(in.at & 7);
    std::uint64_t written = walk.written;
    bool far = false;
    // One step, unless it is the careful walk's. No branch on its kind:
    // masks instead.
    auto take = [&] {
        const Step step = walk.steps[state + (bits & (step_count - 1))];
        if (step & step_careful)
            return false;
        std::uint64_t value = (step >> 48) + ((bits >> ((step >> 8) & 15)) &
                                              ((std::uint64_t(1) << ((step >> 16) & 15)) - 1));
        std::uint64_t distance = -((step >> 26) & 1);
        far |= (value & distance) > written + ((step >> 28) & 15);
        written += held + ((step >> 32) & 0xFFFF);
        held = value & ~distance;
        bits >>= step & 63;
        left -= unsigned(step & 63);
        state = std::size_t(step >> 24 & 1) << first_bits;
        return true;
    };
    // At least 49 bits held after each refill, and a step takes at most 23.
    while (take() && take() && next <= last)
        refill();
    in.at = std::size_t(next - in.data) * 8 - left;
    walk.written = written;
    return !far;
}

// One block's codes to its end-of-block code. A distance must stay within
// what was written before it: a stream that needs a dictionary is refused.
bool walk_codes(Walk& walk) {
    Bits& in = walk.in;
    build_steps(walk);
    std::size_t state = 0;
    std::uint64_t held = 0;
    for (;;) {
        if (!fast_steps(walk, state, held) || in.past_end())
            return false;
        std::uint64_t word = in.peek();
        if (state != 0) {
            // The distance of a length the fast steps took.
            unsigned far = walk.distances.find(word);
            unsigned far_used = far & 15, far_symbol = far >> 4;
            if (far_used == 0 || far_symbol >= 30)
                return false;
            unsigned extra = distance_extra[far_symbol];
            std::uint64_t distance =
                distance_base[far_symbol] + ((word >> far_used) & ((1u << extra) - 1));
            if (distance > walk.written)
                return false;
            in.at += far_used + extra;
            walk.written += held;
            held = 0;
            state = 0;
            continue;
        }
        unsigned entry = walk.literals.find(word);
        unsigned used = entry & 15;
        unsigned symbol = entry >> 4;
        if (used == 0)
            return false;
        if (symbol < 256) {
            in.at += used;
            ++walk.written;
            continue;
        }
        if (symbol == 256) {
            in.at += used;
            return !in.past_end();
        }
        symbol -= 257;
        if (symbol >= 29)
            return false;
        word >>= used;
        unsigned extra = length_extra[symbol];
        unsigned length = length_base[symbol] + unsigned(word & ((1u << extra) - 1));
        word >>= extra;
        used += extra;
        unsigned far = walk.distances.find(word);
        unsigned far_used = far & 15;
        unsigned far_symbol = far >> 4;
        if (far_used == 0 || far_symbol >= 30)
            return false;
        word >>= far_used;
        extra = distance_extra[far_symbol];
        std::uint64_t distance = distance_base[far_symbol] + (word & ((1u << extra) - 1));
        if (distance > walk.written)
            return false;
        in.at += used + far_used + extra;
        walk.written += length;
    }
}

bool stored_block(Walk& walk) {
    Bits& in = walk.in;
    in.at = (in.at + 7) & ~std::size_t(7);
    if (in.at + 32 > in.size * 8)
        return false;
    unsigned length = in.take(16);
    unsigned check = in.take(16);
    if (length != (~check & 0xFFFF))
        return false;
    in.at += 8 * std::size_t(length);
    walk.written += length;
    return !in.past_end();
}

bool fixed_block(Walk& walk) {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    // All 32 distance codes have five bits; 30 and 31 are invalid.
    std::uint8_t distances[32];
    std::memset(distances, 5, 32);
    return build(walk.literals, lengths, 288, false) &&
           build(walk.distances, distances, 32, false) && walk_codes(walk);
}

bool dynamic_block(Walk& walk) {
    static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
    Bits& in = walk.in;
    unsigned literal_count = in.take(5) + 257;
    unsigned distance_count = in.take(5) + 1;
    unsigned length_count = in.take(4) + 4;
    if (literal_count > 286 || distance_count > 30)
        return false;
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < length_count; ++i)
        code_lengths[order[i]] = std::uint8_t(in.take(3));
    if (in.past_end() || !build(walk.lengths, code_lengths, 19, false))
        return false;
    std::uint8_t lengths[286 + 30];
    unsigned count = literal_count + distance_count;
    for (unsigned i = 0; i < count;) {
        if (in.past_end())
            return false;
        unsigned entry = walk.lengths.find(in.peek());
        if ((entry & 15) == 0)
            return false;
        in.at += entry & 15;
        unsigned symbol = entry >> 4;
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (i + repeat > count)
            return false;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (in.past_end() || lengths[256] == 0)
        return false;
    return build(walk.literals, lengths, literal_count, true) &&
           build(walk.distances, lengths + literal_count, distance_count, true) && walk_codes(walk);
}

} // namespace

namespace {

// The block whose three header bits are `head`, after them.
bool walk_block(Walk& walk, unsigned head) {
    switch (head >> 1) {
    case 0:
        return stored_block(walk);
    case 1:
        return fixed_block(walk);
    case 2:
        return dynamic_block(walk);
    default:
        return false;
    }
}

} // namespace

FinalBlock final_block(const unsigned char* data, std::size_t size) {
    Walk walk;
    walk.in = {data, size};
    for (;;) {
        std::size_t header = walk.in.at;
        unsigned head = walk.in.take(3);
        if (walk.in.past_end() || !walk_block(walk, head))
            return {};
        if (head & 1)
            return {.found = true, .header_bit = header, .end_bit = walk.in.at};
    }
}

bool whole_blocks(const unsigned char* data, std::size_t size, std::uint64_t* length) {
    Walk walk;
    walk.in = {data, size};
    while (walk.in.at < size * 8) {
        unsigned head = walk.in.take(3);
        if (walk.in.past_end() || (head & 1) || !walk_block(walk, head))
            return false;
    }
    if (length)
        *length = walk.written;
    return size > 0 && walk.in.at == size * 8;
}

std::size_t join_ready(unsigned char* data, std::size_t size) {
    FinalBlock last = final_block(data, size);
    if (!last.found || (last.end_bit + 7) / 8 != size)
        return 0;
    data[last.header_bit >> 3] &= std::uint8_t(~(1u << (last.header_bit & 7)));
    // The empty stored block's three header bits go into the last byte's
    // spare bits when they fit; then it is on a byte boundary.
    unsigned spare = unsigned(size * 8 - last.end_bit);
    data[size - 1] &= std::uint8_t(0xFF >> spare);
    if (spare < 3)
        data[size++] = 0;
    static constexpr unsigned char empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + size, empty, sizeof empty);
    return size + sizeof empty;
}
