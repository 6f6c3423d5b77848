#include "cmd/common/clone.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "client/operations.h"
#include "config/config.h"
#include "formats/json.h"
#include "formats/json_members.h"
#include "formats/yaml.h"

namespace zelvan::cmd::common {

namespace {

// Tried in this order at every position; the order decides between entries
// that start alike ("<!--" before "<").
constexpr std::string_view kUnsafeInFileNames[] = {
    "../", " ",     "/",   "\\",  "|",   ":",     "<!--", "-->", "<",   ">",   "'",   "\"",
    "&",   "$",     "#",   "{",   "}",   "[",     "]",    "=",   ";",   "?",   "%20", "%22",
    "%3c", "%253c", "%3e", "%28", "%29", "%2528", "%26",  "%24", "%3f", "%3b", "%3d",
};
static_assert(std::size(kUnsafeInFileNames) == 35);

// The word for a kind in "No %s available to clone".
std::string_view kindWord(std::string_view kind) {
  if (kind == "data") return "data sources";
  if (kind == "policy") return "global policies";
  if (kind == "purpose") return "purposes";
  if (kind == "project") return "projects";
  if (kind == "classifier") return "SDD classifiers";
  if (kind == "template") return "SDD templates";
  return kind;
}

// A line on the command's output. Lines printed by concurrent clones never
// mix: a write to a pipe or terminal is only whole up to a size, and may end
// short, so one line is written at a time. Names from the server cannot move
// the cursor.
Status printLine(cli::Command& cmd, std::string_view text) {
  static std::mutex lineAtATime;
  std::string line = escapeControls(text);
  line += '\n';
  std::lock_guard lock(lineAtATime);
  return cmd.out().write(line);
}

}  // namespace

// Whole numbers up to 2^53 become doubles, so that they are written in the
// shortest form that reads back as the same number (1000000 as 1e+06). Larger
// ones stay integers: a double's shortest text would not give their digits
// back (2^60 would come back as 1152921504606847000).
void numbersAsDoubles(formats::Value& value) {
  constexpr int64_t kExact = int64_t{1} << 53;
  using Kind = formats::Value::Kind;
  switch (value.kind()) {
    case Kind::Int:
      if (value.asInt() >= -kExact && value.asInt() <= kExact) value = static_cast<double>(value.asInt());
      return;
    case Kind::Uint:
      if (value.asUint() <= static_cast<uint64_t>(kExact)) value = static_cast<double>(value.asUint());
      return;
    case Kind::Array:
      for (formats::Value& item : value.asArray()) numbersAsDoubles(item);
      return;
    case Kind::Object:
      for (auto& member : value.asObject()) numbersAsDoubles(member.second);
      return;
    default:
      return;
  }
}

namespace {

// The members of the clone answer, checked as the decoder would check the
// whole text, without building values: a fault anywhere fails before any
// file is written, with the decoder's error (its grammar first, then the
// first number out of range). A name given twice keeps its later value.
Result<std::vector<formats::JsonMember>> answerMembers(std::string_view body) {
  std::vector<formats::JsonMember> members;
  bool valid = formats::splitJsonMembers(body, members);
  for (size_t i = 0; valid && i < members.size(); ++i) valid = formats::checkJson(members[i].value).ok();
  if (!valid) {
    ZTRY(formats::Value answer, formats::parseJson(body, formats::JsonNumbers::Exact));
    ZCHECK(formats::expectObject(answer, "map"));
    return Error::msg("unexpected clone answer");  // not reached: the decoder refuses what the split refused
  }
  for (const formats::JsonMember& member : members) ZCHECK(formats::checkJsonNumbers(member.value));
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < members.size(); ++i) last[members[i].name] = i;
  if (last.size() == members.size()) return members;
  std::vector<bool> keep(members.size(), false);
  for (const auto& [name, index] : last) keep[index] = true;
  std::vector<formats::JsonMember> unique;
  unique.reserve(last.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (keep[i]) unique.push_back(std::move(members[i]));
  }
  return unique;
}

}  // namespace

