// Functions of a library opened with dlopen, looked up by name.
#pragma once

#include <dlfcn.h>

#include <string>

namespace zelvan {

// Points `fn` at the symbol `name` of `lib`; when it is missing, `fn` stays
// as it was and the first missing name is kept in `missing` for the message.
template <class Fn>
void resolveSymbol(void* lib, const char* name, Fn& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return;
  }
  fn = reinterpret_cast<Fn>(sym);
}

}  // namespace zelvan
