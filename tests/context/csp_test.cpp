/*
 * Checks detail::compose_csp_header, which merges hash sources into a policy string. Each source
 * goes into the directive of its kind, a missing directive is appended with 'self', and the header
 * is rebuilt with normalised spacing.
 */
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/asset_serving.h"

namespace qm::context {
namespace {

const CspSource kHash{CspSource::Kind::kScript, "'sha256-abc='"};
const CspSource kStyleHash{CspSource::Kind::kStyle, "'sha256-style='"};

struct CspCase {
  const char* policy;
  std::vector<CspSource> sources;
  // header is the exact expected output.
  const char* header;
};

class CspComposition : public ::testing::TestWithParam<CspCase> {};

TEST_P(CspComposition, MergesSourcesIntoTheirDirectives) {
  EXPECT_EQ(detail::compose_csp_header(GetParam().policy, GetParam().sources), GetParam().header);
}

// 'self' is inserted before the hashes only when absent. Stray spaces and empty directives are
// dropped, a repeated directive keeps only its last value, and new directives are appended in the
// order of the sources.
INSTANTIATE_TEST_SUITE_P(
    Policies, CspComposition,
    ::testing::Values(
        // The program's policy: only script-src changes, with 'self' kept once.
        CspCase{kContentSecurityPolicy.data(),
                {kHash},
                "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
                "http://asset.localhost data:; style-src 'self' 'unsafe-inline'; script-src 'self' "
                "'sha256-abc='"},
        CspCase{"default-src 'self'", {}, "default-src 'self'"},
        CspCase{"default-src 'self'", {kHash}, "default-src 'self'; script-src 'self' 'sha256-abc='"},
        CspCase{"script-src https://x", {kHash}, "script-src https://x 'self' 'sha256-abc='"},
        CspCase{" script-src 'self' ;  img-src data: ; ",
                {kHash},
                "script-src 'self' 'sha256-abc='; img-src data:"},
        CspCase{"script-src a; script-src b", {}, "script-src b"},
        CspCase{"style-src 'self'", {kStyleHash}, "style-src 'self' 'sha256-style='"},
        CspCase{"default-src 'none'",
                {kHash, kStyleHash},
                "default-src 'none'; script-src 'self' 'sha256-abc='; style-src 'self' 'sha256-style='"}));

TEST(CspComposition, ProgramPolicyWithoutHashesStaysAsWritten) {
  // With no sources the program's policy must come back byte for byte, so it must already be in
  // normalised form.
  EXPECT_EQ(detail::compose_csp_header(kContentSecurityPolicy, {}), kContentSecurityPolicy);
}

}  // namespace
}  // namespace qm::context
