// The configuration loader: finds the settings file, reads it in the format
// named by its extension, answers lookups by dotted key path, takes new
// values and writes everything back.
//
// Keys are case-insensitive: every key read from the file or given to the
// loader is lower-cased, and a dot in a key path separates the levels of the
// tree. With the automatic environment lookup on, reading a key first looks
// at the environment variable named like the key in upper case (dots kept):
// when set and not empty, its text wins over the file's value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/environment.h"
#include "formats/value.h"
#include "fs/fs.h"

namespace zelvan::config {

// No settings file was found: none of the searched names exists, or the
// explicitly named file does not.
class ConfigFileNotFoundError : public ErrorInfo {
 public:
  ConfigFileNotFoundError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return text_; }
  [[nodiscard]] const Error* unwrap() const override { return cause_ ? &cause_ : nullptr; }

 private:
  std::string text_;
  Error cause_;
};

// The file's extension names no known format: "Unsupported Config Type %q".
class UnsupportedConfigTypeError : public ErrorInfo {
 public:
  explicit UnsupportedConfigTypeError(std::string extension) : extension_(std::move(extension)) {}
  [[nodiscard]] std::string message() const override;
  [[nodiscard]] const std::string& extension() const { return extension_; }

 private:
  std::string extension_;
};

// The file's text is not valid in its format: "While parsing config: %s".
class ConfigParseError : public ErrorInfo {
 public:
  explicit ConfigParseError(Error cause) : cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return "While parsing config: " + cause_.message(); }
  [[nodiscard]] const Error* unwrap() const override { return &cause_; }

 private:
  Error cause_;
};

// The most a settings file may hold: profiles are small, and the file is read
// whole before every command.
constexpr uint64_t kMaxConfigFileSize = uint64_t{1} << 20;

// The text after the last dot of the last path element ("" without one).
std::string configExtension(std::string_view path);

class Loader {
 public:
  // Forgets everything: file, search paths, settings, environment lookup.
  void reset();

  void setFs(std::shared_ptr<fs::FileSystem> fs);
  // An explicit file; when set, no search takes place.
  void setConfigFile(std::string path);
  // The base name searched for (with each supported extension) in the paths.
  void setConfigName(std::string name);
  void addConfigPath(std::string dir);
  void setAutomaticEnv(bool on);
  // Where the automatic lookup reads variables (reset: the process's
  // environment).
  void setEnvironment(EnvLookup env);

  // Finds and reads the settings file, which then is the file in use. Only a
  // regular file of at most kMaxConfigFileSize bytes is read.
  // Errors: ConfigFileNotFoundError, UnsupportedConfigTypeError,
  // ConfigParseError, a file that is too large or not a regular file, or the
  // file system's.
  Status readInConfig();

  // The value at a key path, or nothing. Values set since reading win over
  // the environment, which wins over the file.
  [[nodiscard]] std::optional<formats::Value> get(std::string_view key) const;
  // Sets the value at a key path, making the levels on the way.
  void set(std::string_view key, formats::Value value);
  // Removes the value at a key path from the file's settings and from those
  // set since; the levels on the way stay. Whether there was one.
  bool unset(std::string_view key);
  // The file's settings with the values set since laid over them.
  [[nodiscard]] formats::Value allSettings() const;

  // Writes all settings to the file in use, in its format, replacing it
  // atomically; the file is left readable and writable by its owner only
  // (an existing file keeps a mode that allows less). A symbolic link is
  // written through: its target is replaced, the link stays.
  // The text is read back first: when it would not give the same settings,
  // nothing is written and the error says so.
  Status writeConfig();
  // The same to another path.
  Status writeConfigAs(std::string_view path);
  // Creates the file exclusively (never replacing one), owner-only.
  Status safeWriteConfigAs(std::string_view path);

  // The path of the file in use, as given or as found ("" before any).
  [[nodiscard]] std::string configFileUsed() const;

 private:
  Result<std::string> findConfigFile();
  Result<std::string> encodeFor(std::string_view path) const;

  mutable std::mutex mu_;
  std::shared_ptr<fs::FileSystem> fs_;
  std::string configFile_;
  std::string configName_ = "config";
  std::vector<std::string> configPaths_;
  bool automaticEnv_ = false;
  EnvLookup env_;
  formats::Value config_ = formats::Object();
  formats::Value override_ = formats::Object();
};

// The process-wide loader, set up by initConfig and used by configure.
Loader& loader();

}  // namespace zelvan::config
