/*
 * Keeps the routes in the order they were added and picks the first whose pattern fits the
 * request's segments and whose method matches. add turns each pattern into literal,
 * single-parameter or rest segments. dispatch then runs the chosen handler: a reader under
 * store.read, a writer under store.write. Because the first route that fits wins, the order of the
 * calls in makeRouter also decides which file's routes are tried first.
 */
#include "sandbox/router.h"

#include "sandbox/routes.h"

namespace zelvan::sandbox {

// A read route carries only a reader and a write route only a writer; dispatch picks the lock by
// which one is set.
void Router::read(std::string method, std::string_view pattern, ReadHandler handler) {
  add(std::move(method), pattern, std::move(handler), nullptr);
}

void Router::write(std::string method, std::string_view pattern, WriteHandler handler) {
  add(std::move(method), pattern, nullptr, std::move(handler));
}

void Router::add(std::string method, std::string_view pattern, ReadHandler reader, WriteHandler writer) {
  Route route{std::move(method), {}, std::move(reader), std::move(writer)};
  // The leading "/" is dropped without a check, so every pattern must start with one; "/" alone
  // leaves no segments and matches only an empty path.
  std::string_view rest = pattern.substr(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view text = rest.substr(0, slash);
    Segment segment;
    // A parameter needs at least one character between the braces, so "{}" stays a literal
    // segment.
    if (text.size() > 2 && text.front() == '{' && text.back() == '}') {
      text = text.substr(1, text.size() - 2);
      segment.param = true;
      // "{name...}" becomes a rest parameter called "name".
      if (text.size() > 3 && text.substr(text.size() - 3) == "...") {
        segment.rest = true;
        text.remove_suffix(3);
      }
    }
    segment.text = std::string(text);
    route.pattern.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  routes_.push_back(std::move(route));
}

bool Router::matches(const Route& route, const std::vector<std::string>& segments, PathParams& params) {
  size_t i = 0;
  for (const Segment& segment : route.pattern) {
    // A rest segment takes every remaining request segment, joined again with "/", and ends the
    // match. Example: ["sdd","classifier","a","b"] gives name = "a/b".
    if (segment.rest) {
      // It needs at least one segment, so "/sdd/classifier/" alone does not match.
      if (i >= segments.size()) return false;
      std::string value = segments[i++];
      for (; i < segments.size(); ++i) value += "/" + segments[i];
      params.set(segment.text, std::move(value));
      return true;
    }
    if (i >= segments.size()) return false;
    if (segment.param) {
      params.set(segment.text, segments[i]);
    } else if (segment.text != segments[i]) {
      return false;
    }
    ++i;
  }
  // Leftover request segments mean the path is longer than the pattern.
  return i == segments.size();
}

ApiReply Router::dispatch(const ApiRequest& req, Store& store) const {
  // HEAD is answered like GET; the transport drops the body.
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  // Set by any route whose path fits, whatever its method, so that a wrong method answers 405
  // rather than 404.
  bool pathKnown = false;
  for (const Route& route : routes_) {
    // Each route gets fresh params, so a partly matched earlier route leaves no values behind.
    PathParams params;
    if (!matches(route, req.segments, params)) continue;
    pathKnown = true;
    if (route.method != method) continue;
    if (route.reader) {
      return store.read([&](const State& state) {
        auto reply = route.reader(req, params, state);
        return reply.ok() ? std::move(reply).value() : errorReply(reply.error());
      });
    }
    return store.write([&](State& state) {
      auto reply = route.writer(req, params, state);
      return reply.ok() ? std::move(reply).value() : errorReply(reply.error());
    });
  }
  // The message names req.method, so a HEAD request is reported as HEAD, not GET.
  if (pathKnown) return errorReply(405, "method " + req.method + " is not allowed on " + req.path);
  return errorReply(404, "no such endpoint: " + req.method + " " + req.path);
}

// The order of these calls is the order of matching across resources.
Router makeRouter() {
  Router router;
  addDataSourceRoutes(router);
  addPolicyRoutes(router);
  addProjectRoutes(router);
  addPurposeRoutes(router);
  addSddRoutes(router);
  addClassifierRoutes(router);
  addTemplateRoutes(router);
  addMiscRoutes(router);
  return router;
}

}  // namespace zelvan::sandbox
