#pragma once
// The strict JSON reader of our own behind parse_strict_json, the client policy and the page
// bridge. Behind the strict front it takes and refuses exactly what the library's strict event
// parser takes and refuses, and reports the same events in the same order, but it scans the text
// in place rather than one character at a time, hands texts over as views instead of copies, and
// reads numbers the same in every locale (the library's parser takes the C library's decimal
// point).
//
// The handler's interface (each returns false to stop the reading, which then fails):
//   null(), boolean(bool), number_integer(std::int64_t), number_unsigned(std::uint64_t),
//   number_float(double), string(std::string_view), key(std::string_view),
//   start_object(), end_object(), start_array(), end_array().
// As with the library, non-negative integers arrive as unsigned and negative ones (and "-0")
// as signed; an integer beyond 64 bits arrives as a float. A text view lives only for the call.
// The handler counts its own depth.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/strict_json.h"

namespace qm {

// The escape of a surrogate without its partner (D800 with no low surrogate after it, or DC00
// alone): refused, as the library refuses it, or read as U+FFFD, as a conversion of the text
// that held it to UTF-8 gives it.
enum class UnpairedSurrogate { kRefuse, kReplace };

class StrictJsonLexer {
 public:
  enum class Token {
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    kNameSeparator,
    kValueSeparator,
    kString,
    kTrue,
    kFalse,
    kNull,
    kUnsigned,
    kInteger,
    kFloat,
    kEndOfInput,
    kError,
  };

  explicit StrictJsonLexer(std::string_view text, UnpairedSurrogate unpaired = UnpairedSurrogate::kRefuse);

  Token next() {
    while (cursor_ != end_ && is_whitespace(*cursor_)) ++cursor_;
    if (cursor_ == end_) return Token::kEndOfInput;
    switch (*cursor_++) {
      case '{':
        return Token::kBeginObject;
      case '}':
        return Token::kEndObject;
      case '[':
        return Token::kBeginArray;
      case ']':
        return Token::kEndArray;
      case ':':
        return Token::kNameSeparator;
      case ',':
        return Token::kValueSeparator;
      case '"':
        return scan_string();
      case 't':
        return scan_word("rue", Token::kTrue);
      case 'f':
        return scan_word("alse", Token::kFalse);
      case 'n':
        return scan_word("ull", Token::kNull);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        --cursor_;
        return scan_number();
      default:
        return Token::kError;
    }
  }

  // The decoded text of the last string; valid until the next token.
  std::string_view text() const { return text_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  std::int64_t integer_value() const { return integer_; }
  double float_value() const { return float_; }

 private:
  static bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  Token scan_string();
  Token scan_number();
  Token scan_word(std::string_view rest, Token token) {
    if (static_cast<std::size_t>(end_ - cursor_) < rest.size() ||
        std::string_view(cursor_, rest.size()) != rest) {
      return Token::kError;
    }
    cursor_ += rest.size();
    return token;
  }
  bool append_escape(const char*& p);

  const char* cursor_;
  const char* end_;
  UnpairedSurrogate unpaired_;
  std::string_view text_;
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double float_ = 0;
  std::string decoded_;  // a string's text once it holds an escape
};

// The front's checks, then exactly one value with only JSON whitespace around it, its events
// given to `handler`. False for anything refused, by the grammar or by the handler.
template <class Handler>
bool read_strict_json(std::string_view bytes, Handler& handler,
                      UnpairedSurrogate unpaired = UnpairedSurrogate::kRefuse) {
  using Token = StrictJsonLexer::Token;
  if (!passes_json_front(bytes)) return false;
  StrictJsonLexer lexer(bytes, unpaired);
  std::vector<bool> open_is_object;  // the open containers, innermost last
  Token token = lexer.next();
  for (;;) {
    // One value, starting at `token`.
    switch (token) {
      case Token::kBeginObject:
        if (!handler.start_object()) return false;
        token = lexer.next();
        if (token == Token::kEndObject) {
          if (!handler.end_object()) return false;
          break;
        }
        if (token != Token::kString || !handler.key(lexer.text())) return false;
        if (lexer.next() != Token::kNameSeparator) return false;
        open_is_object.push_back(true);
        token = lexer.next();
        continue;
      case Token::kBeginArray:
        if (!handler.start_array()) return false;
        token = lexer.next();
        if (token == Token::kEndArray) {
          if (!handler.end_array()) return false;
          break;
        }
        open_is_object.push_back(false);
        continue;
      case Token::kString:
        if (!handler.string(lexer.text())) return false;
        break;
      case Token::kTrue:
        if (!handler.boolean(true)) return false;
        break;
      case Token::kFalse:
        if (!handler.boolean(false)) return false;
        break;
      case Token::kNull:
        if (!handler.null()) return false;
        break;
      case Token::kUnsigned:
        if (!handler.number_unsigned(lexer.unsigned_value())) return false;
        break;
      case Token::kInteger:
        if (!handler.number_integer(lexer.integer_value())) return false;
        break;
      case Token::kFloat:
        if (!handler.number_float(lexer.float_value())) return false;
        break;
      default:
        return false;
    }
    // After a value: close what ends here, then the next member or element, or the end.
    for (;;) {
      if (open_is_object.empty()) return lexer.next() == Token::kEndOfInput;
      token = lexer.next();
      const bool in_object = open_is_object.back();
      if (token == Token::kValueSeparator) {
        token = lexer.next();
        if (in_object) {
          if (token != Token::kString || !handler.key(lexer.text())) return false;
          if (lexer.next() != Token::kNameSeparator) return false;
          token = lexer.next();
        }
        break;
      }
      if (token != (in_object ? Token::kEndObject : Token::kEndArray)) return false;
      if (!(in_object ? handler.end_object() : handler.end_array())) return false;
      open_is_object.pop_back();
    }
  }
}

}  // namespace qm
