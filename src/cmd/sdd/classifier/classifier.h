// `zelvan sdd classifier`: the rules by which sensitive data discovery
// recognises sensitive data. search, create, update, delete and get, built on
// the shape the SDD object groups share (cmd/sdd/objects.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/sdd/objects.h"

namespace zelvan::cmd::sdd::classifier {

// Where the classifiers live and what they are called in messages.
extern const Kind kClassifier;

// The request file the create and update examples show, and their closing
// pointer to the documentation.
extern const char* const kExampleFile;
extern const char* const kMoreOptions;

// Values of --type.
extern const std::vector<std::string> allowedTypes;

struct ClassifierSearchOpts {
  std::string Type;  // empty: every type
};

class CreateOptions : public FileArgOptions {};
class UpdateOptions : public NameFileArgOptions {
 public:
  std::string ClassifierName;
  void SetArgs(const cli::Args& args) override {
    NameFileArgOptions::SetArgs(args);
    ClassifierName = args[0];
  }
};
class GetOptions : public NameArgOptions {
 public:
  std::string ClassifierName;
  void SetArgs(const cli::Args& args) override { ClassifierName = args[0]; }
};
class SearchOptions : public ObjectSearchOptions {
 public:
  ClassifierSearchOpts searchOpts;
  // The search flags, then --type.
  void AddFlags(cli::Command& cmd) override;
};
class DeleteOptions : public common::DeleteResourceOptions {};

std::unique_ptr<cli::Command> CreateClassifierCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdSearch(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdCreate(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdUpdate(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdGet(const common::DepsPtr& deps);

Status search(cli::Command& cmd, SearchOptions& opts);
Status create(cli::Command& cmd, CreateOptions& opts);
Status update(cli::Command& cmd, UpdateOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status get(cli::Command& cmd, GetOptions& opts);

// The text of a search answer: its hits' names and descriptions and how many
// of all matches they are, or "No Classifiers found".
Result<std::string> parseSearchResult(std::string_view resp);
// The hits of a search answer, for completion.
Result<common::Entries> hitEntries(std::string&& resp);

}  // namespace zelvan::cmd::sdd::classifier
