/*
 * Turns a plan into the text diff and apply print: one line per change, a summary of counts
 * overall and per compared kind, and each change as a unified diff. Both sides of a diff are
 * written as clone writes files. The file's side is first masked against the server's object:
 * maskedIn walks the two values in step, pairing object members by name and list items by
 * position, so a secret the server shows as the stub is never printed from the file.
 */
#include "cmd/apply/render.h"

#include "base/strings.h"
#include "cmd/common/clone.h"
#include "formats/secrets.h"
#include "formats/yaml.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

std::string planLine(const Change& change) {
  // Indexed by the action's numeric value, so Create, Update and Delete must keep this order for
  // each sign to match its action.
  static constexpr std::string_view kSigns[] = {"+ ", "~ ", "- "};
  std::string line(kSigns[static_cast<size_t>(change.action)]);
  line += wordOf(change.kind);
  line += ' ';
  line += quoted(change.key);
  // The file name goes through escapeControls with no control characters kept, so a name's control
  // characters are not printed as they are.
  if (!change.file.empty()) line += " (" + escapeControls(change.file, ControlsKept::None) + ")";
  if (change.secretsOnly) line += " secrets only";
  return line;
}

std::string leftOverLine(const LeftOver& left) {
  return "! data source " + quoted(left.source) + " of the connection key " + quoted(left.connectionKey) +
         ": left on the server (no file holds it, and the server removes a connection key's data sources only all "
         "at once)";
}

std::string summaryLine(const Plan& plan) {
  const KindCounts total = totalCounts(plan);
  std::string perKind;
  for (Kind kind : kKinds) {
    // Kinds that were not compared are left out of the parenthesised list; the totals still come
    // from totalCounts over the whole plan.
    if (!plan.compared[kindIndex(kind)]) continue;
    const KindCounts& c = plan.counts[kindIndex(kind)];
    if (!perKind.empty()) perKind += "; ";
    perKind += std::string(pluralOf(kind)) + " +" + std::to_string(c.create) + " ~" + std::to_string(c.update) + " -" +
               std::to_string(c.remove) + " =" + std::to_string(c.unchanged);
  }
  // The "left on the server" clause appears only when leftOnServer is non-empty; 1 creation, 2
  // updates and 7 unchanged, all in one kind, give "1 to create, 2 to update, 0 to delete, 7
  // unchanged (<plural> +1 ~2 -0 =7)".
  return std::to_string(total.create) + " to create, " + std::to_string(total.update) + " to update, " +
         std::to_string(total.remove) + " to delete, " +
         (plan.leftOnServer.empty() ? "" : std::to_string(plan.leftOnServer.size()) + " left on the server, ") +
         std::to_string(total.unchanged) + " unchanged (" + perKind + ")";
}

namespace {

Value maskedIn(const Value& file, const Value* server, bool secret) {
  // Where the server shows the stub, the file's side shows it too, whatever the file holds.
  if (server != nullptr && isStub(*server)) return Value(kStub);
  // A member named as a secret has only its scalar replaced; null stays null, and objects and
  // lists under it are walked with the flag not passed on.
  if (secret && !file.isObject() && !file.isArray() && !file.isNull()) return Value(kStub);
  // A password inside a URL string is replaced by the stub, and the rest of the URL stays
  // readable.
  if (file.isString() && formats::hasUrlPassword(file.asString())) {
    return Value(formats::maskUrlPasswords(file.asString(), kStub));
  }
  if (file.isArray()) {
    Array out;
    // A file item past the end of the server's list has no counterpart, so only name rules and URL
    // passwords mask it.
    const Array* s = server != nullptr && server->isArray() ? &server->asArray() : nullptr;
    for (size_t i = 0; i < file.asArray().size(); ++i) {
      out.push_back(maskedIn(file.asArray()[i], s != nullptr && i < s->size() ? &(*s)[i] : nullptr, false));
    }
    return Value(std::move(out));
  }
  if (!file.isObject()) return file;
  Object out;
  const Object* s = server != nullptr && server->isObject() ? &server->asObject() : nullptr;
  for (const auto& [name, member] : file.asObject()) {
    // A member the server lacks gets a null counterpart and is masked by its name alone.
    const Value* counterpart = s != nullptr ? s->find(name) : nullptr;
    Value shown = maskedIn(member, counterpart, formats::isSecretName(name));
    // Every non-null "content" of a userFiles item is stubbed, whatever the server holds.
    if (name == "userFiles" && shown.isArray()) {
      for (Value& item : shown.asArray()) {
        if (!item.isObject()) continue;
        if (Value* content = item.asObject().find("content"); content != nullptr && !content->isNull()) {
          *content = Value(kStub);
        }
      }
    }
    out.appendUnsorted(name, std::move(shown));
  }
  out.finish();
  return Value(std::move(out));
}

std::string cloneText(const Value& value) {
  // Numbers are converted on a copy, leaving the change's values untouched; afterwards an integer
  // and a double of equal value write the same text.
  Value copy = value;
  common::numbersAsDoubles(copy);
  return formats::writeCloneYaml(copy);
}

}  // namespace

Value masked(const Value& file, const Value* server) { return maskedIn(file, server, false); }

std::string renderDiff(const Change& change, const formats::DiffColours& colours) {
  const std::string what = std::string(wordOf(change.kind)) + " " + quoted(change.key);
  std::string from;
  std::string fromName = "/dev/null";
  // A creation has no server side: its "from" text stays empty under the name /dev/null, as a new
  // file's diff shows it.
  if (change.action != Action::Create) {
    from = cloneText(change.before);
    fromName = what + " on the server";
  }
  std::string to;
  std::string toName = "/dev/null";
  if (change.action != Action::Delete) {
    // Only an update masks against the server's object; a creation is masked by member names and
    // URL passwords alone.
    to = cloneText(masked(change.after, change.action == Action::Update ? &change.before : nullptr));
    toName = escapeControls(change.file, ControlsKept::None);
  }
  std::string out = formats::unifiedDiff(from, to, fromName, toName, colours);
  // The diff is empty when both texts are equal, so a note line is added to the file's side to
  // force a hunk.
  if (out.empty()) {
    // Different only where the text cannot show it (a secret, a number's
    // type): the change still gets its header.
    out = formats::unifiedDiff(from, to + "# differs only in values that are not shown\n", fromName, toName, colours);
  }
  return out;
}

}  // namespace zelvan::cmd::apply
