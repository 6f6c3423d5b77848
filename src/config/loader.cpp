#include "config/loader.h"

#include <cstdlib>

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
// plain values the later in byte order ("host" after "Host") wins.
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
      lowered.set(std::move(key), std::move(child));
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
  auto text = fs_->readFile(file);
  if (!text.ok()) {
    if (fs::isNotExist(text.error())) return notFound(text.error().message(), text.error());
    return text.error();
  }
  auto doc = codec->read(*text);
  if (!doc.ok()) return Error::make<ConfigParseError>(doc.error());
  config_ = lowerKeys(std::move(*doc));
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
    const char* env = std::getenv(toUpper(toLower(key)).c_str());
    if (env != nullptr && *env != '\0') return formats::Value(env);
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
  formats::Value all = config_;
  merge(all, override_);
  auto text = codec->write(all);
  if (!text.ok()) return Error::msg("While marshaling config: " + text.error().message());
  return text;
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
  ZTRY(const std::string text, encodeFor(path));
  return fs_->writeFileAtomic(path, text, 0600);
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
