// Reads arbitrary bytes as the server's four clone answers ({"data": ...,
// "policy": ..., "purpose": ..., "project": ...}), clones them into files as
// clone writes them, reads those back as diff reads them (without
// templates), and plans the files against the same answers with --prune. A
// plan that is made must be empty: a clone read back plans nothing. The plan
// may refuse answers no file can say (an empty key, two data sources of one
// name under one connection key). The answers are as a server gives them:
// each member names itself by its key, a data source's "sources" is a list,
// and the data sources of one connection key share its settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "cmd/apply/plan.h"
#include "cmd/apply/render.h"
#include "cmd/common/clone.h"
#include "formats/json.h"
#include "formats/yaml.h"
#include "well_formed.h"

namespace {

using zelvan::cmd::apply::Kind;
using zelvan::formats::Value;

using zelvan::fuzz::allWellFormed;
using zelvan::fuzz::wellFormed;

// Whether the member is an object that names itself by the answer's key, as
// the server's members do (a data source's answer is keyed by its name, its
// body by the connection key).
bool selfKeyed(Kind kind, std::string_view key, const Value& member) {
  if (!member.isObject()) return false;
  const Value* own = member.asObject().find(std::string(zelvan::cmd::apply::keyMemberOf(kind)));
  if (own == nullptr || !own->isString()) return false;
  return kind == Kind::Data || own->asString() == key;
}

// The settings of a data source's connection: its members but "sources".
Value settings(const Value& member) {
  zelvan::formats::Object out;
  for (const auto& [name, value] : member.asObject()) {
    if (name != "sources") out.appendUnsorted(name, value);
  }
  out.finish();
  return Value(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = zelvan::formats::parseJson(std::string_view(reinterpret_cast<const char*>(data), size),
                                           zelvan::formats::JsonNumbers::Exact);
  if (!parsed.ok() || !parsed->isObject() || !allWellFormed(*parsed)) return 0;
  zelvan::cmd::apply::ServerObjects server;
  std::vector<zelvan::cmd::apply::LocalFile> files;
  for (Kind kind : zelvan::cmd::apply::kKinds) {
    const Value* answer = parsed->asObject().find(std::string(zelvan::cmd::apply::folderOf(kind)));
    if (answer == nullptr) continue;
    if (!answer->isObject()) return 0;
    server[zelvan::cmd::apply::kindIndex(kind)] = *answer;
    std::map<std::string, Value, std::less<>> connections;
    for (const auto& [key, member] : answer->asObject()) {
      if (!selfKeyed(kind, key.view(), member)) return 0;
      if (kind == Kind::Data) {
        const Value* sources = member.asObject().find("sources");
        if (sources != nullptr && !sources->isArray()) return 0;
        const std::string connection(member.asObject().find("connectionKey")->asString());
        auto [at, fresh] = connections.emplace(connection, settings(member));
        if (!fresh && !(at->second == settings(member))) return 0;
      }
      Value written = member;
      zelvan::cmd::common::numbersAsDoubles(written);
      const std::string text = zelvan::formats::writeCloneYaml(written);
      auto back = zelvan::formats::parseYaml(text);
      if (!back.ok()) {
        std::fprintf(stderr, "a clone file does not read back: %s\n%s\n", back.error().message().c_str(), text.c_str());
        std::abort();
      }
      files.push_back({kind, std::string(zelvan::cmd::apply::folderOf(kind)) + "/" + std::to_string(files.size()),
                       std::move(*back)});
    }
  }
  auto plan = zelvan::cmd::apply::makePlan(std::move(files), server, /*prune=*/true);
  if (plan.ok() && !plan->empty()) {
    std::fprintf(stderr, "a clone read back plans a change:\n%s\n",
                 zelvan::cmd::apply::renderDiff(plan->changes.front(), {}).c_str());
    std::abort();
  }
  return 0;
}
