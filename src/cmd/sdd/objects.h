// What the classifier and template groups share. Both manage named SDD
// objects on the server with the same verbs (create, update, get, delete,
// search), the same argument rules, the same search flags and the same
// listing of search hits; a group supplies its Kind (its nouns and its path),
// its texts and how it decodes a search answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/command.h"
#include "cmd/common/args.h"
#include "cmd/common/complete.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"
#include "cmd/common/steps.h"
#include "formats/json.h"
#include "formats/json_typed.h"
#include "formats/value.h"

namespace zelvan::cmd::sdd {

// The words and the path of one kind of object.
struct Kind {
  std::string noun;    // "classifier": "Getting classifier NAME..."
  std::string plural;  // "classifiers": "Searching all classifiers...", "Displaying 2 of 40 classifiers"
  std::string title;   // "Classifiers": "No Classifiers found"
  std::string path;    // "/sdd/classifier"; an object is at path/NAME
};

// Values of --sort/-s.
extern const std::vector<std::string> allowedSortFields;

// The argument rules of the verbs.

// create <filepath>: one request file, "-" for standard input.
class FileArgOptions : public common::CreateOptions {
 public:
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return common::SingleFileArgCheck(files()); }
  void SetArgs(const cli::Args& args) override { SetFilePath(args[0]); }
};

// get <name>: exactly one argument; the kind stores the name.
class NameArgOptions : public common::CreateOptions {
 public:
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(1); }
};

// update <name> <filepath>: the second argument is the request file; the kind
// stores the name. Arguments after the second are ignored.
class NameFileArgOptions : public common::CreateOptions {
 public:
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override;
  void SetArgs(const cli::Args& args) override { SetFilePath(args[1]); }
};

// search [text]: at most one argument, the search text; --sort/-s after
// --offset, --limit and --order.
class ObjectSearchOptions : public common::SearchOptions {
 public:
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::maximumNArgs(1); }
  void SetArgs(const cli::Args& args) override {
    if (args.size() == 1) SearchText = args[0];
  }
  void AddFlags(cli::Command& cmd) override;
};

// Shell completion of an object name from one search: the typed word as the
// search text, at most kCompletionHits hits, each offered with its
// description. `read` is the reading of the answer the search prints from.
inline constexpr int64_t kCompletionHits = 100;
template <class Options>
void completeObjectNames(cli::Command& cmd, const common::DepsPtr& deps, const Kind& kind,
                         Result<common::Entries> (*read)(std::string&& resp)) {
  common::CompleteFromServer(cmd, deps, [&kind, read](const client::Deps& run, std::string_view typed) {
    Options opts;
    opts.Limit = kCompletionHits;
    opts.SearchText = typed;
    return common::fetchEntries(run, common::RequestTo(kind.path, opts), read);
  });
}

// The path of a named object: the name goes into the path as it is, so a
// name holding "/" reaches the server as several segments. Only what a URL
// cannot carry raw is percent-encoded (blanks, "?", "#", "%", controls,
// non-ASCII bytes, ...), and so are the dots of a "." or ".." segment, which
// the transport would otherwise resolve away.
std::string objectPath(const Kind& kind, std::string_view name);

// The run steps. Each prints its progress line unless an output format is
// selected, sends one request and hands the answer to one output operation;
// a failed request returns its error and prints nothing more.

// GET url: the answer as indented JSON.
Status fetch(common::baseOptions& opts, std::string_view progress, std::string_view url);
// GET path/NAME: "Getting <noun> NAME...".
Status getObject(common::baseOptions& opts, const Kind& kind, std::string_view name);
// POST path with the request file: "Creating <noun> from FILE...", "Create successful.".
Status createObject(common::baseOptions& opts, const Kind& kind);
// PUT path/NAME with the request file: "Updating <noun> NAME from FILE...", "Update successful.".
Status updateObject(common::baseOptions& opts, const Kind& kind, std::string_view name);
// DELETE path/NAME, the name escaped as one segment: "Deleting <noun> NAME...", "Delete successful.".
Status deleteObject(common::DeleteResourceOptions& opts, const Kind& kind);
// GET path with the search arguments: "Searching all <plural>...", then the
// text of `parse` (or the answer in the selected format).
Status searchObjects(common::SearchOptions& opts, const Kind& kind, const common::OutputHandler::Formatter& parse);

// The text of a page of search hits: one "NAME\tDESCRIPTION" line per hit in
// answer order, then "Displaying N of COUNT <plural>"; "No <title> found"
// when there are no hits, whatever the count.
struct HitLine {
  std::string_view name;
  std::string_view description;
};
std::string searchListing(const Kind& kind, const std::vector<HitLine>& hits, int64_t count);

// Decoding a search answer into records, with the typed reading of
// formats/json_typed.h. A list member that is absent or null leaves the list
// empty; a value other than a list fails with formats::listField's error.
// Each element of the list member `key` is read with `read` and appended to `out`.
template <class T>
using ItemReader = std::function<Status(const formats::Value& element, T& out)>;
template <class T>
Status readList(const formats::Value& object, std::string_view record, std::string_view key, std::string_view item,
                std::vector<T>& out, const std::type_identity_t<ItemReader<T>>& read) {
  ZTRY(const formats::Array* list, formats::listField(object, record, key, item));
  if (list == nullptr) return Ok();
  for (const formats::Value& element : *list) {
    T value{};
    ZCHECK(read(element, value));
    out.push_back(std::move(value));
  }
  return Ok();
}

// A search answer {"count": N, "hits": [...]}: each hit read as an `item`
// record with `read` (which fills Name and Description), as entries in answer
// order, and the count.
struct SearchPage {
  common::Entries hits;
  int64_t count = 0;
};
template <class Info>
Result<SearchPage> searchPage(std::string_view resp, std::string_view item,
                              const std::type_identity_t<ItemReader<Info>>& read) {
  ZTRY(formats::Value value, formats::parseJson(resp, formats::JsonNumbers::Exact));
  ZCHECK(formats::expectObject(value, "searchRes"));
  SearchPage page;
  std::vector<Info> hits;
  ZCHECK(formats::readField(value, "searchRes", "count", page.count));
  ZCHECK(readList<Info>(value, "searchRes", "hits", item, hits, read));
  page.hits.reserve(hits.size());
  for (Info& hit : hits) page.hits.push_back({.key = std::move(hit.Name), .description = std::move(hit.Description)});
  return page;
}

// The default text of a search answer: its page listed by searchListing.
template <class Info>
Result<std::string> searchHits(std::string_view resp, const Kind& kind, std::string_view item,
                               const std::type_identity_t<ItemReader<Info>>& read) {
  ZTRY(SearchPage page, searchPage<Info>(resp, item, read));
  std::vector<HitLine> lines;
  lines.reserve(page.hits.size());
  for (const common::Entry& hit : page.hits) lines.push_back({hit.key, hit.description});
  return searchListing(kind, lines, page.count);
}

}  // namespace zelvan::cmd::sdd
