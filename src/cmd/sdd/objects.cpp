/*
 * Holds the run steps shared by the SDD object groups. Each verb prints a progress line through
 * the output handler, sends one request with the client operations and passes the response body to
 * one output operation. objectPath builds an object's URL by escaping each slash-separated piece
 * of the name. searchListing turns decoded hits into text. The update argument check and the
 * --sort flag of object searches are also defined here.
 */
#include "cmd/sdd/objects.h"

#include <memory>

#include "base/strings.h"
#include "client/operations.h"

namespace zelvan::cmd::sdd {

// The only values EnumFlag accepts for --sort/-s.
const std::vector<std::string> allowedSortFields = {"id", "name", "displayName", "type", "createdAt", "updatedAt"};

cli::ArgsValidator NameFileArgOptions::ArgsCheck() const {
  // files() is captured by value, so the validator carries its own handle to the file system.
  return [files = files()](cli::Command& /*cmd*/, const cli::Args& args) {
    return common::CheckFilePathArgs(*files, args, 1);
  };
}

void ObjectSearchOptions::AddFlags(cli::Command& cmd) {
  common::SearchOptions::AddFlags(cmd);
  // --sort is registered after the common search flags.
  cmd.flags().var(std::make_unique<common::EnumFlag>(allowedSortFields, &SortField), "sort", 's', "Field to sort on");
}

namespace {

// What a path may hold as it is besides "/": the unreserved characters, the
// sub-delimiters, ":" and "@".
bool pathKeeps(unsigned char c) {
  // ASCII letters and digits only; every byte at or above 0x80 falls through and gets escaped.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The string_view built from the literal does not include its terminating NUL, so a zero byte is
  // not found here and gets escaped.
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
  // The high nibble comes first, in upper-case hex: a space (0x20) becomes "%20" and byte 0xC3
  // becomes "%C3".
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string objectPath(const Kind& kind, std::string_view name) {
  std::string out = kind.path + "/";
  size_t segmentStart = 0;
  // The loop runs to i == name.size() so that the last piece is written. For example, "a b/../x"
  // gives "/sdd/classifier/a%20b/%2E%2E/x", and an empty name gives just "/sdd/classifier/".
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    std::string_view segment = name.substr(segmentStart, i - segmentStart);
    // Only a piece that is exactly "." or ".." has its dots escaped, one "%2E" per dot; dots
    // inside longer pieces stay as they are.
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
    // A slash is written back only between pieces; since the name's own slashes are kept, "a/"
    // ends in a slash and "/a" gives a double slash after the kind path.
    if (i < name.size()) out.push_back('/');
    segmentStart = i + 1;
  }
  return out;
}

Status fetch(common::baseOptions& opts, std::string_view progress, std::string_view url) {
  // The progress line comes before the request; if Prologue fails, nothing is sent.
  ZCHECK(opts.OutputHandler->Prologue(progress));
  ZTRY(client::Response resp, client::Get(opts.deps(), common::RequestTo(url, opts)));
  return opts.OutputHandler->PrettyJSONFormat(resp.body);
}

Status getObject(common::baseOptions& opts, const Kind& kind, std::string_view name) {
  return fetch(opts, "Getting " + kind.noun + " " + std::string(name) + "...", objectPath(kind, name));
}

Status createObject(common::baseOptions& opts, const Kind& kind) {
  ZCHECK(opts.OutputHandler->Prologue("Creating " + kind.noun + " from " + opts.FilePath() + "..."));
  // A new object is posted to the collection path itself, not to path/NAME, with the request file
  // as the body.
  ZTRY(client::Response resp, client::Post(opts.deps(), common::RequestTo(kind.path, opts), opts.FilePath()));
  return opts.OutputHandler->String(resp.body, "Create successful.");
}

Status updateObject(common::baseOptions& opts, const Kind& kind, std::string_view name) {
  ZCHECK(opts.OutputHandler->Prologue("Updating " + kind.noun + " " + std::string(name) + " from " + opts.FilePath() +
                                      "..."));
  ZTRY(client::Response resp,
       client::Put(opts.deps(), common::RequestTo(objectPath(kind, name), opts), opts.FilePath()));
  return opts.OutputHandler->String(resp.body, "Update successful.");
}

Status deleteObject(common::DeleteResourceOptions& opts, const Kind& kind) {
  ZCHECK(opts.OutputHandler->Prologue("Deleting " + kind.noun + " " + opts.ResourceName + "..."));
  // The name is passed separately rather than through objectPath; DeleteResource places it after
  // the kind path.
  ZTRY(client::Response resp,
       client::DeleteResource(opts.deps(), common::RequestTo(kind.path, opts), opts.ResourceName));
  return opts.OutputHandler->String(resp.body, "Delete successful.");
}

Status searchObjects(common::SearchOptions& opts, const Kind& kind, const common::OutputHandler::Formatter& parse) {
  ZCHECK(opts.OutputHandler->Prologue("Searching all " + kind.plural + "..."));
  ZTRY(client::Response resp, client::Get(opts.deps(), common::RequestTo(kind.path, opts)));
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
  // For example, 2 hits out of 40 gives "Displaying 2 of 40 classifiers". No newline follows this
  // last line.
  text += "Displaying " + std::to_string(hits.size()) + " of " + std::to_string(count) + " " + kind.plural;
  return text;
}

}  // namespace zelvan::cmd::sdd
