#include "cmd/sdd/objects.h"

#include <memory>

#include "base/strings.h"
#include "cmd/common/request.h"

namespace zelvan::cmd::sdd {

const std::vector<std::string> allowedSortFields = {"id", "name", "displayName", "type", "createdAt", "updatedAt"};

cli::ArgsValidator NameFileArgOptions::ArgsCheck() const {
  return [](cli::Command& cmd, const cli::Args& args) { return common::CheckFilePathArgs(cmd, args, 1); };
}

void ObjectSearchOptions::AddFlags(cli::Command& cmd) {
  common::SearchOptions::AddFlags(cmd);
  cmd.flags().var(std::make_unique<common::EnumFlag>(allowedSortFields, &SortField), "sort", 's', "Field to sort on");
}

namespace {

// What a path may hold as it is besides "/": the unreserved characters, the
// sub-delimiters, ":" and "@".
bool pathKeeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string objectPath(const Kind& kind, std::string_view name) {
  std::string out = kind.path + "/";
  size_t segmentStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    std::string_view segment = name.substr(segmentStart, i - segmentStart);
    if (segment == "." || segment == "..") {
      for (size_t k = 0; k < segment.size(); ++k) out += "%2E";
    } else {
      for (char ch : segment) {
        auto c = static_cast<unsigned char>(ch);
        if (pathKeeps(c)) {
          out.push_back(ch);
        } else {
          appendEscaped(out, c);
        }
      }
    }
    if (i < name.size()) out.push_back('/');
    segmentStart = i + 1;
  }
  return out;
}

Status fetch(cli::Command& cmd, common::baseOptions& opts, std::string_view progress, std::string_view url) {
  ZCHECK(opts.OutputHandler->Prologue(progress));
  ZTRY(common::Response resp, common::Get(cmd, url, opts));
  return opts.OutputHandler->PrettyJSONFormat(resp.body);
}

Status getObject(cli::Command& cmd, common::baseOptions& opts, const Kind& kind, std::string_view name) {
  return fetch(cmd, opts, "Getting " + kind.noun + " " + std::string(name) + "...", objectPath(kind, name));
}

Status createObject(cli::Command& cmd, common::baseOptions& opts, const Kind& kind) {
  ZCHECK(opts.OutputHandler->Prologue("Creating " + kind.noun + " from " + opts.FilePath() + "..."));
  ZTRY(common::Response resp, common::Post(cmd, kind.path, opts));
  return opts.OutputHandler->String(resp.body, "Create successful.");
}

Status updateObject(cli::Command& cmd, common::baseOptions& opts, const Kind& kind, std::string_view name) {
  ZCHECK(opts.OutputHandler->Prologue("Updating " + kind.noun + " " + std::string(name) + " from " + opts.FilePath() +
                                      "..."));
  ZTRY(common::Response resp, common::Put(cmd, objectPath(kind, name), opts));
  return opts.OutputHandler->String(resp.body, "Update successful.");
}

Status deleteObject(cli::Command& cmd, common::DeleteResourceOptions& opts, const Kind& kind) {
  ZCHECK(opts.OutputHandler->Prologue("Deleting " + kind.noun + " " + opts.ResourceName + "..."));
  ZTRY(common::Response resp, common::DeleteResource(cmd, kind.path, opts.ResourceName, opts));
  return opts.OutputHandler->String(resp.body, "Delete successful.");
}

Status searchObjects(cli::Command& cmd, common::SearchOptions& opts, const Kind& kind,
                     const common::OutputHandler::Formatter& parse) {
  ZCHECK(opts.OutputHandler->Prologue("Searching all " + kind.plural + "..."));
  ZTRY(common::Response resp, common::Get(cmd, kind.path, opts));
  return opts.OutputHandler->CustomFormat(resp.body, parse);
}

std::string searchListing(const Kind& kind, const std::vector<HitLine>& hits, int64_t count) {
  if (hits.empty()) return "No " + kind.title + " found";
  std::string text;
  for (const HitLine& hit : hits) {
    // Names and descriptions come from the server: no terminal controls.
    text += escapeControls(hit.name);
    text += '\t';
    text += escapeControls(hit.description);
    text += '\n';
  }
  text += "Displaying " + std::to_string(hits.size()) + " of " + std::to_string(count) + " " + kind.plural;
  return text;
}

}  // namespace zelvan::cmd::sdd
