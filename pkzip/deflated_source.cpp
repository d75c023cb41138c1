// libzip's zip_close asks the source of a new entry for its stat. When the
// stat's method is the entry's method, it writes a provisional local
// header, copies the source's bytes as they are read, asks for the stat
// again (which must then hold the size and CRC-32) and its file
// attributes, and writes the header again with the size it counted. So
// the compressed data never has to be held or known before it is written.
#include "pkzip/deflated_source.h"

#include <utility>

#include "pkzip/parallel_deflate.h"

namespace {

struct Deflated {
    zip_source_t* file = nullptr; ///< the data as it stands
    int level = 0;
    unsigned workers = 1;
    std::size_t block_size = deflate_block_size;
    std::uint64_t* taken = nullptr;  ///< counts the bytes of `file` deflated and given out
    std::uint64_t taken_before = 0;  ///< what it counted before this file
    DeflateStream* stream = nullptr; ///< while open
    bool ended = false;              ///< read to its end: the totals are known
    DeflateTotals totals;
    zip_error_t error;
};

zip_int64_t fail(Deflated& source, int zip_error) {
    zip_error_set(&source.error, zip_error, 0);
    return -1;
}

void stop(Deflated& source) {
    if (source.stream == nullptr)
        return;
    deflate_stop(source.stream);
    source.stream = nullptr;
    zip_source_close(source.file);
}

zip_int64_t open_deflated(Deflated& source) {
    if (zip_source_open(source.file) < 0) {
        zip_error_set(&source.error, zip_error_code_zip(zip_source_error(source.file)),
                      zip_error_code_system(zip_source_error(source.file)));
        return -1;
    }
    zip_source_t* file = source.file;
    DeflateInput input = [file](unsigned char* to, std::size_t len) {
        return zip_source_read(file, to, len);
    };
    if (source.taken)
        source.taken_before = *source.taken;
    source.stream =
        deflate_start(std::move(input), source.level, source.workers, source.block_size);
    source.ended = false;
    return 0;
}

zip_int64_t read_deflated(Deflated& source, void* data, zip_uint64_t len) {
    std::int64_t n = deflate_read(*source.stream, static_cast<unsigned char*>(data), len);
    // How far it has got: the blocks given out, not those read ahead.
    if (source.taken)
        *source.taken = source.taken_before + deflate_totals(*source.stream).in;
    switch (deflate_fault(*source.stream)) {
    case DeflateFault::none:
        break;
    case DeflateFault::input:
        zip_error_set(&source.error, zip_error_code_zip(zip_source_error(source.file)),
                      zip_error_code_system(zip_source_error(source.file)));
        return -1;
    case DeflateFault::deflate: // no memory for libdeflate's state
        return fail(source, ZIP_ER_MEMORY);
    }
    if (zip_uint64_t(n) < len) {
        source.ended = true;
        source.totals = deflate_totals(*source.stream);
    }
    return n;
}

// The file's own stat (its size and time), with the method; the size, the
// compressed size and the CRC-32 as they came out once it has been read.
zip_int64_t stat_deflated(Deflated& source, void* data, zip_uint64_t len) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &source.error);
    if (st == nullptr)
        return -1;
    if (zip_source_stat(source.file, st) < 0) {
        zip_error_set(&source.error, zip_error_code_zip(zip_source_error(source.file)),
                      zip_error_code_system(zip_source_error(source.file)));
        return -1;
    }
    st->comp_method = ZIP_CM_DEFLATE;
    st->valid |= ZIP_STAT_COMP_METHOD;
    st->valid &= ~zip_uint64_t(ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC);
    if (source.ended) {
        st->size = source.totals.in;
        st->comp_size = source.totals.out;
        st->crc = source.totals.crc;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    }
    return sizeof(zip_stat_t);
}

// The file's attributes, with the level in the option bits as libzip's own
// deflate gives it: fast below 3, maximum above 7, else normal.
zip_int64_t attributes_deflated(Deflated& source, void* data, zip_uint64_t len) {
    zip_file_attributes_t* attributes =
        ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &source.error);
    if (attributes == nullptr)
        return -1;
    if (zip_source_get_file_attributes(source.file, attributes) < 0)
        return fail(source, ZIP_ER_INTERNAL);
    attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
    attributes->general_purpose_bit_mask = 0x0006;
    attributes->general_purpose_bit_flags = source.level < 3   ? 0x0004
                                            : source.level > 7 ? 0x0002
                                                               : 0;
    return sizeof(zip_file_attributes_t);
}

zip_int64_t deflated_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Deflated& source = *static_cast<Deflated*>(state);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            return open_deflated(source);
        case ZIP_SOURCE_READ:
            return read_deflated(source, data, len);
        case ZIP_SOURCE_CLOSE:
            // Also on a cancel: the workers stop before libzip goes on.
            stop(source);
            return 0;
        case ZIP_SOURCE_STAT:
            return stat_deflated(source, data, len);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
            return attributes_deflated(source, data, len);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, len);
        case ZIP_SOURCE_FREE:
            stop(source);
            zip_source_free(source.file);
            zip_error_fini(&source.error);
            delete &source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        default:
            return fail(source, ZIP_ER_OPNOTSUPP);
        }
    } catch (const std::bad_alloc&) {
        return fail(source, ZIP_ER_MEMORY);
    }
}

} // namespace

zip_source_t* deflated_source(zip_t* archive, zip_source_t* file, int level, unsigned workers,
                              std::size_t block_size, std::uint64_t* taken) {
    Deflated* source = new Deflated;
    source->file = file;
    source->level = level;
    source->workers = workers;
    source->block_size = block_size;
    source->taken = taken;
    zip_error_init(&source->error);
    zip_source_t* made = zip_source_function(archive, deflated_callback, source);
    if (made == nullptr) {
        zip_error_fini(&source->error);
        delete source;
    }
    return made;
}