std::string cleanFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    bool replaced = false;
    for (std::string_view entry : kUnsafeInFileNames) {
      if (name.compare(i, entry.size(), entry) == 0) {
        out += "--";
        i += entry.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += name[i++];
  }
  return out;
}

namespace {

// The save commands read a file as a template before they read its YAML, so
// a "{{" in a cloned value would start an action there. Each is written as
// {{"{{"}}, which the template gives back as "{{": a file reads back as the
// value that was cloned.
class TemplateTextWriter : public io::Writer {
 public:
  explicit TemplateTextWriter(io::Writer& next) : next_(next) {}

  Status write(std::string_view text) override {
    if (!openBrace_ && text.find('{') == std::string_view::npos) return next_.write(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '{') {
        if (openBrace_) out += R"({{"{{"}})";
        openBrace_ = !openBrace_;
        continue;
      }
      if (openBrace_) out += '{';
      openBrace_ = false;
      out += c;
    }
    return next_.write(out);
  }

  // Writes a "{" held back at the end.
  Status finish() {
    if (!openBrace_) return Ok();
    openBrace_ = false;
    return next_.write("{");
  }

 private:
  io::Writer& next_;
  bool openBrace_ = false;  // the last byte was a "{" not yet written
};

}  // namespace

Status makeFile(formats::Value value, const std::string& path, fs::FileSystem& fsys) {
  if (path.find('\0') != std::string::npos) {
    return Error::msg("cannot write " + quote(path) + ": a file name cannot hold a NUL character");
  }
  numbersAsDoubles(value);

  ZCHECK(fsys.mkdirAll(fs::dirName(path), 0777));
  ZTRY(bool exists, fsys.exists(path));
  const std::string alreadyExists = escapeControls(path) + " already exists";
  if (exists) return Error::msg(alreadyExists);
  // The text goes to the file as it is written.
  Status written = [&]() -> Status {
    ZTRY(std::unique_ptr<fs::FileWriter> file, fsys.createFile(path, 0666, /*exclusive=*/true));
    TemplateTextWriter text(*file);
    io::BufferedWriter out(text);
    Status s = formats::writeCloneYamlTo(value, out);
    if (s.ok()) s = out.flush();
    if (s.ok()) s = text.finish();
    Status closed = file->close();
    return s.ok() ? closed : s;
  }();
  if (written.ok()) return Ok();
  const auto* failure = written.error().as<fs::PathError>();
  if (failure != nullptr && failure->op() == "open") {
    // Nothing was created: the file was made meanwhile, or could not be.
    if (failure->code() == EEXIST) return Error::msg(alreadyExists);
    return written;
  }
  // The file is ours (created exclusively) and holds only part of the text.
  (void)fsys.removeAll(path);
  return written;
}

Result<std::string> cloneFileText(formats::Value value, bool asJson) {
  io::StringWriter whole;
  TemplateTextWriter text(whole);
  io::BufferedWriter out(text);
  if (asJson) {
    ZTRY(std::string compact, formats::encodeJson(value));
    ZCHECK(formats::writeReindentedJson(compact, out));
    ZCHECK(out.write("\n"));
  } else {
    numbersAsDoubles(value);
    ZCHECK(formats::writeCloneYamlTo(value, out));
  }
  ZCHECK(out.flush());
  ZCHECK(text.finish());
  return whole.str();
}

formats::Value sddRequestForm(std::string_view kind, formats::Value object) {
  if (!object.isObject()) return object;
  static constexpr std::string_view kServerKept[] = {"id", "createdAt", "createdBy", "updatedAt", "updatedBy"};
  formats::Object out;
  out.reserve(object.asObject().size());
  for (auto& [name, member] : object.asObject()) {
    if (std::find(std::begin(kServerKept), std::end(kServerKept), name.view()) != std::end(kServerKept)) continue;
    if (kind == "template" && name == "classifiers" && member.isArray()) {
      for (formats::Value& entry : member.asArray()) {
        const formats::Value* entryName = entry.isObject() ? entry.asObject().find("name") : &entry;
        if (entryName == nullptr || !entryName->isString()) continue;
        formats::Object named;
        named.set("name", formats::Value(entryName->asString()));
        entry = formats::Value(std::move(named));
      }
    }
    out.appendUnsorted(name, std::move(member));
  }
  out.finish();
  return formats::Value(std::move(out));
}

namespace {

// Removes the kind's old directory and checks the target first, as every
// kind's clone begins.
Result<std::string> freshTarget(std::string_view kind, CloneOptions& options) {
  ZCHECK(options.ValidateOptions());
  fs::FileSystem& fsys = *options.files();
  std::string target = fs::joinPath(options.OutputDir, kind);
  // Removes a symbolic link itself, never what it points at.
  ZCHECK(fsys.removeAll(target));
  return target;
}

// The file of one member in the kind's directory, printed as it is written.
Status cloneMember(cli::Command& cmd, const std::string& target, const std::string& name, formats::Value value,
                   fs::FileSystem& fsys) {
  const std::string path = fs::joinPath(target, cleanFileName(name) + ".yaml");
  // Cleaning leaves no separator, so this holds; it guards the rule that
  // nothing is written outside the kind's directory.
  const std::string dir = fs::cleanPath(target);
  if (fs::dirName(path) != dir) return Error::msg("refusing to write " + quote(path) + " outside " + dir);
  ZCHECK(printLine(cmd, "Cloning: " + name + " to " + path));
  return makeFile(std::move(value), path, fsys);
}

}  // namespace

Result<formats::Array> sddObjects(const client::Deps& deps, client::Request search) {
  search.query["sortField"] = "id";
  ZTRY(formats::Array hits, client::GetAllPages(deps, search, client::kDefaultPageSize));
  formats::Array named;
  named.reserve(hits.size());
  std::set<std::string, std::less<>> seen;
  for (formats::Value& hit : hits) {
    const formats::Value* name = hit.isObject() ? hit.asObject().find("name") : nullptr;
    if (name == nullptr || !name->isString() || !seen.emplace(name->asString()).second) continue;
    named.push_back(std::move(hit));
  }
  return named;
}

Status ExecuteSdd(cli::Command& cmd, std::string_view kind, CloneOptions& options) {
  ZTRY(std::string target, freshTarget(kind, options));
  ZTRY(formats::Array objects, sddObjects(options.deps(), RequestTo("/sdd/" + std::string(kind), options)));
  if (objects.empty()) return printLine(cmd, "No " + std::string(kindWord(kind)) + " available to clone");
  for (formats::Value& object : objects) {
    const std::string name(object.asObject().find("name")->asString());
    ZCHECK(cloneMember(cmd, target, name, sddRequestForm(kind, std::move(object)), *options.files()));
  }
  return Ok();
}

Status Execute(cli::Command& cmd, std::string_view kind, CloneOptions& options) {
  ZTRY(std::string target, freshTarget(kind, options));
  ZTRY(client::Response resp,
       client::Get(options.deps(), RequestTo("/api/v2/" + std::string(kind) + "/clone", options)));
  ZTRY(std::vector<formats::JsonMember> members, answerMembers(resp.body));
  if (members.empty()) return printLine(cmd, "No " + std::string(kindWord(kind)) + " available to clone");

  for (const formats::JsonMember& member : members) {
    ZTRY(formats::Value value, formats::parseJson(member.value, formats::JsonNumbers::Exact));
    ZCHECK(cloneMember(cmd, target, member.name, std::move(value), *options.files()));
  }
  return Ok();
}

}  // namespace zelvan::cmd::common
