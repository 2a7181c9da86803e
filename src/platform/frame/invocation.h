#pragma once
// One page call as the frame hands it to the program's command handler.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/frame/app_handle.h"

namespace qm::platform::frame {

// Takes exactly one answer: a success body (JSON text) or an error value (JSON value,
// normally a string holding the complete error text). Later answers are ignored.
class AnswerChannel {
 public:
  virtual ~AnswerChannel() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(nlohmann::json error) = 0;
};

struct Invocation {
  std::string command;
  nlohmann::json payload;  // the argument object the page sent
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AnswerChannel> answer;
};

// The frame's own texts for calls it refuses; they are the frame's words, not the program's.
std::string command_not_found_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reason);

// Returns true when the handler took the call (and the duty to answer it).
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace qm::platform::frame
