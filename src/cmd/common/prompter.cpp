/*
 * Builds the client's Prompter for a run: each of its four callbacks forwards to a question from
 * prompt/prompt.h on the terminal and returns that question's result unchanged, so a caller sees
 * the prompt's errors as they are.
 */
#include "cmd/common/prompter.h"

#include <string>

#include "prompt/prompt.h"

namespace zelvan::cmd::common {

namespace {
constexpr prompt::Terminal kTerminal{};
// Reads descriptor 0 like kTerminal but writes the question and echo to descriptor 2, so
// confirmOnErr keeps them off standard output.
constexpr prompt::Terminal kTerminalOnErr{.in = 0, .out = 2};
}  // namespace

client::Prompter terminalPrompter() {
  return client::Prompter{
      .text =
          [](std::string_view message, std::string_view defaultValue, bool required) {
            return prompt::AskText(
                {.message = std::string(message), .defaultValue = std::string(defaultValue), .required = required},
                kTerminal);
          },
      .secret = [](std::string_view message) { return prompt::AskPassword(message, kTerminal); },
      .confirm = [](std::string_view message,
                    bool defaultValue) { return prompt::AskConfirm(message, defaultValue, kTerminal); },
      .confirmOnErr = [](std::string_view message,
                         bool defaultValue) { return prompt::AskConfirm(message, defaultValue, kTerminalOnErr); },
  };
}

}  // namespace zelvan::cmd::common
