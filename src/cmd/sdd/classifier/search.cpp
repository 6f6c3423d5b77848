/*
 * Defines `sdd classifier search`, which adds --type to the shared search flags and sends it as a
 * query argument. The same decoder reads each answer ({count, hits}) into name and description
 * records. The command's listing and the shell completion of names both use that decoder.
 */
#include <memory>

#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"
#include "formats/json.h"
#include "formats/json_typed.h"

namespace zelvan::cmd::sdd::classifier {

// The only values EnumFlag accepts for --type.
const std::vector<std::string> allowedTypes = {"regex", "columnNameRegex", "dictionary", "builtIn"};

namespace {

const char* const kExample =
    "# search for all classifiers with name containing foo\n"
    "$ zelvan sdd classifier search foo\n"
    "# paginate results\n"
    "$ zelvan sdd classifier search foo --offset 10 --limit 10\n"
    "# get only built-in classifiers\n"
    "$ zelvan sdd classifier search --type builtIn\n";

// The records of a search answer.
struct classifierInfo {
  std::string Name;
  std::string Description;
};
// A hit must be an object with name and description fields; any error names the record
// "classifierInfo".
Status readInfo(const formats::Value& item, classifierInfo& out) {
  ZCHECK(formats::expectObject(item, "classifierInfo"));
  ZCHECK(formats::readField(item, "classifierInfo", "name", out.Name));
  return formats::readField(item, "classifierInfo", "description", out.Description);
}

}  // namespace

void SearchOptions::AddFlags(cli::Command& cmd) {
  ObjectSearchOptions::AddFlags(cmd);
  // The flag has no shorthand (0); EnumFlag stores the chosen value in searchOpts.Type.
  cmd.flags().var(std::make_unique<common::EnumFlag>(allowedTypes, &searchOpts.Type), "type", 0,
                  "Limit response to only the provided classifier type");
}

std::unique_ptr<cli::Command> cmdSearch(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<SearchOptions>(),
      {.use = "search [flags]", .shortDesc = "Search all classifiers", .aliases = {"ls", "list"}, .example = kExample},
      search);
}

Status search(cli::Command& /*cmd*/, SearchOptions& opts) {
  // The type must become a query argument before searchObjects builds its request from opts.
  opts.SetQueryArg("type", opts.searchOpts.Type);
  return searchObjects(opts, kClassifier, parseSearchResult);
}

Result<std::string> parseSearchResult(std::string_view resp) {
  return searchHits<classifierInfo>(resp, kClassifier, "classifierInfo", readInfo);
}

Result<common::Entries> hitEntries(std::string&& resp) {
  // Completion needs only the hits, so the page's count is dropped.
  ZTRY(SearchPage page, searchPage<classifierInfo>(resp, "classifierInfo", readInfo));
  return std::move(page.hits);
}

}  // namespace zelvan::cmd::sdd::classifier
