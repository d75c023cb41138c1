// The banner and the program's signature, shared by the screen and the note.
#pragma once

/// The title line: the program's name and version.
inline constexpr const char* program_title = "ZEV V1.1 - Activity log archiver";
/// The board that ZEV comes from.
inline constexpr const char* home_board = "Lantern Hill BBS";

/// The thirteen banner lines.
void show_banner();
