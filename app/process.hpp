#pragma once
// Ending and restarting the till program, as the frontend asks through the window's command channel.
#include <filesystem>
#include <string>

namespace app::process {

// Remembers the running program's file. Called first thing at start, before an update can replace the file
// (after that the system names the running image "... (deleted)").
void note_program_file();

// The file noted at start; empty when it could not be read.
const std::filesystem::path& program_file();

// Ends the process at once with the code; nothing of the program runs after it.
[[noreturn]] void exit(int code);

// Executes the noted program file anew in place of this process, without arguments. Returns only when that
// is impossible, with the reason.
std::string restart();

// The same with a given program file.
std::string restart_as(const std::filesystem::path& program);

}  // namespace app::process
