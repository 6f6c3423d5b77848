// Shell completion: the hidden completion-request command and the script
// generators for bash, zsh, fish and PowerShell.
//
// The scripts run `<program> __complete <words typed after the program name>`,
// the last word being the one under the cursor (empty when a new word is
// started). The answer is one candidate a line, "word" or
// "word<TAB>description", then a directive line ":<number>", the sum of
//   1  an error: offer nothing
//   4  offer no file names when there is no candidate
// (0: the shell may offer file names).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/command.h"

namespace zelvan::cli {

inline constexpr int kCompleteError = 1;
inline constexpr int kCompleteNoFiles = 4;

struct Completions {
  std::vector<std::string> candidates;  // "word" or "word\tdescription"
  int directive = 0;
};

// The candidates for the last of `words` (the words after the program name).
Completions complete(Command& root, const Args& words);

// The hidden "__complete" command; set it as the root's
// completionRequestCommand.
std::unique_ptr<Command> newCompletionRequestCommand();

// Scripts for the whole tree of `root`, for the program named root.name().
Status genBashCompletion(Command& root, io::Writer& out);
Status genZshCompletion(Command& root, io::Writer& out);
Status genFishCompletion(Command& root, io::Writer& out);
Status genPowerShellCompletion(Command& root, io::Writer& out);

}  // namespace zelvan::cli
