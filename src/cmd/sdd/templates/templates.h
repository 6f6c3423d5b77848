// `zelvan sdd template`: named sets of classifiers with settings such as a
// sample size, which an SDD run can use. get, delete, search, update, create
// and global (the server's global template), built on the shape the SDD object
// groups share (cmd/sdd/objects.h). The namespace is `templates` because
// `template` is a keyword.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/sdd/objects.h"

namespace zelvan::cmd::sdd::templates {

// Where the templates live and what they are called in messages.
extern const Kind kTemplate;

// The request file the create and update examples show, and the address of
// the documentation they point to.
extern const char* const kExampleFile;
extern const char* const kDocumentation;

class CreateTemplateOptions : public FileArgOptions {};
class UpdateTemplateOptions : public NameFileArgOptions {
 public:
  std::string TemplateName;
  void SetArgs(const cli::Args& args) override {
    NameFileArgOptions::SetArgs(args);
    TemplateName = args[0];
  }
};
class GetTemplateOptions : public NameArgOptions {
 public:
  std::string TemplateName;
  void SetArgs(const cli::Args& args) override { TemplateName = args[0]; }
};
class SearchAllTemplateOptions : public ObjectSearchOptions {
 public:
  std::vector<std::string> classifiers;
  // The search flags, then --classifiers.
  void AddFlags(cli::Command& cmd) override;
};
class DeleteTemplateOptions : public common::DeleteResourceOptions {};

std::unique_ptr<cli::Command> CreateTemplateCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdGet(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdSearch(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdUpdate(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdCreate(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdGetGlobal(const common::DepsPtr& deps);

Status getTemplate(cli::Command& cmd, GetTemplateOptions& opts);
Status remove(cli::Command& cmd, DeleteTemplateOptions& opts);
Status search(cli::Command& cmd, SearchAllTemplateOptions& opts);
Status update(cli::Command& cmd, UpdateTemplateOptions& opts);
Status create(cli::Command& cmd, CreateTemplateOptions& opts);
// Any arguments are accepted and ignored.
Status getGlobalTemplate(cli::Command& cmd, common::CreateOptions& opts);

// The text of a search answer: its hits' names and descriptions and how many
// of all matches they are, or "No Templates found". Every record of the
// answer is decoded, so a member of the wrong type anywhere fails.
Result<std::string> parseSearchResult(std::string_view resp);
// The hits of a search answer, for completion.
Result<common::Entries> hitEntries(std::string&& resp);

}  // namespace zelvan::cmd::sdd::templates
