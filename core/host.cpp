/*
 * Reports what machine the till runs on: free disk space, memory, system name, kernel and whether
 * the system is supported. Functions that read the machine, through /proc, os-release, uname and
 * statvfs, are kept apart from those that only interpret text or numbers, so the latter work on
 * any input. Both the Windows and the Linux judgement end in make_check, and windows_build here
 * describes the running Linux system. Sources that cannot be read give an empty optional, zeros or
 * a fallback name.
 */
#include "core/host.hpp"

#include <spdlog/spdlog.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace host {
namespace {

constexpr std::uint32_t kWindows10FirstBuild = 10240;
// Windows 11 still reports major version 10, so only the build number separates it from Windows
// 10. Both limits are inclusive.
constexpr std::uint32_t kWindows11FirstBuild = 22000;
constexpr std::string_view kNeedsWindows = ". Vorlek POS needs Windows 10 or 11, 64-bit.";

// Must agree with bitness, which words the label from the same value; otherwise a label could say
// 64-bit while the check refuses it.
bool is_64_bit(ProcessorArch arch) { return arch == ProcessorArch::X64 || arch == ProcessorArch::Arm64; }

// The detail repeats the label when supported and otherwise has why_not glued on without a
// separator, so why_not must bring its own punctuation.
OsCheck make_check(std::string_view name, ProcessorArch arch, bool supported, std::string_view why_not) {
  OsCheck check;
  check.label = std::string(name) + ", " + std::string(bitness(arch));
  check.detail = supported ? check.label : check.label + std::string(why_not);
  check.supported = supported;
  return check;
}

// An unsigned decimal number, a leading "+" allowed, nothing else.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here; a lone "+" then counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Demands that the whole text was used: "22000" gives 22000, while "22000.1" and the too large
  // "4294967296" give nothing.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as that is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Copies until the end of the stream instead of asking for a size, because files under /proc
  // report a size of 0.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// A value of an os-release line: quoted with " or ', backslash escapes inside double quotes.
std::string os_release_value(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
  // Only a matching pair of quotes is stripped. The length test keeps a lone quote from counting
  // as both its opening and closing one.
  if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front())
    return std::string(raw);
  const char quote = raw.front();
  raw = raw.substr(1, raw.size() - 2);
  if (quote == '\'') return std::string(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Drops the backslash and keeps the next character as it is, so \" becomes a bare quote. A
    // backslash at the very end has nothing to escape and stays.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out.push_back(raw[i]);
  }
  return out;
}

std::optional<utsname> uname_fields() {
  utsname fields{};
  if (::uname(&fields) != 0) return std::nullopt;
  return fields;
}

}  // namespace

// The folder need not exist yet: the nearest existing parent is measured in its place. If only
// /srv exists, /srv/till/data is measured at /srv.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path probe = std::filesystem::absolute(folder, ec).lexically_normal();
  if (!ec) {
    // The root is its own parent, and that comparison ends the climb when nothing on the way
    // exists.
    while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path())
      probe = probe.parent_path();
  }
  struct statvfs st {};
  if (ec || ::statvfs(probe.c_str(), &st) != 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    SPDLOG_WARN("free disk space could not be measured folder={} error={}", folder.string(), why);
    return std::nullopt;
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
  // first so the product is formed in 64 bits; 1000 blocks of 4096 give 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Zero is a real code and means X86, so a caller must not pass 0 for a code it could not read.
ProcessorArch arch_from_windows_code(std::uint16_t code) {
  switch (code) {
    case 9: return ProcessorArch::X64;
    case 12: return ProcessorArch::Arm64;
    case 0: return ProcessorArch::X86;
    case 5: return ProcessorArch::Arm;
    default: return ProcessorArch::Unknown;
  }
}

ProcessorArch arch_from_machine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return ProcessorArch::X64;
  // Has to come before the "arm" prefix test below, which would otherwise class "arm64" as 32-bit.
  // A name such as "armv7l" is meant to fall through to it.
  if (machine == "aarch64" || machine == "arm64" || machine == "aarch64_be") return ProcessorArch::Arm64;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" || machine == "x86")
    return ProcessorArch::X86;
  if (machine.starts_with("arm")) return ProcessorArch::Arm;
  return ProcessorArch::Unknown;
}

std::string_view bitness(ProcessorArch arch) {
  switch (arch) {
    case ProcessorArch::X64:
    case ProcessorArch::Arm64: return "64-bit";
    case ProcessorArch::X86:
    case ProcessorArch::Arm: return "32-bit";
    case ProcessorArch::Unknown: break;
  }
  return "unknown processor type";
}

// Version 10 with build 19045 is Windows 10, and with build 22000 Windows 11. Pairs not listed are
// spelled out, so 5.1 becomes "Windows 5.1".
std::string windows_name(const WindowsVersion& v) {
  if (v.major >= 10) return v.build >= kWindows11FirstBuild ? "Windows 11" : "Windows 10";
  if (v.major == 6) {
    switch (v.minor) {
      case 0: return "Windows Vista";
      case 1: return "Windows 7";
      case 2: return "Windows 8";
      case 3: return "Windows 8.1";
      default: break;
    }
  }
  return "Windows " + std::to_string(v.major) + "." + std::to_string(v.minor);
}

