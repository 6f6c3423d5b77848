/*
 * Builds the functions that templates may call. EnvVar reads the process environment; ReadFile
 * reads through the given file system and returns base64. Both take their single string argument
 * through stringArg.
 */
#include "client/template_funcs.h"

#include <cstdlib>

#include "formats/base64.h"

namespace zelvan::client {

using formats::Value;

namespace {

Result<std::string> stringArg(const std::vector<Value>& args) {
  // Exactly one argument, and it must be a string; the error names the count or the kind.
  if (args.size() != 1) return Error::msg("wrong number of args: want 1 got " + std::to_string(args.size()));
  if (!args[0].isString())
    return Error::msg(std::string("expected a string, got ") + formats::kindName(args[0].kind()));
  return std::string(args[0].asString());
}

}  // namespace

Result<std::string> readRequestFile(fs::FileSystem& fsys, std::string_view path, uint64_t limit) {
  return fsys.readInput(path, limit);
}

formats::FuncMap GetFuncMap(const std::shared_ptr<fs::FileSystem>& fsys, const UnsetVariable& unset) {
  formats::FuncMap funcs;
  funcs["EnvVar"] = [unset](const std::vector<Value>& args) -> Result<Value> {
    ZTRY(std::string name, stringArg(args));
    const char* value = std::getenv(name.c_str());
    // An empty value is treated like an unset one. The unset callback's value is used in place of
    // a TemplateParseError naming the variable.
    if (value == nullptr || *value == '\0') {
      if (unset) return unset(name);
      return Error::make<TemplateParseError>(name);
    }
    return Value(std::string(value));
  };
  if (fsys) {
    // The lambda holds its own shared_ptr, so the file system stays alive as long as the function
    // map does.
    funcs["ReadFile"] = [fsys](const std::vector<Value>& args) -> Result<Value> {
      ZTRY(std::string path, stringArg(args));
      ZTRY(std::string data, readRequestFile(*fsys, path, kReadFileLimit));
      // Base64 lets binary file bytes travel as a template string value.
      return Value(formats::base64Encode(data));
    };
  }
  return funcs;
}

}  // namespace zelvan::client
