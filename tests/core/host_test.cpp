/*
 * Tests how the till describes its computer: free disk space, system name, processor type, memory
 * and whether the system is supported. The naming and parsing functions take plain values or text,
 * so Windows versions can be checked on a Linux machine. A name and a processor type go into a
 * check that yields a label, a detail and a verdict. Some tests ask the running system instead,
 * and so compare with uname or expect a value above zero.
 */
#include "core/host.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "tests/support/temp_dir.hpp"

namespace {

// The second path has three levels that don't exist, so its answer has to come from climbing up to
// the temporary folder.
TEST(FreeDiskBytes, MeasuresAFolderOrItsNearestExistingParent) {
  testing_support::TempDir dir;
  const auto here = host::free_disk_bytes(dir.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  EXPECT_TRUE(host::free_disk_bytes(dir / "not/yet/made").has_value());
}

// The answer is nullopt and not 0, which would read as a full disk.
TEST(FreeDiskBytes, EmptyPathIsUnknown) { EXPECT_FALSE(host::free_disk_bytes({}).has_value()); }

}  // namespace

namespace {

using host::ProcessorArch;
using host::WindowsVersion;

// Follows the label in the detail text of an unsupported system; the Linux check is held to the
// same sentence.
constexpr std::string_view kNeedsWindows = ". Vorlek POS needs Windows 10 or 11, 64-bit.";

// Build 22000 separates Windows 11 from 10, as both have major version 10. Support takes a 64-bit
// processor and a new enough build: 19045 on X64 passes, while 10239 on X64 and 19045 on X86
// don't. A missing or empty product name is replaced by one made from the version, and a version
// without a known name, such as 6.4, shows its numbers.
TEST(WindowsNaming, NamesTheSystemAndJudgesSupport) {
  const struct {
    std::optional<std::string> product;
    WindowsVersion version;
    ProcessorArch arch;
    std::string label;
    bool supported;
  } cases[] = {
      // A Windows 11 that the registry still calls "Windows 10 Pro".
      {"Windows 10 Pro", {10, 0, 22631}, ProcessorArch::X64, "Windows 11 Pro, 64-bit", true},
      {std::nullopt, {10, 0, 19045}, ProcessorArch::X64, "Windows 10, 64-bit", true},
      {std::nullopt, {10, 0, 22631}, ProcessorArch::Arm64, "Windows 11, 64-bit", true},
      {"", {10, 0, 22000}, ProcessorArch::X64, "Windows 11, 64-bit", true},
      {"Windows 10 Pro", {10, 0, 19045}, ProcessorArch::X86, "Windows 10 Pro, 32-bit", false},
      {std::nullopt, {10, 0, 19045}, ProcessorArch::Arm, "Windows 10, 32-bit", false},
      {std::nullopt, {10, 0, 19045}, ProcessorArch::Unknown, "Windows 10, unknown processor type", false},
      {std::nullopt, {10, 0, 10239}, ProcessorArch::X64, "Windows 10, 64-bit", false},
      {std::nullopt, {6, 3, 9600}, ProcessorArch::X64, "Windows 8.1, 64-bit", false},
      {std::nullopt, {6, 2, 9200}, ProcessorArch::X64, "Windows 8, 64-bit", false},
      {std::nullopt, {6, 1, 7601}, ProcessorArch::X64, "Windows 7, 64-bit", false},
      {std::nullopt, {6, 0, 6002}, ProcessorArch::X64, "Windows Vista, 64-bit", false},
      {std::nullopt, {6, 4, 9841}, ProcessorArch::X64, "Windows 6.4, 64-bit", false},
      {std::nullopt, {5, 1, 2600}, ProcessorArch::X86, "Windows 5.1, 32-bit", false},
      {"Windows Server 2022 Standard", {10, 0, 20348}, ProcessorArch::X64, "Windows Server 2022 Standard, 64-bit", true},
  };
  for (const auto& c : cases) {
    const auto check = host::os_check(host::os_display_name(c.product, c.version), c.version, c.arch);
    EXPECT_EQ(check.label, c.label);
    EXPECT_EQ(check.supported, c.supported) << c.label;
    EXPECT_EQ(check.detail, c.supported ? c.label : c.label + std::string(kNeedsWindows));
  }
}

// The correction replaces "Windows 10 " with its trailing space wherever it occurs, so the second
// row changes in two places. Without a readable build of at least 22000 the name passes through
// untouched.
TEST(WindowsNaming, RegistryProductNameIsCorrectedFromBuild22000On) {
  const struct {
    std::optional<std::string> product;
    std::optional<std::string> build;
    std::optional<std::string> expected;
  } cases[] = {
      {"Windows 10 Pro", "22631", "Windows 11 Pro"},
      {"Windows 10 Pro for Windows 10 Home", "22000", "Windows 11 Pro for Windows 11 Home"},
      {"Windows 10 Pro", "19045", "Windows 10 Pro"},
      {"Windows 10 Pro", "not a number", "Windows 10 Pro"},
      {"Windows 10 Pro", std::nullopt, "Windows 10 Pro"},
      {"Windows 10", "22631", "Windows 10"},  // no trailing space: left to os_display_name
      {std::nullopt, "22631", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::windows_product_name(c.product, c.build), c.expected) << c.product.value_or("(none)");
}

// The whole text must parse as an unsigned 32-bit number, with a leading plus allowed; a trailing
// space, a minus sign or 99999999999 gives 0. Major 10 is set from build 10240 on. Below that the
// build is kept but major stays 0, so "9600" becomes 0.0.9600.
TEST(WindowsNaming, VersionFromTheRegistryBuildWhenTheVersionCallFails) {
  const struct {
    std::optional<std::string> build;
    std::uint32_t major;
    std::uint32_t number;
  } cases[] = {
      {"10240", 10, 10240}, {"+22631", 10, 22631}, {"10239", 0, 10239}, {"9600", 0, 9600},
      {"x", 0, 0},          {"", 0, 0},            {"-10240", 0, 0},    {"10240 ", 0, 0},
      {"99999999999", 0, 0}, {std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const auto v = host::version_from_build_number(c.build);
    EXPECT_EQ(v.major, c.major) << c.build.value_or("(none)");
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.build, c.number) << c.build.value_or("(none)");
  }
  EXPECT_TRUE(host::os_check("Windows 10", host::version_from_build_number("10240"), ProcessorArch::X64).supported);
  EXPECT_FALSE(host::os_check("Windows 0.0", host::version_from_build_number("x"), ProcessorArch::X64).supported);
}

// Unrecognised codes and names, the empty one included, become Unknown and not an error; the
// checks count Unknown as unsupported.
TEST(ProcessorArchitecture, FromWindowsCodesAndMachineNames) {
  const std::pair<std::uint16_t, ProcessorArch> codes[] = {
      {9, ProcessorArch::X64}, {12, ProcessorArch::Arm64}, {0, ProcessorArch::X86},
      {5, ProcessorArch::Arm}, {6, ProcessorArch::Unknown}, {0xffff, ProcessorArch::Unknown},
  };
  for (const auto& [code, arch] : codes) EXPECT_EQ(host::arch_from_windows_code(code), arch) << code;
  const std::pair<std::string_view, ProcessorArch> machines[] = {
      {"x86_64", ProcessorArch::X64}, {"aarch64", ProcessorArch::Arm64}, {"i686", ProcessorArch::X86},
      {"armv7l", ProcessorArch::Arm}, {"riscv64", ProcessorArch::Unknown}, {"", ProcessorArch::Unknown},
  };
  for (const auto& [machine, arch] : machines) EXPECT_EQ(host::arch_from_machine(machine), arch) << machine;
}

// PRETTY_NAME wins even when it comes last. If it's missing or empty, the name is built from NAME
// and, when present, VERSION. Surrounding quotes of both sorts are removed, escaped quotes become
// plain ones and a carriage return at the line end is dropped.
TEST(LinuxFacts, SystemNameComesFromOsRelease) {
  const struct {
    std::string_view text;
    std::optional<std::string> name;
  } cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\n",
       "Ubuntu 22.04.4 LTS"},
      {"NAME=Debian\nVERSION='12 (bookworm)'\n", "Debian 12 (bookworm)"},
      {"# comment\nNAME=\"Alpine Linux\"\n", "Alpine Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\r\n", "Say \"hi\""},
      {"PRETTY_NAME=\"\"\nNAME=Arch\n", "Arch"},
      {"ID=debian\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::os_release_name(c.text), c.name) << c.text;
}

TEST(LinuxFacts, SupportedOnA64BitProcessorOnly) {
  const struct {
    ProcessorArch arch;
    std::string label;
    bool supported;
  } cases[] = {
      {ProcessorArch::X64, "Debian 12, 64-bit", true},
      {ProcessorArch::Arm64, "Debian 12, 64-bit", true},
      {ProcessorArch::X86, "Debian 12, 32-bit", false},
      {ProcessorArch::Arm, "Debian 12, 32-bit", false},
      {ProcessorArch::Unknown, "Debian 12, unknown processor type", false},
  };
  for (const auto& c : cases) {
    const auto check = host::linux_check("Debian 12", c.arch);
    EXPECT_EQ(check.label, c.label);
    EXPECT_EQ(check.detail, c.supported ? c.label : c.label + std::string(kNeedsWindows));
    EXPECT_EQ(check.supported, c.supported) << c.label;
  }
}

// Needs a system whose os-release gives a name. On Linux windows_build reports the Linux name, and
// its label must equal the one put together here.
TEST(LinuxFacts, ThisComputerIsNamedByItsOsRelease) {
  const auto here = host::windows_build();
  const auto name = host::os_product_name();
  ASSERT_TRUE(name.has_value());
  utsname fields{};
  ASSERT_EQ(::uname(&fields), 0);
  const auto arch = host::arch_from_machine(fields.machine);
  EXPECT_EQ(here.label, *name + ", " + std::string(host::bitness(arch)));
  EXPECT_EQ(here.supported, arch == ProcessorArch::X64 || arch == ProcessorArch::Arm64);
}

TEST(LinuxFacts, MemoryFiguresFromMeminfoInBytes) {
  const auto m = host::memory_from_meminfo(
      "MemTotal:       16318480 kB\nMemFree:         1234567 kB\nMemAvailable:    8123456 kB\n");
  // A meminfo kB is 1024 bytes, so this is 16710123520, which doesn't fit in 32 bits; hence the
  // ull.
  EXPECT_EQ(m.total_bytes, 16318480ull * 1024);
  EXPECT_EQ(m.available_bytes, 8123456ull * 1024);
  // MemTotalX comes first to catch a search by prefix: the total must be 7 kB, not 5. A missing
  // MemAvailable line gives 0.
  const auto partial = host::memory_from_meminfo("MemTotalX: 5 kB\nMemTotal: 7 kB\n");
  EXPECT_EQ(partial.total_bytes, 7u * 1024);
  EXPECT_EQ(partial.available_bytes, 0u);
  EXPECT_GT(host::memory_status().total_bytes, 0u);
}

}  // namespace
