// The content test of a policy: each case bends the valid policy one way.
#include <gtest/gtest.h>

#include <functional>

#include "policy/policy_reader.h"
#include "policy/policy_validation.h"
#include "policy_documents.h"
#include "qm/builtins.h"

namespace qm::policy {
namespace {

using nlohmann::json;

// The texts a failing test gives, as the user reads them.
constexpr std::string_view kIncompatible = "中转站配置格式不兼容，请联系管理员。";
constexpr std::string_view kNoCatalog = "中转站未返回 Codex 模型目录。";
constexpr std::string_view kNoModels = "中转站没有返回可用的 GPT 模型。";
constexpr std::string_view kMissingSlug = "模型名称缺失。";
constexpr std::string_view kInvalidModel = "中转站返回了无效的 GPT 模型配置。";
constexpr std::string_view kDefaultModel = "中转站的默认模型不在可用模型列表中。";

// Builds the smallest model entry: an object holding only a slug.
json model(const std::string& slug) { return json{{"slug", slug}}; }

// Replaces the model list and, when the first entry has a string slug, makes that slug the default
// model. This keeps the default-model check passing, so a case fails only on the list itself;
// otherwise the valid policy's default is kept.
void set_models(Policy& p, json models) {
  p.catalog["models"] = std::move(models);
  if (p.catalog["models"].is_array() && !p.catalog["models"].empty() &&
      p.catalog["models"][0].contains("slug") && p.catalog["models"][0]["slug"].is_string()) {
    p.default_model = p.catalog["models"][0]["slug"].get<std::string>();
  }
}

std::string upper_host_letter(std::string url) {
  for (std::size_t i = std::string("https://").size(); i < url.size(); ++i) {
    if (url[i] >= 'a' && url[i] <= 'z') {
      url[i] = static_cast<char>(url[i] - 'a' + 'A');
      break;
    }
  }
  return url;
}

// One validation case: a change applied to a fresh copy of the valid policy, plus the text
// validate_policy must return for it.
struct Case {
  const char* name;
  std::function<void(Policy&)> change;
  std::optional<std::string_view> text;  // none: accepted
};

TEST(ValidatePolicy, ReturnsTheFirstFailingTestsText) {
  // When several rules fail, only the first one's text comes back. Format checks (schema, both
  // URLs exactly, a revision of 64 hex digits in either case) come before the catalog checks. The
  // slug rule needs the lower-case prefix, at most 104 bytes, and only ASCII letters, digits, '.'
  // and '-'. Slugs must be unique by exact bytes, and the default must equal one slug exactly.
  const std::vector<Case> cases = {
      {"valid", [](Policy&) {}, std::nullopt},
      {"schema 2", [](Policy& p) { p.schema = 2; }, kIncompatible},
      {"schema 0", [](Policy& p) { p.schema = 0; }, kIncompatible},
      {"service url with a trailing slash", [](Policy& p) { p.service_url += "/"; }, kIncompatible},
      {"service url in another case", [](Policy& p) { p.service_url = upper_host_letter(p.service_url); },
       kIncompatible},
      {"service url empty", [](Policy& p) { p.service_url.clear(); }, kIncompatible},
      {"base url without /v1", [](Policy& p) { p.codex_base_url = builtin_service_root_url(); },
       kIncompatible},
      {"base url with a trailing slash", [](Policy& p) { p.codex_base_url += "/"; }, kIncompatible},
      {"revision upper case", [](Policy& p) { p.revision = std::string(64, 'F'); }, std::nullopt},
      {"revision mixed case",
       [](Policy& p) { p.revision = std::string(32, 'a') + std::string(22, 'B') + "0123456789"; },
       std::nullopt},
      {"revision of 63 digits", [](Policy& p) { p.revision = std::string(63, 'a'); }, kIncompatible},
      {"revision of 65 digits", [](Policy& p) { p.revision = std::string(65, 'a'); }, kIncompatible},
      {"revision with a letter beyond F", [](Policy& p) { p.revision[10] = 'g'; }, kIncompatible},
      {"wrong revision and no models",
       [](Policy& p) {
         // A bad revision together with an empty model list gives kIncompatible rather than
         // kNoModels, which shows the format checks run first.
         p.revision = "x";
         p.catalog["models"] = json::array();
       },
       kIncompatible},
      {"catalog null", [](Policy& p) { p.catalog = nullptr; }, kNoCatalog},
      {"catalog array", [](Policy& p) { p.catalog = json::array({model("gpt-5")}); }, kNoCatalog},
      {"catalog without models", [](Policy& p) { p.catalog.erase("models"); }, kNoCatalog},
      {"models an object",
       [](Policy& p) {
         // A single model object in place of an array counts as no catalog, not as an empty model
         // list.
         p.catalog["models"] = json{{"slug", "gpt-5"}};
       },
       kNoCatalog},
      {"models empty", [](Policy& p) { p.catalog["models"] = json::array(); }, kNoModels},
      {"model a string", [](Policy& p) { set_models(p, json::array({"gpt-5"})); }, kMissingSlug},
      {"model without slug",
       [](Policy& p) {
         // A string entry, a missing slug, a null slug and a numeric slug all count as a missing
         // slug, never as an invalid one.
         set_models(p, json::array({json{{"name", "gpt-5"}}}));
       },
       kMissingSlug},
      {"slug null",
       [](Policy& p) {
         set_models(p, json::array({json{{"slug", nullptr}}}));
       },
       kMissingSlug},
      {"slug a number",
       [](Policy& p) {
         set_models(p, json::array({json{{"slug", 5}}}));
       },
       kMissingSlug},
      {"missing slug before an invalid one",
       [](Policy& p) {
         // Entries are judged in list order, so the first entry's fault picks the text; the next
         // case swaps the order and gets the other text.
         set_models(p, json::array({json::object(), model("bad")}));
       },
       kMissingSlug},
      {"invalid slug before a missing one",
       [](Policy& p) {
         set_models(p, json::array({model("bad"), json::object()}));
       },
       kInvalidModel},
      {"slug of the prefix only", [](Policy& p) { set_models(p, json::array({model("gpt-")})); },
       std::nullopt},
      {"slug of 104 bytes",
       [](Policy& p) { set_models(p, json::array({model("gpt-" + std::string(100, 'a'))})); }, std::nullopt},
      {"slug of 105 bytes",
       [](Policy& p) { set_models(p, json::array({model("gpt-" + std::string(101, 'a'))})); }, kInvalidModel},
      {"slug of every allowed byte", [](Policy& p) { set_models(p, json::array({model("gpt-AZaz09.-")})); },
       std::nullopt},
      {"slug with an upper-case prefix", [](Policy& p) { set_models(p, json::array({model("GPT-5")})); },
       kInvalidModel},
      {"slug with an underscore", [](Policy& p) { set_models(p, json::array({model("gpt-5_mini")})); },
       kInvalidModel},
      {"slug with a space", [](Policy& p) { set_models(p, json::array({model("gpt-5 mini")})); },
       kInvalidModel},
      {"slug with a non-ASCII letter", [](Policy& p) { set_models(p, json::array({model("gpt-\xC3\xA9")})); },
       kInvalidModel},
      {"slug without the prefix", [](Policy& p) { set_models(p, json::array({model("o3-mini")})); },
       kInvalidModel},
      {"slug shorter than the prefix", [](Policy& p) { set_models(p, json::array({model("gpt")})); },
       kInvalidModel},
      {"repeated slug",
       [](Policy& p) {
         // Repeats are rejected even when each slug is valid on its own.
         set_models(p, json::array({model("gpt-5"), model("gpt-5")}));
       },
       kInvalidModel},
      {"slugs differing in case",
       [](Policy& p) {
         // Uniqueness is case-sensitive, so these two distinct byte strings are both kept.
         set_models(p, json::array({model("gpt-5a"), model("gpt-5A")}));
       },
       std::nullopt},
      {"default model not among the slugs", [](Policy& p) { p.default_model = "gpt-6"; }, kDefaultModel},
      {"default model matching only without case", [](Policy& p) { p.default_model = "GPT-5"; },
       kDefaultModel},
      {"default model empty", [](Policy& p) { p.default_model.clear(); }, kDefaultModel},
      {"default model is the second slug", [](Policy& p) { p.default_model = "gpt-5-mini"; }, std::nullopt},
      {"extra members are carried",
       [](Policy& p) {
         // Members the validator doesn't know are left in place; the equality check after
         // validation shows they survive.
         p.catalog["other"] = json{{"x", 1}};
         p.catalog["models"][0]["context"] = 400000;
       },
       std::nullopt},
  };
  // Each case starts from a fresh valid policy, so no change leaks into the next case.
  for (const auto& c : cases) {
    Policy p = test::valid_policy();
    c.change(p);
    // The snapshot is taken after the change, so the final EXPECT_EQ shows that validate_policy
    // leaves its argument untouched, even when it fails.
    const Policy before = p;
    auto result = validate_policy(p);
    if (c.text) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), *c.text) << c.name;
    } else {
      // On an unexpected failure, the validator's own text is printed beside the case name.
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    }
    EXPECT_EQ(p, before) << c.name;
  }
}

