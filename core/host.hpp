#pragma once
// Facts about the computer the core runs on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Free bytes available to this process on the volume holding the folder; nullopt when unknown. A folder
// that does not exist yet is measured by its nearest existing parent.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

// The operating system as the setup screens' system check shows it.
struct OsCheck {
  std::string label;   // "<name>, <bitness>"
  std::string detail;  // the label, and why not when unsupported
  bool supported = false;
};

enum class ProcessorArch { X64, Arm64, X86, Arm, Unknown };

// From the processor architecture code of Windows' native system information.
ProcessorArch arch_from_windows_code(std::uint16_t code);
// From the machine name that uname reports ("x86_64", "aarch64", "i686", "armv7l", ...).
ProcessorArch arch_from_machine(std::string_view machine);
// "64-bit", "32-bit" or "unknown processor type".
std::string_view bitness(ProcessorArch arch);

// Names the system, says whether this program supports it, and logs what it found. Never fails. On Linux
// the name comes from os-release and the system is supported on a 64-bit processor.
OsCheck windows_build();

// Windows version numbers.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// "Windows 10", "Windows 11", "Windows 8.1", ... or "Windows <major>.<minor>".
std::string windows_name(const WindowsVersion& version);
// The product name when there is one, with a Windows 11 that the registry still calls "Windows 10" put
// right; otherwise windows_name.
std::string os_display_name(const std::optional<std::string>& product_name, const WindowsVersion& version);
// Supported on a 64-bit processor from Windows 10 (build 10240) on.
OsCheck os_check(std::string_view name, const WindowsVersion& version, ProcessorArch arch);
// The registry's product name with every "Windows 10 " made "Windows 11 " when the build number is 22000 or
// more.
std::optional<std::string> windows_product_name(const std::optional<std::string>& product_name,
                                                const std::optional<std::string>& current_build_number);
// The version when the version call fails: the registry's build number read as an unsigned decimal number
// (a leading "+" allowed), 0 when it is missing or not a number; major 10 from build 10240 on.
WindowsVersion version_from_build_number(const std::optional<std::string>& current_build_number);

// Supported on a 64-bit processor.
OsCheck linux_check(std::string_view name, ProcessorArch arch);
// The system's name from the text of an os-release file: PRETTY_NAME, else NAME and VERSION; none when
// neither is there.
std::optional<std::string> os_release_name(std::string_view os_release);

// Physical memory, in bytes.
struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // what programs can still take without swapping
};
// From the text of /proc/meminfo; a figure that is not there reads as 0.
MemoryStatus memory_from_meminfo(std::string_view meminfo);
// This computer's memory; zeros when it cannot be read.
MemoryStatus memory_status();

// The operating system's product name ("Ubuntu 22.04.4 LTS"); none when it cannot be read.
std::optional<std::string> os_product_name();
// The kernel's release text ("6.1.0-18-amd64"); none when it cannot be read.
std::optional<std::string> kernel_version();

}  // namespace host
