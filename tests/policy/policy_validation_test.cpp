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

json model(const std::string& slug) { return json{{"slug", slug}}; }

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

struct Case {
  const char* name;
  std::function<void(Policy&)> change;
  std::optional<std::string_view> text;  // none: accepted
};

TEST(ValidatePolicy, ReturnsTheFirstFailingTestsText) {
  const std::vector<Case> cases = {
      {"valid", [](Policy&) {}, std::nullopt},
      {"schema 2", [](Policy& p) { p.schema = 2; }, kIncompatibleText},
      {"schema 0", [](Policy& p) { p.schema = 0; }, kIncompatibleText},
      {"service url with a trailing slash", [](Policy& p) { p.service_url += "/"; }, kIncompatibleText},
      {"service url in another case", [](Policy& p) { p.service_url = upper_host_letter(p.service_url); },
       kIncompatibleText},
      {"service url empty", [](Policy& p) { p.service_url.clear(); }, kIncompatibleText},
      {"base url without /v1", [](Policy& p) { p.codex_base_url = builtin_service_root_url(); },
       kIncompatibleText},
      {"base url with a trailing slash", [](Policy& p) { p.codex_base_url += "/"; }, kIncompatibleText},
      {"revision upper case", [](Policy& p) { p.revision = std::string(64, 'F'); }, std::nullopt},
      {"revision mixed case",
       [](Policy& p) { p.revision = std::string(32, 'a') + std::string(22, 'B') + "0123456789"; },
       std::nullopt},
      {"revision of 63 digits", [](Policy& p) { p.revision = std::string(63, 'a'); }, kIncompatibleText},
      {"revision of 65 digits", [](Policy& p) { p.revision = std::string(65, 'a'); }, kIncompatibleText},
      {"revision with a letter beyond F", [](Policy& p) { p.revision[10] = 'g'; }, kIncompatibleText},
      {"wrong revision and no models",
       [](Policy& p) {
         p.revision = "x";
         p.catalog["models"] = json::array();
       },
       kIncompatibleText},
      {"catalog null", [](Policy& p) { p.catalog = nullptr; }, kNoCatalogText},
      {"catalog array", [](Policy& p) { p.catalog = json::array({model("gpt-5")}); }, kNoCatalogText},
      {"catalog without models", [](Policy& p) { p.catalog.erase("models"); }, kNoCatalogText},
      {"models an object",
       [](Policy& p) {
         p.catalog["models"] = json{{"slug", "gpt-5"}};
       },
       kNoCatalogText},
      {"models empty", [](Policy& p) { p.catalog["models"] = json::array(); }, kNoModelsText},
      {"model a string", [](Policy& p) { set_models(p, json::array({"gpt-5"})); }, kMissingSlugText},
      {"model without slug",
       [](Policy& p) {
         set_models(p, json::array({json{{"name", "gpt-5"}}}));
       },
       kMissingSlugText},
      {"slug null",
       [](Policy& p) {
         set_models(p, json::array({json{{"slug", nullptr}}}));
       },
       kMissingSlugText},
      {"slug a number",
       [](Policy& p) {
         set_models(p, json::array({json{{"slug", 5}}}));
       },
       kMissingSlugText},
      {"missing slug before an invalid one",
       [](Policy& p) {
         set_models(p, json::array({json::object(), model("bad")}));
       },
       kMissingSlugText},
      {"invalid slug before a missing one",
       [](Policy& p) {
         set_models(p, json::array({model("bad"), json::object()}));
       },
       kInvalidModelText},
      {"slug of the prefix only", [](Policy& p) { set_models(p, json::array({model("gpt-")})); },
       std::nullopt},
      {"slug of 104 bytes",
       [](Policy& p) { set_models(p, json::array({model("gpt-" + std::string(100, 'a'))})); }, std::nullopt},
      {"slug of 105 bytes",
       [](Policy& p) { set_models(p, json::array({model("gpt-" + std::string(101, 'a'))})); },
       kInvalidModelText},
      {"slug of every allowed byte", [](Policy& p) { set_models(p, json::array({model("gpt-AZaz09.-")})); },
       std::nullopt},
      {"slug with an upper-case prefix", [](Policy& p) { set_models(p, json::array({model("GPT-5")})); },
       kInvalidModelText},
      {"slug with an underscore", [](Policy& p) { set_models(p, json::array({model("gpt-5_mini")})); },
       kInvalidModelText},
      {"slug with a space", [](Policy& p) { set_models(p, json::array({model("gpt-5 mini")})); },
       kInvalidModelText},
      {"slug with a non-ASCII letter", [](Policy& p) { set_models(p, json::array({model("gpt-\xC3\xA9")})); },
       kInvalidModelText},
      {"slug without the prefix", [](Policy& p) { set_models(p, json::array({model("o3-mini")})); },
       kInvalidModelText},
      {"slug shorter than the prefix", [](Policy& p) { set_models(p, json::array({model("gpt")})); },
       kInvalidModelText},
      {"repeated slug",
       [](Policy& p) {
         set_models(p, json::array({model("gpt-5"), model("gpt-5")}));
       },
       kInvalidModelText},
      {"slugs differing in case",
       [](Policy& p) {
         set_models(p, json::array({model("gpt-5a"), model("gpt-5A")}));
       },
       std::nullopt},
      {"default model not among the slugs", [](Policy& p) { p.default_model = "gpt-6"; }, kDefaultModelText},
      {"default model matching only without case", [](Policy& p) { p.default_model = "GPT-5"; },
       kDefaultModelText},
      {"default model empty", [](Policy& p) { p.default_model.clear(); }, kDefaultModelText},
      {"default model is the second slug", [](Policy& p) { p.default_model = "gpt-5-mini"; }, std::nullopt},
      {"extra members are carried",
       [](Policy& p) {
         p.catalog["other"] = json{{"x", 1}};
         p.catalog["models"][0]["context"] = 400000;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    Policy p = test::valid_policy();
    c.change(p);
    const Policy before = p;
    auto result = validate_policy(p);
    if (c.text) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), *c.text) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    }
    EXPECT_EQ(p, before) << c.name;
  }
}