std::string os_display_name(const std::optional<std::string>& product_name, const WindowsVersion& version) {
  const std::string from_numbers = windows_name(version);
  if (!product_name || product_name->empty()) return from_numbers;
  constexpr std::string_view ten = "Windows 10";
  // The stored product name can still say Windows 10 on Windows 11, so the build number wins and
  // the edition is kept: "Windows 10 Pro" with build 22631 becomes "Windows 11 Pro".
  if (from_numbers == "Windows 11" && product_name->starts_with(ten))
    return "Windows 11" + product_name->substr(ten.size());
  return *product_name;
}

OsCheck os_check(std::string_view name, const WindowsVersion& version, ProcessorArch arch) {
  const bool supported = is_64_bit(arch) && version.major >= 10 && version.build >= kWindows10FirstBuild;
  return make_check(name, arch, supported, kNeedsWindows);
}

std::optional<std::string> windows_product_name(const std::optional<std::string>& product_name,
                                                const std::optional<std::string>& current_build_number) {
  if (!product_name) return std::nullopt;
  std::string name = *product_name;
  const auto build = current_build_number ? read_unsigned(*current_build_number) : std::nullopt;
  // The trailing space in the pattern means an edition must follow, so a bare "Windows 10" is left
  // alone. A missing or unreadable build number also leaves the name as it was.
  if (build && *build >= kWindows11FirstBuild) replace_all(name, "Windows 10 ", "Windows 11 ");
  return name;
}

// Derives the major version from the build alone. "19045" gives major 10, while "7601" or
// unreadable text gives major 0, which os_check then refuses.
WindowsVersion version_from_build_number(const std::optional<std::string>& current_build_number) {
  const auto build = current_build_number ? read_unsigned(*current_build_number) : std::nullopt;
  WindowsVersion v;
  v.build = build.value_or(0);
  v.major = build && *build >= kWindows10FirstBuild ? 10 : 0;
  return v;
}

// Only the processor decides here; the name is just for the label, and an unknown processor is
// refused.
OsCheck linux_check(std::string_view name, ProcessorArch arch) {
  return make_check(name, arch, is_64_bit(arch), kNeedsWindows);
}

std::optional<std::string> os_release_name(std::string_view text) {
  std::optional<std::string> pretty, name, version;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would start over with the
    // same text and never end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value = os_release_value(line.substr(eq + 1));
    // An empty value counts as absent, so a blank PRETTY_NAME does not block the fallback to NAME
    // and VERSION. If a key is repeated, its last value that is not empty wins.
    if (value.empty()) continue;
    if (key == "PRETTY_NAME") pretty = std::move(value);
    else if (key == "NAME") name = std::move(value);
    else if (key == "VERSION") version = std::move(value);
  }
  if (pretty) return pretty;
  if (name && version) return *name + " " + *version;
  return name;
}

MemoryStatus memory_from_meminfo(std::string_view text) {
  auto figure = [&](std::string_view key) -> std::uint64_t {
    for (std::size_t at = 0; at < text.size();) {
      const auto end = std::min(text.find('\n', at), text.size());
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      // The colon must follow the key directly, so a longer key that merely starts the same is
      // passed over.
      if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
      line.remove_prefix(key.size() + 1);
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      std::uint64_t kib = 0;
      const auto [num_end, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
      // Checks the limit before multiplying, as the product could wrap. "MemTotal: 16384 kB" gives
      // 16777216 bytes; a missing, unreadable or oversized figure gives 0.
      if (ec != std::errc{} || kib > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
      return kib * 1024;
    }
    return 0;
  };
  return MemoryStatus{figure("MemTotal"), figure("MemAvailable")};
}

MemoryStatus memory_status() {
  const auto text = read_file("/proc/meminfo");
  return text ? memory_from_meminfo(*text) : MemoryStatus{};
}

std::optional<std::string> os_product_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // The first readable file decides, even if it holds no usable name; the second is tried only
    // when the first cannot be read.
    if (const auto text = read_file(path)) return os_release_name(*text);
  }
  return std::nullopt;
}

std::optional<std::string> kernel_version() {
  const auto fields = uname_fields();
  if (!fields) return std::nullopt;
  return std::string(fields->release);
}

OsCheck windows_build() {
  const auto fields = uname_fields();
  // If uname fails the processor stays Unknown, so the check ends as not supported whatever the
  // name is.
  const ProcessorArch arch = fields ? arch_from_machine(fields->machine) : ProcessorArch::Unknown;
  std::string name;
  if (auto product = os_product_name()) name = std::move(*product);
  else if (fields) name = std::string(fields->sysname) + " " + fields->release;
  else name = "Linux";
  OsCheck check = linux_check(name, arch);
  SPDLOG_INFO("operating system checked kernel={} machine={} name={} supported={}",
               fields ? fields->release : "", fields ? fields->machine : "", check.label, check.supported);
  return check;
}

}  // namespace host
