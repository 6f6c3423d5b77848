// Building request URLs and reading content types: the text rules the client
// follows, kept apart from the transport so they can be tested as tables.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zelvan::client {

// The base URL for a profile's host: the host unchanged when its first four
// characters are "http" (lower case), otherwise "https://" in front of it;
// then every trailing "/" removed.
std::string baseUrlFromHost(std::string_view host);

// `value` escaped as one path segment: letters, digits, "-", "_", ".", "~"
// and "$", "&", "+", ":", "=", "@" stay; every other byte becomes %XX (upper
// case), so "/" is "%2F" and a blank "%20". A value "." or ".." becomes
// "%2E" or "%2E%2E": as it stands it would name the collection or its parent
// (resolved away before the request is sent), not a resource of that name.
std::string escapePathSegment(std::string_view value);

// `value` escaped for a query string: letters, digits, "-", "_", ".", "~"
// stay, a blank becomes "+", every other byte %XX.
std::string escapeQueryComponent(std::string_view value);

// "name=value" pairs in byte order of the names, joined by "&"; "" for none.
std::string encodeQuery(const std::map<std::string, std::string>& args);

// The scheme of a URL ("https" for "https://x"), or "" when the text does not
// start with one (a path such as "/api" or "api/x:y").
std::string_view urlScheme(std::string_view url);

// The full URL of a request:
//  1. each "{name}" with a value in `pathParams` is replaced by the value
//     escaped as one path segment;
//  2. a path without a scheme gets a leading "/" (unless empty) and is
//     appended to `baseUrl`; a path with a scheme is used as it is;
//  3. bytes that cannot stand in a URL path are percent-encoded (so a
//     placeholder left without a value reads "%7Bname%7D"); existing %XX
//     escapes stay;
//  4. the encoded `query` follows a "?", or a "&" when the path already has a
//     query string; a "#fragment" stays at the end.
std::string composeUrl(std::string_view baseUrl, std::string_view path,
                       const std::map<std::string, std::string>& pathParams,
                       const std::map<std::string, std::string>& query);

// Whether a content type is a JSON type: it contains, ignoring case,
// "application/" or "text/" followed by "json", by anything ending in
// "+json", or by "json-" and anything, and then ";" or the end
// ("application/problem+json; charset=utf-8" is one, "text/html" is not).
bool isJsonContentType(std::string_view contentType);

// The same for XML: "application/" or "text/" followed by "xml" or by
// anything ending in "+xml", then ";" or the end.
bool isXmlContentType(std::string_view contentType);

// The parts of an absolute http(s) URL that decide where it goes. Scheme and
// host are lower case, the host without brackets; port is the explicit port
// or the scheme's default ("80", "443").
struct UrlTarget {
  std::string scheme;
  std::string host;
  std::string port;
};
// false when the URL has no "scheme://" authority.
bool parseUrlTarget(std::string_view url, UrlTarget& out);

}  // namespace zelvan::client
