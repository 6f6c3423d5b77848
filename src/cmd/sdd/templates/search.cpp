/*
 * Builds `search` for SDD templates, also reachable as ls and list, and decodes its answers. The
 * run folds the --classifiers list into one comma-joined query argument, then the shared search
 * sends the request and formats the answer through parseSearchResult. Each hit is decoded into
 * templateInfo by readTemplate, which hands classifiers and creator to their own readers.
 * hitEntries reuses the same decoding to give completion the hits of a page.
 */
#include <memory>

#include "base/strings.h"
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"
#include "formats/json.h"
#include "formats/json_typed.h"

namespace zelvan::cmd::sdd::templates {

namespace {

const char* const kExample =
    "# search for all templates with name containing foo\n"
    "$ zelvan sdd template search foo\n"
    "# paginate results\n"
    "$ zelvan sdd template search foo --offset 10 --limit 10\n"
    "# search for all templates containing the classifier \"Bar\" and \"Baz\"\n"
    "$ zelvan sdd template search --classifiers=\"Bar,Baz\"\n";

// The records of a search answer.
struct classifierInfo {
  std::string Name;
  std::string Description;
};
struct createdByInfo {
  int64_t Id = 0;
  std::string Name;
  std::string Email;
};
// One hit; each member is read from the JSON member of the same name in camel case, and a member
// the answer leaves out keeps the default shown.
struct templateInfo {
  int64_t Id = 0;
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::vector<classifierInfo> Classifiers;
  int64_t SampleSize = 0;
  createdByInfo CreatedBy;
};
// Each reader first requires an object, then reads members in order and stops at the first
// failure, whose error names the record type passed here.
Status readClassifier(const formats::Value& item, classifierInfo& out) {
  ZCHECK(formats::expectObject(item, "classifierInfo"));
  ZCHECK(formats::readField(item, "classifierInfo", "name", out.Name));
  return formats::readField(item, "classifierInfo", "description", out.Description);
}

Status readCreatedBy(const formats::Value& item, createdByInfo& out) {
  ZCHECK(formats::expectObject(item, "createdByInfo"));
  ZCHECK(formats::readField(item, "createdByInfo", "id", out.Id));
  ZCHECK(formats::readField(item, "createdByInfo", "name", out.Name));
  return formats::readField(item, "createdByInfo", "email", out.Email);
}

Status readTemplate(const formats::Value& item, templateInfo& out) {
  ZCHECK(formats::expectObject(item, "templateInfo"));
  // A null hit passes the object check and leaves the record at its defaults instead of failing.
  if (item.isNull()) return Ok();
  ZCHECK(formats::readField(item, "templateInfo", "id", out.Id));
  ZCHECK(formats::readField(item, "templateInfo", "name", out.Name));
  ZCHECK(formats::readField(item, "templateInfo", "displayName", out.DisplayName));
  ZCHECK(formats::readField(item, "templateInfo", "description", out.Description));
  ZCHECK(
      readList<classifierInfo>(item, "templateInfo", "classifiers", "classifierInfo", out.Classifiers, readClassifier));
  ZCHECK(formats::readField(item, "templateInfo", "sampleSize", out.SampleSize));
  // A nullptr from objectField leaves CreatedBy at Id 0 with empty name and email.
  ZTRY(const formats::Value* by, formats::objectField(item, "templateInfo", "createdBy", "createdByInfo"));
  if (by == nullptr) return Ok();
  return readCreatedBy(*by, out.CreatedBy);
}

}  // namespace

void SearchAllTemplateOptions::AddFlags(cli::Command& cmd) {
  ObjectSearchOptions::AddFlags(cmd);
  cmd.flags().stringSliceVar(&classifiers, "classifiers", 0,
                             "Limit response to only templates that contain given classifiers.");
}

std::unique_ptr<cli::Command> cmdSearch(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<SearchAllTemplateOptions>(),
      {.use = "search [flags]", .shortDesc = "Search all templates", .aliases = {"ls", "list"}, .example = kExample},
      search);
}

Status search(cli::Command& /*cmd*/, SearchAllTemplateOptions& opts) {
  // Classifiers Bar and Baz become the single query value "Bar,Baz"; with none given, the joined
  // value is empty.
  opts.SetQueryArg("classifiers", join(opts.classifiers, ","));
  return searchObjects(opts, kTemplate, parseSearchResult);
}

Result<std::string> parseSearchResult(std::string_view resp) {
  return searchHits<templateInfo>(resp, kTemplate, "templateInfo", readTemplate);
}

Result<common::Entries> hitEntries(std::string&& resp) {
  // Only the page's hits are returned, moved out of the decoded page.
  ZTRY(SearchPage page, searchPage<templateInfo>(resp, "templateInfo", readTemplate));
  return std::move(page.hits);
}

}  // namespace zelvan::cmd::sdd::templates
