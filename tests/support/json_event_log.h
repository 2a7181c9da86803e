#pragma once
// The events of a JSON reading written down one per entry, from our own strict reader and
// from the library's strict event parser behind the same front, so that the two can be
// compared: same verdict, same events in the same order, same values bit for bit.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "common/strict_json_reader.h"

namespace qm::test {

struct JsonEventLog {
  bool accepted = false;
  std::vector<std::string> events;

  bool operator==(const JsonEventLog&) const = default;
};

// Takes every event (it never stops a reading), so that only the grammar decides.
class JsonEventRecorder {
 public:
  explicit JsonEventRecorder(std::vector<std::string>& events) : events_(events) {}

  bool null() { return note("null"); }
  bool boolean(bool v) { return note(v ? "true" : "false"); }
  bool number_integer(std::int64_t v) { return note("integer " + std::to_string(v)); }
  bool number_unsigned(std::uint64_t v) { return note("unsigned " + std::to_string(v)); }
  bool number_float(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return note("float " + std::to_string(bits));
  }
  bool string(std::string_view v) { return note("string " + std::string(v)); }
  bool key(std::string_view v) { return note("key " + std::string(v)); }
  bool start_object() { return note("{"); }
  bool end_object() { return note("}"); }
  bool start_array() { return note("["); }
  bool end_array() { return note("]"); }

 private:
  bool note(std::string event) {
    events_.push_back(std::move(event));
    return true;
  }
  std::vector<std::string>& events_;
};

// The library's event interface, passed on to the recorder.
class LibraryEventRecorder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit LibraryEventRecorder(std::vector<std::string>& events) : recorder_(events) {}

  bool null() { return recorder_.null(); }
  bool boolean(bool v) { return recorder_.boolean(v); }
  bool number_integer(number_integer_t v) { return recorder_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return recorder_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t&) { return recorder_.number_float(v); }
  bool string(string_t& v) { return recorder_.string(v); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return recorder_.start_object(); }
  bool key(string_t& v) { return recorder_.key(v); }
  bool end_object() { return recorder_.end_object(); }
  bool start_array(std::size_t) { return recorder_.start_array(); }
  bool end_array() { return recorder_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

 private:
  JsonEventRecorder recorder_;
};

inline JsonEventLog events_of_our_reader(std::string_view bytes) {
  JsonEventLog log;
  JsonEventRecorder recorder(log.events);
  log.accepted = read_strict_json(bytes, recorder);
  return log;
}

inline JsonEventLog events_of_the_library(std::string_view bytes) {
  JsonEventLog log;
  LibraryEventRecorder recorder(log.events);
  log.accepted = sax_parse_strict_json(bytes, recorder);
  return log;
}

}  // namespace qm::test
