// The undefined-behaviour sanitizer's options for the test programs and the headless driver. The sanitized
// build lets the vptr check go on after a report (CMakeLists.txt); these programs end at their first report
// unless UBSAN_OPTIONS say otherwise. The sanitizer reads UBSAN_OPTIONS only when it first reports, through a
// file of the process, which a program at its limit of open files cannot open: so they are taken here from
// the environment as the C library holds it, after the defaults.
#include <cstdio>
#include <cstdlib>

extern "C" const char* __ubsan_default_options() {
  static char options[4096];
  const char* set = std::getenv("UBSAN_OPTIONS");
  std::snprintf(options, sizeof options, "halt_on_error=1:print_stacktrace=1:%s", set ? set : "");
  return options;
}
