// The fake host's archives: made by libarchive, as a real archiver makes
// them, so that the read-back runs on real archive bytes. (Apart from
// fake_host.cpp: on Windows archive.h brings in windows.h, whose OpenFile
// is not the fake's; hence no fake_host.h here either.)
#include <archive.h>
#include <archive_entry.h>

#include <string>

std::string tar_holding(const std::string& entry, const std::string& bytes) {
    std::string out(bytes.size() + 30000, '\0');
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_ustar(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.c_str());
    archive_entry_set_size(header, la_int64_t(bytes.size()));
    archive_entry_set_filetype(header, AE_IFREG);
    archive_entry_set_perm(header, 0644);
    archive_write_header(writer, header);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(header);
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}
