/*
 * Compares the complete text of the built policy with the expected one, so directive order,
 * spacing and separators are all fixed.
 */
#include "app/csp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csp_test {

TEST(ContentSecurityPolicy, ListsOurOriginsThenScriptHashes) {
  struct Case {
    std::vector<std::string_view> hashes;
    std::vector<std::string_view> report_origins;
    std::string policy;
  };
  // Script hashes follow 'self' in script-src and report origins follow it in connect-src, each in
  // the order given. With both lists empty, those directives keep 'self' alone, with no trailing
  // space or semicolon.
  const Case cases[] = {
      {{"'sha256-AAAA='"}, {},
       "default-src 'self'; img-src 'self' data: asset: asset://localhost; style-src 'self' 'unsafe-inline'; "
       "font-src 'self' data:; connect-src 'self'; script-src 'self' 'sha256-AAAA='"},
      {{"'sha256-AAAA='", "'sha256-BBBB='"}, {"https://*.reports.example", "https://*.eu.reports.example"},
       "default-src 'self'; img-src 'self' data: asset: asset://localhost; style-src 'self' 'unsafe-inline'; "
       "font-src 'self' data:; connect-src 'self' https://*.reports.example https://*.eu.reports.example; "
       "script-src 'self' 'sha256-AAAA=' 'sha256-BBBB='"},
      {{}, {}, "default-src 'self'; img-src 'self' data: asset: asset://localhost; style-src 'self' 'unsafe-inline'; "
               "font-src 'self' data:; connect-src 'self'; script-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::content_security_policy(c.hashes, c.report_origins), c.policy);
}

}  // namespace csp_test
