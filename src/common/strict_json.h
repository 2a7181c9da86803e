#pragma once
// The one strict front of every JSON reader of this program. Before the grammar: no
// byte-order mark (the library would skip one) and no NUL byte anywhere (the library takes
// one for the end of its input and would ignore what follows). Then exactly one JSON value
// in UTF-8 with only spaces, tabs, line feeds and carriage returns around it, no comments,
// nesting no deeper than a limit, and, where asked, no object that names a member twice.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm {

// The nesting limit of the generic readers: deeper documents read as damaged, so that no
// later walk over them can exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

struct StrictJsonRules {
  int max_depth = kMaxJsonDepth;      // arrays and objects, the outermost being level 1
  bool refuse_repeated_keys = false;  // otherwise a repeated name keeps its last value
};

// The checks made before the grammar (byte-order mark, NUL byte).
bool passes_json_front(std::string_view bytes);

// The document, read by our own reader (strict_json_reader.h); none for anything the rules
// refuse. A document deeper than the limit is refused at its first level past it.
std::optional<nlohmann::json> parse_strict_json(std::string_view bytes, const StrictJsonRules& rules = {});

// The library's strict event parser behind the same front checks, with `sax` (the interface of
// nlohmann::json_sax, without the virtual base): the measure our own reader is tested against.
// False for anything refused; the handler counts its own depth.
template <typename Sax>
bool sax_parse_strict_json(std::string_view bytes, Sax& sax) {
  if (!passes_json_front(bytes)) return false;
  try {
    return nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace qm
