/*
 * Reads the settings file through the process-wide loader, decodes one profile's section into a
 * ZelvanConfig, then lays the environment over it. initConfig, readProfile and profileNames each
 * start with readSettings, which resets and reconfigures the loader, so each sees only the file it
 * names. A decoded section replaces only the fields it holds. Decoding goes into a copy, so a
 * failure leaves the caller's record as it was.
 */
#include "config/init_config.h"

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "config/environment.h"
#include "config/loader.h"

namespace zelvan::config {

namespace {

// An unset variable and an empty one both give "".
std::string valueOf(const EnvLookup& env, const char* name) { return env(name).value_or(std::string()); }

// Kind names in the decoder's messages.
std::string kindText(const formats::Value& v) {
  if (v.isArray()) return "slice";
  if (v.isObject()) return "map";
  return formats::kindName(v.kind());
}

std::string decimalText(double d) {
  char buf[400];
  // Fixed notation keeps an exponent out of the text: 1e21 gives 1000000000000000000000. 400 bytes
  // hold any double written this way, and std::to_string is the fallback.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(d);
}

Status decodeText(const formats::Value& v, const char* key, std::string& out) {
  using Kind = formats::Value::Kind;
  switch (v.kind()) {
    // Null leaves out untouched, so the field keeps its earlier value.
    case Kind::Null:
      return Ok();
    case Kind::String:
      out = v.asString();
      return Ok();
    case Kind::Bool:
      out = v.asBool() ? "true" : "false";
      return Ok();
    case Kind::Int:
      out = std::to_string(v.asInt());
      return Ok();
    case Kind::Uint:
      out = std::to_string(v.asUint());
      return Ok();
    case Kind::Float:
      out = decimalText(v.asFloat());
      return Ok();
    // Arrays and objects cannot become text.
    default:
      break;
  }
  return Error::msg("'" + std::string(key) + "' expected type 'string', got unconvertible type '" + kindText(v) + "'");
}

Status decodeBool(const formats::Value& v, const char* key, bool& out) {
  using Kind = formats::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      return Ok();
    case Kind::Bool:
      out = v.asBool();
      return Ok();
    // Any non-zero number is true, so 2 and 0.5 both give true.
    case Kind::Int:
      out = v.asInt() != 0;
      return Ok();
    case Kind::Uint:
      out = v.asUint() != 0;
      return Ok();
    case Kind::Float:
      out = v.asFloat() != 0;
      return Ok();
    case Kind::String: {
      std::string_view s = v.asString();
      if (s.empty() || s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
        out = false;
        return Ok();
      }
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
        out = true;
        return Ok();
      }
      // The text itself is not repeated: it comes from the settings file.
      return Error::msg("cannot parse '" + std::string(key) + "' as bool: invalid syntax");
    }
    default:
      break;
  }
  return Error::msg("'" + std::string(key) + "' expected type 'bool', got unconvertible type '" + kindText(v) + "'");
}

}  // namespace

