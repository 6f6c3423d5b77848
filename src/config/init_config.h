// Loading the selected profile before a command runs.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "config/environment.h"
#include "formats/value.h"
#include "fs/fs.h"

namespace zelvan::config {

// Every loading operation below reads and writes files through `files` and
// looks variables up through `env` (the home directory, the connection
// variables of config/environment.h, the profile-name variable of the
// loader's automatic lookup): the run's bundle hands its own in.

// The selected section could not be decoded into a profile; the message is
// the decoder's.
class ProfileDecodeError : public ErrorInfo {
 public:
  explicit ProfileDecodeError(Error cause) : cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return cause_.message(); }
  [[nodiscard]] const Error* unwrap() const override { return &cause_; }

 private:
  Error cause_;
};

// A line to add after a failure of initConfig: when the selected section
// could not be decoded because a variable named like the profile in upper
// case stands in for it (the loader's automatic lookup), it names the
// variable; "" otherwise.
std::string profileVariableNote(const std::string& profileKey, const EnvLookup& env, const Error& error);

// Finds or creates the settings file (the --config value `cfgFile`, or
// .zelvancfg.<ext> in the home directory), reads it with the process-wide
// loader and decodes the section named `profileKey` into `cfg`. A missing
// section leaves `cfg` as it is. The variables of config/environment.h are
// then laid over `cfg`; when they hold a host and an API key and no file
// exists, none is created (the path to create is still the file in use).
// The caller reports a failure as fatal.
Status initConfig(const std::string& profileKey, const std::string& cfgFile, ZelvanConfig& cfg,
                  const std::shared_ptr<fs::FileSystem>& files, const EnvLookup& env = processEnvironment());

// For shell completion, which must leave every file as it is: `cfg` becomes
// the section `profileKey` of the settings file (empty when it has none),
// with the connection variables of the environment laid over it as for a
// run; a missing file is an error, never created, unless the environment
// holds the host and the key.
Status readProfile(const std::string& profileKey, const std::string& cfgFile, ZelvanConfig& cfg,
                   const std::shared_ptr<fs::FileSystem>& files, const EnvLookup& env = processEnvironment());

// The names of the profiles (sections) of the settings file, sorted; a
// missing file is an error, never created.
Result<std::vector<std::string>> profileNames(const std::string& cfgFile, const std::shared_ptr<fs::FileSystem>& files,
                                              const EnvLookup& env = processEnvironment());

// The home directory from HOME, else USERPROFILE, else HOMEDRIVE+HOMEPATH.
Result<std::string> homeDir(const EnvLookup& env);

// Decodes one profile section into `cfg`, converting leniently: ignore_tls
// takes booleans, the texts 1 t T TRUE true True and 0 f F FALSE false False
// ("" is false) and numbers (non-zero is true); the text fields take numbers
// and booleans as their text. Null leaves `cfg` untouched. On
// failure `cfg` is unchanged and the error names the key.
Status decodeProfile(const formats::Value& section, ZelvanConfig& cfg);

}  // namespace zelvan::config
