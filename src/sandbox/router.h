// Routes a request to its handler by method and decoded path segments.
//
// Patterns are written like paths: "/api/v2/data/{key}" matches one segment
// for "key"; "/sdd/classifier/{name...}" takes the rest of the path, slashes
// included (names may contain "/"). Routes are tried in the order they were
// added, so literal paths ("/api/v2/data/list") go before patterns.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sandbox/api.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

class PathParams {
 public:
  void set(const std::string& name, std::string value) { values_[name] = std::move(value); }
  // The value of a parameter of the matched pattern.
  [[nodiscard]] const std::string& operator[](const std::string& name) const { return values_.at(name); }

 private:
  std::map<std::string, std::string> values_;
};

using ReadHandler = std::function<Result<ApiReply>(const ApiRequest&, const PathParams&, const State&)>;
using WriteHandler = std::function<Result<ApiReply>(const ApiRequest&, const PathParams&, State&)>;

class Router {
 public:
  // A handler that only reads the state (runs under the shared lock).
  void read(std::string method, std::string_view pattern, ReadHandler handler);
  // A handler that may change it (runs alone); it sets ApiReply::changed.
  void write(std::string method, std::string_view pattern, WriteHandler handler);

  // Finds the route and runs its handler under the store's lock. Unknown
  // paths answer 404, known paths with another method 405.
  ApiReply dispatch(const ApiRequest& req, Store& store) const;

 private:
  struct Segment {
    std::string text;
    bool param = false;
    bool rest = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> pattern;
    ReadHandler reader;
    WriteHandler writer;
  };

  void add(std::string method, std::string_view pattern, ReadHandler reader, WriteHandler writer);
  static bool matches(const Route& route, const std::vector<std::string>& segments, PathParams& params);

  std::vector<Route> routes_;
};

// Every endpoint of the sandbox.
Router makeRouter();

}  // namespace zelvan::sandbox
