/*
 * Keeps each product's fixed facts in function-local constants and fills product names into
 * message patterns. facts() gives the second product's facts for any value other than kCodex.
 */
#include "install/product.h"

namespace qm::install {

const ProductFacts& facts(Product product) {
  static constexpr ProductFacts kCodex{"Codex",
                                       "msstore",
                                       "9PLM9XGG6VKS",
                                       abi::PackageMatchField::kPackageFamilyName,
                                       "OpenAI.Codex_2p2nqsd0c76g0",
                                       "下载与安装中"};
  static constexpr ProductFacts kCcSwitch{"CC Switch",          "winget",   "farion1231.CC-Switch",
                                          abi::PackageMatchField::kName, "CC Switch", "安装中"};
  return product == Product::kCodex ? kCodex : kCcSwitch;
}

std::string with_name(std::string_view pattern, Product product) {
  constexpr std::string_view kPlaceholder = "{name}";
  std::string text(pattern);
  // The search resumes just past the inserted name, so placeholder text inside a name is never
  // expanded again. With a 9-character name, "{name} {name}" finds 0, then searches from 9 and
  // finds 10.
  for (auto at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + facts(product).display_name.size())) {
    text.replace(at, kPlaceholder.size(), facts(product).display_name);
  }
  return text;
}

std::string package_not_found_message(Product product) {
  return with_name("安装源中找不到 {name}，请稍后重试。", product);
}

}  // namespace qm::install
