#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "fs/fs.h"

namespace zelvan::fs {

std::string errnoText(int code) {
  std::string text = std::generic_category().message(code);
  // The C library capitalises its texts; ours read as the tail of a sentence.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string PathError::message() const { return op_ + " " + path_ + ": " + errnoText(code_); }

Error pathError(std::string op, std::string path, int code) {
  return Error::make<PathError>(std::move(op), std::move(path), code);
}

bool isNotExist(const Error& error) {
  const PathError* e = error.find<PathError>();
  return e != nullptr && e->code() == ENOENT;
}

}  // namespace zelvan::fs