// The "base url without /v1" case depends on the root and base URLs differing only by the "/v1"
// suffix.
TEST(ValidatePolicy, BuiltInUrlsFollowTheApiHost) {
  EXPECT_EQ(builtin_service_root_url(), "https://" + std::string(qm::builtins::api_host));
  EXPECT_EQ(builtin_service_base_url(), "https://" + std::string(qm::builtins::api_host) + "/v1");
}

// Runs raw text through deserialize_policy first, so the validator judges what the JSON decoder
// produced. In these cases the last of a repeated member wins, and an escaped digit decodes to a
// plain one.
TEST(ValidatePolicy, JudgesDecodedDocuments) {
  struct DocCase {
    const char* name;
    std::string catalog;
    std::string default_model;
    std::optional<std::string_view> text;
  };
  const std::vector<DocCase> cases = {
      {"escaped slug", R"({"models":[{"slug":"gpt-\u0035"}]})", "gpt-5", std::nullopt},
      {"repeated models member, last one an object", R"({"models":[{"slug":"gpt-5"}],"models":{}})", "gpt-5",
       kNoCatalog},
      {"repeated models member, last one valid", R"({"models":{},"models":[{"slug":"gpt-5"}]})", "gpt-5",
       std::nullopt},
      {"repeated slug member, last one invalid", R"({"models":[{"slug":"gpt-5","slug":"bad"}]})", "gpt-5",
       kInvalidModel},
  };
  for (const auto& c : cases) {
    auto doc = test::valid_document();
    doc["default_model"] = c.default_model;
    // A placeholder string is dumped and then swapped for raw catalog text, because a json value
    // cannot hold repeated members; the 4 replaced characters are the placeholder together with
    // its quotes.
    doc["catalog"] = "@@";
    std::string text = doc.dump();
    text.replace(text.find("\"@@\""), 4, c.catalog);
    auto p = deserialize_policy(text);
    ASSERT_TRUE(p) << c.name;
    auto result = validate_policy(*p);
    if (c.text) {
      // Mapping success to an empty string makes a wrongly accepted case fail with a readable
      // mismatch, instead of calling error() on a success.
      EXPECT_EQ(result.ok() ? "" : result.error(), *c.text) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::policy
