// What a run reaches the outside world through, read once at the entry point
// and handed down to every command and client:
//
//   client::Deps deps{.out = &out, .err = &err, .in = &in, .fs = memory,
//                     .profile = {.APIKey = "k", .Host = url}, .transport = fake};
//   int status = cmd::root::Execute(args, deps);
//
// The profile is filled once the global flags are parsed and the profile is
// loaded, before any run step starts; after that the bundle is only read, so
// it may be shared between threads (the transport and the file system serve
// several at once).
#pragma once

#include <memory>

#include "base/io.h"
#include "client/http.h"
#include "config/config.h"
#include "fs/fs.h"

namespace zelvan::client {

struct Deps {
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;
  io::Reader* in = nullptr;  // read only for a request file "-"
  std::shared_ptr<fs::FileSystem> fs{};
  config::ZelvanConfig profile{};
  std::shared_ptr<http::Transport> transport{};
};

// The process's own: standard streams, the operating system's file system,
// the libcurl transport and an empty profile.
Deps processDeps();

}  // namespace zelvan::client