// Tried in order: HOME, then USERPROFILE, then HOMEDRIVE joined with HOMEPATH, used only when both
// are set. For example, C: and \Users\x give C:\Users\x.
Result<std::string> homeDir(const EnvLookup& env) {
  if (std::string home = valueOf(env, "HOME"); !home.empty()) return home;
  if (std::string profile = valueOf(env, "USERPROFILE"); !profile.empty()) return profile;
  const std::string drive = valueOf(env, "HOMEDRIVE");
  const std::string path = valueOf(env, "HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return Error::msg("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
}

Status decodeProfile(const formats::Value& section, ZelvanConfig& cfg) {
  if (section.isNull()) return Ok();
  if (!section.isObject()) return Error::msg("'' expected a map, got '" + kindText(section) + "'");
  const formats::Object& obj = section.asObject();
  // Decoded into a copy and assigned only after every field succeeds, so a bad ignore_tls leaves
  // cfg untouched even though host was already read.
  ZelvanConfig out = cfg;
  struct TextField {
    const char* key;
    std::string* field;
  };
  // Keys are looked up exactly, and keys not listed here are ignored.
  for (const TextField& f : {TextField{"api_key", &out.APIKey}, TextField{"api_key_command", &out.APIKeyCommand},
                             TextField{"external_tls", &out.ExternalTls}, TextField{"host", &out.Host}}) {
    if (const formats::Value* v = obj.find(f.key)) ZCHECK(decodeText(*v, f.key, *f.field));
  }
  if (const formats::Value* v = obj.find("ignore_tls")) ZCHECK(decodeBool(*v, "ignore_tls", out.IgnoreTls));
  cfg = std::move(out);
  return Ok();
}

namespace {

// Points the process-wide loader at the settings file and reads it; a file
// that is missing is created when `create`, and is an error otherwise.
Status readSettings(const std::string& cfgFile, bool create, const std::shared_ptr<fs::FileSystem>& files,
                    const EnvLookup& env) {
  Loader& l = loader();
  // The loader is shared by the process, so settings from an earlier call are cleared first.
  l.reset();
  l.setFs(files);
  l.setEnvironment(env);
  std::string createPath;
  if (!cfgFile.empty()) {
    l.setConfigFile(cfgFile);
    createPath = cfgFile;
  } else {
    ZTRY(const std::string home, homeDir(env));
    // With no explicit file, the name is searched in the home directory under the loader's
    // extensions; a file created there is YAML.
    l.setConfigName(".zelvancfg");
    l.addConfigPath(home);
    createPath = home + "/.zelvancfg.yaml";
  }
  l.setAutomaticEnv(true);

  Status read = l.readInConfig();
  if (!read.ok()) {
    // Only a missing file is handled below; a file that fails to parse returns its error.
    if (read.error().find<ConfigFileNotFoundError>() == nullptr) return read;
    if (environmentHasCredentials(env)) {
      // The environment holds all a run needs: nothing is written. The path
      // stays the file in use, which configure would create.
      l.setConfigFile(createPath);
      return Ok();
    }
    if (!create) return read;
    // Created exclusively: a file that another run made meanwhile is read,
    // never truncated.
    Status created = l.safeWriteConfigAs(createPath);
    if (!created.ok()) {
      // The write failed but a file is there, as when another run created it first: that file is
      // read. Otherwise the write error stands.
      auto there = files->exists(createPath);
      if (!there.ok() || !*there) return created;
    }
    ZCHECK(l.readInConfig());
  }
  return Ok();
}

}  // namespace

namespace {

// The section of `profileKey` decoded into `cfg`; a failure is a
// ProfileDecodeError.
Status decodeSelected(const std::string& profileKey, ZelvanConfig& cfg) {
  std::optional<formats::Value> section = loader().get(profileKey);
  // When this profile has no section, cfg is left as it came.
  if (!section) return Ok();
  Status decoded = decodeProfile(*section, cfg);
  // Wrapped so that profileVariableNote can tell a decoding failure from a file error.
  if (!decoded.ok()) return Error::make<ProfileDecodeError>(decoded.error());
  return Ok();
}

}  // namespace

Status initConfig(const std::string& profileKey, const std::string& cfgFile, ZelvanConfig& cfg,
                  const std::shared_ptr<fs::FileSystem>& files, const EnvLookup& env) {
  // cfg is not reset, so fields the section lacks keep the caller's values; the file is created
  // when missing.
  ZCHECK(readSettings(cfgFile, true, files, env));
  ZCHECK(decodeSelected(profileKey, cfg));
  // Applied after the file, so a set variable wins over the section.
  ZTRY(cfg, overlayEnvironment(cfg, env));
  return Ok();
}

Status readProfile(const std::string& profileKey, const std::string& cfgFile, ZelvanConfig& cfg,
                   const std::shared_ptr<fs::FileSystem>& files, const EnvLookup& env) {
  // Starts from an empty record and never creates the file, unlike initConfig.
  cfg = ZelvanConfig{};
  ZCHECK(readSettings(cfgFile, false, files, env));
  ZCHECK(decodeSelected(profileKey, cfg));
  ZTRY(cfg, overlayEnvironment(cfg, env));
  return Ok();
}

Result<std::vector<std::string>> profileNames(const std::string& cfgFile, const std::shared_ptr<fs::FileSystem>& files,
                                              const EnvLookup& env) {
  ZCHECK(readSettings(cfgFile, false, files, env));
  std::vector<std::string> names;
  const formats::Value all = loader().allSettings();
  if (!all.isObject()) return names;
  for (const auto& [name, section] : all.asObject()) {
    // Only mapping sections count as profiles; top-level plain values are skipped.
    if (section.isObject()) names.emplace_back(name.view());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string profileVariableNote(const std::string& profileKey, const EnvLookup& env, const Error& error) {
  if (error.find<ProfileDecodeError>() == nullptr) return "";
  // Example: the profile work is checked against the variable WORK.
  const std::string variable = toUpper(profileKey);
  if (!nonEmptyVariable(env, variable.c_str())) return "";
  return "The environment variable " + variable +
         " is set, and a variable named like the profile in upper case is read in place of its section: unset " +
         variable + " or choose another profile name";
}

}  // namespace zelvan::config
