// Every fixed text of ZEV's report, each written once: the fatal stop's
// messages (the DOS runtime's own words), the report's labels and lines,
// and the stand-in interpreter's. The manual page lists each of them.
#pragma once

namespace dos_text {

// The fatal stop: "<message> in module ZEV at address SSSS:OOOO", status 1.
inline constexpr char file_not_found[] = "File not found";
inline constexpr char path_not_found[] = "Path not found";
inline constexpr char access_error[] = "Path/File access error";
inline constexpr char permission_denied[] = "Permission denied";
inline constexpr char disk_full[] = "Disk full";
inline constexpr char too_many_files[] = "Too many files";
inline constexpr char bad_file_name[] = "Bad file name";
inline constexpr char device_unavailable[] = "Device unavailable";
inline constexpr char disk_not_ready[] = "Disk not ready";
inline constexpr char disk_media_error[] = "Disk-media error";
inline constexpr char out_of_memory[] = "Out of memory";
inline constexpr char bad_file_number[] = "Bad file name or number";
inline constexpr char device_io_error[] = "Device I/O error";
inline constexpr char illegal_function_call[] = "Illegal function call";
inline constexpr char input_past_end[] = "Input past end of file";

// The report's labels ("<label padded to 25> > <value>").
inline constexpr char source_file_name[] = "Source file name";
inline constexpr char todays_date[] = "Today's date is";
inline constexpr char archive_program_used[] = "Archive program used";
inline constexpr char archived_to[] = "Activity log archived to";
inline constexpr char archive_program_failed[] = "Archive program failed";
inline constexpr char delete_failed[] = "Delete failed";
inline constexpr char deleting[] = "Deleting";

// The report's own lines.
inline constexpr char keep_used[] = "/K eep option used.";
inline constexpr char pkzip_used[] = "/PKZip used.";
inline constexpr char no_archiver[] =
    "No archive program specified in ZEV.CFG, program ended without functioning.";

// The stand-in interpreter's.
inline constexpr char required_parameter_missing[] = "Required parameter missing";
inline constexpr char too_many_parameters[] = "Too many parameters";
inline constexpr char bad_command[] = "Bad command or file name";
inline constexpr char access_denied[] = "Access denied";

} // namespace dos_text