TEST(ValidatePolicy, TextsAreTheProgramsOwn) {
  EXPECT_EQ(kIncompatibleText, "中转站配置格式不兼容，请联系管理员。");
  EXPECT_EQ(kNoCatalogText, "中转站未返回 Codex 模型目录。");
  EXPECT_EQ(kNoModelsText, "中转站没有返回可用的 GPT 模型。");
  EXPECT_EQ(kMissingSlugText, "模型名称缺失。");
  EXPECT_EQ(kInvalidModelText, "中转站返回了无效的 GPT 模型配置。");
  EXPECT_EQ(kDefaultModelText, "中转站的默认模型不在可用模型列表中。");
}

TEST(ValidatePolicy, BuiltInUrlsFollowTheApiHost) {
  EXPECT_EQ(builtin_service_root_url(), "https://" + std::string(qm::builtins::api_host));
  EXPECT_EQ(builtin_service_base_url(), "https://" + std::string(qm::builtins::api_host) + "/v1");
}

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
       kNoCatalogText},
      {"repeated models member, last one valid", R"({"models":{},"models":[{"slug":"gpt-5"}]})", "gpt-5",
       std::nullopt},
      {"repeated slug member, last one invalid", R"({"models":[{"slug":"gpt-5","slug":"bad"}]})", "gpt-5",
       kInvalidModelText},
  };
  for (const auto& c : cases) {
    auto doc = test::valid_document();
    doc["default_model"] = c.default_model;
    doc["catalog"] = "@@";
    std::string text = doc.dump();
    text.replace(text.find("\"@@\""), 4, c.catalog);
    auto p = deserialize_policy(text);
    ASSERT_TRUE(p) << c.name;
    auto result = validate_policy(*p);
    if (c.text) {
      EXPECT_EQ(result.ok() ? "" : result.error(), *c.text) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::policy
