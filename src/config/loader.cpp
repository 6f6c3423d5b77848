#include "config/loader.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

void merge(formats::Value& base, const formats::Value& top);

bool hasUpper(std::string_view s) {
  for (const char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Keys that differ only in case become one: sections are merged, and of two
// plain values the later in byte order ("host" after "Host") wins. Values
// come from a reader (nesting checked) or from the program: the recursion,
// like merge's, is bounded by kMaxNesting.
formats::Value lowerKeys(formats::Value value) {
  if (value.isArray()) {
    for (formats::Value& item : value.asArray()) item = lowerKeys(std::move(item));
    return value;
  }
  if (!value.isObject()) return value;
  formats::Object& obj = value.asObject();
  bool upper = false;
  for (auto& [name, child] : obj) {
    upper = upper || hasUpper(name);
    if (child.isObject() || child.isArray()) child = lowerKeys(std::move(child));
  }
  if (!upper) return value;  // the usual case: nothing to rebuild
  formats::Object lowered;
  for (auto& [name, child] : obj) {
    std::string key = toLower(name);
    formats::Value* old = lowered.find(key);
    if (old != nullptr && old->isObject() && child.isObject()) {
      merge(*old, child);
    } else {
      lowered.set(key, std::move(child));
    }
  }
  return lowered;
}

std::vector<std::string> splitKey(std::string_view key) {
  std::vector<std::string> parts;
  for (;;) {
    const size_t dot = key.find('.');
    parts.push_back(toLower(key.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    key.remove_prefix(dot + 1);
  }
}

const formats::Value* find(const formats::Value& root, const std::vector<std::string>& path) {
  const formats::Value* at = &root;
  for (const std::string& part : path) {
    if (!at->isObject()) return nullptr;
    at = at->asObject().find(part);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Lays `top` over `base`: objects are merged level by level, anything else
// in `top` replaces what `base` has.
void merge(formats::Value& base, const formats::Value& top) {
  if (!base.isObject() || !top.isObject()) {
    base = top;
    return;
  }
  formats::Object& obj = base.asObject();
  for (const auto& [name, value] : top.asObject()) {
    formats::Value* old = obj.find(name);
    if (old != nullptr && old->isObject() && value.isObject()) {
      merge(*old, value);
    } else {
      obj.set(name, value);
    }
  }
}

Error notFound(std::string text, Error cause = Error()) {
  return Error::make<ConfigFileNotFoundError>(std::move(text), std::move(cause));
}

Error outOfMemory() { return Error::msg("out of memory"); }

// The text of a settings file as read and lower-cased by the loader.
// Whether writing beside the file failed at creating the temporary file
// for lack of permission on its directory.
bool temporaryFileRefused(const Status& status) {
  const auto* failure = status.error().as<fs::PathError>();
  return failure != nullptr && failure->op() == "open" && (failure->code() == EACCES || failure->code() == EPERM);
}

// Removes the temporary files that a rewrite of `path` left behind when it
// was killed (".<name>.tmp-<pid>-..." of a process that is gone): they hold
// the settings, the key among them.
void removeStaleTemporaryFiles(fs::FileSystem& files, std::string_view path) {
  const std::string dir = fs::dirName(path);
  const std::string prefix = "." + fs::baseName(path) + ".tmp-";
  auto names = files.listDir(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    int64_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer still runs
    (void)files.removeAll(fs::joinPath(dir, name));
  }
}

Result<formats::Value> decode(const Codec& codec, std::string_view text) {
  try {
    ZTRY(formats::Value doc, codec.read(text));
    ZCHECK(checkNesting(doc));
    return lowerKeys(std::move(doc));
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace

std::string UnsupportedConfigTypeError::message() const { return "Unsupported Config Type " + quote(extension_); }

std::string configExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

void Loader::reset() {
  std::lock_guard lock(mu_);
  fs_.reset();
  configFile_.clear();
  configName_ = "config";
  configPaths_.clear();
  automaticEnv_ = false;
  env_ = nullptr;
  config_ = formats::Object();
  override_ = formats::Object();
}

void Loader::setFs(std::shared_ptr<fs::FileSystem> fs) {
  std::lock_guard lock(mu_);
  fs_ = std::move(fs);
}

void Loader::setConfigFile(std::string path) {
  std::lock_guard lock(mu_);
  configFile_ = std::move(path);
}

void Loader::setConfigName(std::string name) {
  std::lock_guard lock(mu_);
  configName_ = std::move(name);
  configFile_.clear();
}

void Loader::addConfigPath(std::string dir) {
  std::lock_guard lock(mu_);
  configPaths_.push_back(std::move(dir));
}

void Loader::setAutomaticEnv(bool on) {
  std::lock_guard lock(mu_);
  automaticEnv_ = on;
}

void Loader::setEnvironment(EnvLookup env) {
  std::lock_guard lock(mu_);
  env_ = std::move(env);
}

Result<std::string> Loader::findConfigFile() {
  if (!configFile_.empty()) return configFile_;
  for (const std::string& dir : configPaths_) {
    for (const std::string& ext : supportedExtensions()) {
      const std::string path = fs::joinPath(dir, configName_ + "." + ext);
      ZTRY(const bool there, fs_->exists(path));
      if (!there) continue;
      ZTRY(const bool isDirectory, fs_->isDir(path));
      if (isDirectory) continue;
      configFile_ = path;
      return path;
    }
  }
  return notFound("Config File " + quote(configName_) + " Not Found in " + quote("[" + join(configPaths_, " ") + "]"));
}

Status Loader::readInConfig() {
  std::lock_guard lock(mu_);
  if (!fs_) fs_ = fs::osFileSystem();
  ZTRY(const std::string file, findConfigFile());
  const std::string ext = configExtension(file);
  const Codec* codec = codecFor(ext);
  if (codec == nullptr) return Error::make<UnsupportedConfigTypeError>(ext);
  auto text = fs_->readRegularFile(file, kMaxConfigFileSize);
  if (!text.ok()) {
    if (fs::isNotExist(text.error())) return notFound(text.error().message(), text.error());
    if (text.error().find<fs::FileTooLargeError>() != nullptr) {
      return Error::msg("the configuration file " + file + " is larger than " + byteSize(kMaxConfigFileSize) +
                        ", the most it may hold");
    }
    if (text.error().find<fs::NotRegularFileError>() != nullptr) {
      return Error::msg("the configuration file " + file + " is not a regular file");
    }
    return text.error();
  }
  auto doc = decode(*codec, *text);
  if (!doc.ok()) return Error::make<ConfigParseError>(doc.error());
  config_ = std::move(*doc);
  return Ok();
}

std::optional<formats::Value> Loader::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  const std::vector<std::string> path = splitKey(key);
  const formats::Value* fromFile = find(config_, path);
  if (const formats::Value* set = find(override_, path)) {
    if (fromFile == nullptr || !fromFile->isObject() || !set->isObject()) return *set;
    formats::Value merged = *fromFile;
    merge(merged, *set);
    return merged;
  }
  if (automaticEnv_) {
    const std::string name = toUpper(toLower(key));
    std::optional<std::string> value = env_ ? env_(name.c_str()) : processEnvironment()(name.c_str());
    if (value && !value->empty()) return formats::Value(*value);
  }
  if (fromFile == nullptr) return std::nullopt;
  return *fromFile;
}

void Loader::set(std::string_view key, formats::Value value) {
  std::lock_guard lock(mu_);
  const std::vector<std::string> path = splitKey(key);
  formats::Value* at = &override_;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    formats::Value* next = at->asObject().find(path[i]);
    if (next == nullptr || !next->isObject()) next = &at->asObject().set(path[i], formats::Object());
    at = next;
  }
  at->asObject().set(path.back(), lowerKeys(std::move(value)));
}

namespace {

// Removes `path` from `tree`: the object holding its last element is built
// again without it (objects have no erase), its members kept in order.
bool removePath(formats::Value& tree, const std::vector<std::string>& path) {
  formats::Value* at = &tree;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->isObject()) return false;
    at = at->asObject().find(path[i]);
    if (at == nullptr) return false;
  }
  if (!at->isObject() || at->asObject().find(path.back()) == nullptr) return false;
  formats::Object kept;
  for (const auto& [name, value] : at->asObject()) {
    if (name.view() != path.back()) kept.set(name, value);
  }
  *at = formats::Value(std::move(kept));
  return true;
}

}  // namespace

bool Loader::unset(std::string_view key) {
  std::lock_guard lock(mu_);
  const std::vector<std::string> path = splitKey(key);
  if (path.empty()) return false;
  const bool fromFile = removePath(config_, path);
  const bool fromSet = removePath(override_, path);
  return fromFile || fromSet;
}

formats::Value Loader::allSettings() const {
  std::lock_guard lock(mu_);
  formats::Value all = config_;
  merge(all, override_);
  return all;
}

Result<std::string> Loader::encodeFor(std::string_view path) const {
  const std::string ext = configExtension(path);
  const Codec* codec = codecFor(ext);
  if (codec == nullptr) return Error::make<UnsupportedConfigTypeError>(ext);
  try {
    formats::Value all = config_;
    merge(all, override_);
    auto text = codec->write(all);
    if (!text.ok()) return Error::msg("While marshaling config: " + text.error().message());
    if (text->size() > kMaxConfigFileSize) {
      return Error::msg("While marshaling config: the settings would take more than " + byteSize(kMaxConfigFileSize) +
                        ", the most a configuration file may hold");
    }
    // A file that would not read back as these settings is never written:
    // the profiles in it would be lost.
    auto back = decode(*codec, *text);
    if (!back.ok()) {
      return Error::msg("While marshaling config: the text written would not read back (" + back.error().message() +
                        ")");
    }
    if (!sameSettings(*codec, all, *back)) {
      return Error::msg("While marshaling config: the text written would not read back as the same settings");
    }
    return text;
  } catch (const std::bad_alloc&) {
    return Error::msg("While marshaling config: out of memory");
  }
}

Status Loader::writeConfig() {
  std::string file;
  {
    std::lock_guard lock(mu_);
    file = configFile_;
  }
  if (file.empty()) return notFound("no configuration file is in use");
  return writeConfigAs(file);
}

Status Loader::writeConfigAs(std::string_view path) {
  std::lock_guard lock(mu_);
  if (!fs_) fs_ = fs::osFileSystem();
  // Read back before anything is written (encodeFor).
  ZTRY(const std::string text, encodeFor(path));
  removeStaleTemporaryFiles(*fs_, path);
  // Owner-only, and never looser than the file it replaces.
  uint32_t perm = 0600;
  const bool exists = [&] {
    auto there = fs_->exists(path);
    return there.ok() && *there;
  }();
  if (exists) {
    if (auto old = fs_->permissions(path); old.ok()) perm &= *old;
    // A file the user may not write is not replaced behind their back.
    if (Status writable = fs_->checkWritable(path); !writable.ok()) {
      return Error::msg("cannot update the configuration file " + std::string(path) + ": " +
                        writable.error().message());
    }
  }
  Status replaced = fs_->writeFileAtomic(path, text, perm);
  if (replaced.ok() || !exists || !temporaryFileRefused(replaced)) return replaced;
  // The directory takes no new file, but the file itself may be written:
  // rewritten in place, as a plain rewrite would, owner-only first.
  (void)fs_->chmod(path, perm);
  return fs_->writeFile(path, text, perm, /*exclusive=*/false);
}

Status Loader::safeWriteConfigAs(std::string_view path) {
  std::lock_guard lock(mu_);
  if (!fs_) fs_ = fs::osFileSystem();
  ZTRY(const std::string text, encodeFor(path));
  return fs_->writeFile(path, text, 0600, true);
}

std::string Loader::configFileUsed() const {
  std::lock_guard lock(mu_);
  return configFile_;
}

Loader& loader() {
  static Loader instance;
  return instance;
}

}  // namespace zelvan::config
