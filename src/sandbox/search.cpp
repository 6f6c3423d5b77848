/*
 * Turns paging and sorting arguments into a SearchQuery and answers a search over a list of record
 * objects. readSearchQuery rejects negative paging and any sort field or order outside the allowed
 * set. It also lowercases the search text once. searchAnswer then drops records whose name,
 * displayName or description lacks that text. It stable-sorts the rest by the chosen field,
 * breaking ties by name, and copies out one page. The answer's count is the number of matches
 * before paging.
 */
#include "sandbox/search.h"

#include <algorithm>

#include "base/strings.h"

namespace zelvan::sandbox {

namespace {

// The only values accepted for "sortField"; any other non-empty value answers 400.
constexpr const char* kSortFields[] = {"id", "name", "displayName", "type", "createdAt", "updatedAt"};

std::string memberText(const Value& record, std::string_view key) {
  const Value* value = record.asObject().find(key);
  // A missing or non-string member reads as empty text, so it can match only an empty search.
  return value != nullptr && value->isString() ? std::string(value->asString()) : std::string();
}

bool matchesText(const Value& record, const std::string& lowerText) {
  if (lowerText.empty()) return true;
  for (const char* key : {"name", "displayName", "description"}) {
    // Each member is lowercased here; the search text was lowercased in readSearchQuery.
    if (toLower(memberText(record, key)).find(lowerText) != std::string::npos) return true;
  }
  return false;
}

// Orders two records by one member: numbers before texts before absent values.
int compareBy(const Value& a, const Value& b, const std::string& field) {
  const Value* x = a.asObject().find(field);
  const Value* y = b.asObject().find(field);
  // Rank 0 is a number, 2 is absent or null, and 1 is any other value.
  auto rank = [](const Value* v) { return v == nullptr || v->isNull() ? 2 : v->isNumber() ? 0 : 1; };
  if (rank(x) != rank(y)) return rank(x) < rank(y) ? -1 : 1;
  if (rank(x) == 0) {
    double dx = x->toDouble();
    double dy = y->toDouble();
    return dx < dy ? -1 : dx > dy ? 1 : 0;
  }
  // Members of rank 1 that are not both strings, such as booleans, compare equal, so name decides
  // their order.
  if (rank(x) == 1 && x->isString() && y->isString()) return x->asString().compare(y->asString());
  return 0;
}

}  // namespace

Result<SearchQuery> readSearchQuery(const ApiRequest& req) {
  SearchQuery query;
  ZTRY(query.offset, intArg(req, "offset", 0));
  ZTRY(query.limit, intArg(req, "limit", 25));
  if (query.offset < 0) return badRequest("\"offset\" must not be negative");
  if (query.limit < 0) return badRequest("\"limit\" must not be negative");
  if (const std::string* field = req.arg("sortField"); field != nullptr && !field->empty()) {
    if (std::find(std::begin(kSortFields), std::end(kSortFields), *field) == std::end(kSortFields)) {
      return badRequest(R"("sortField" must be one of id, name, displayName, type, createdAt, updatedAt, not ")" +
                        *field + "\"");
    }
    query.sortField = *field;
  }
  if (const std::string* order = req.arg("sortOrder"); order != nullptr && !order->empty()) {
    if (*order != "asc" && *order != "desc") {
      return badRequest(R"("sortOrder" must be asc or desc, not ")" + *order + "\"");
    }
    query.descending = *order == "desc";
  }
  query.searchText = toLower(stringArg(req, "searchText"));
  return query;
}

Value searchAnswer(std::vector<Value> records, const SearchQuery& query) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Value& record) { return !matchesText(record, query.searchText); }),
                records.end());
  std::stable_sort(records.begin(), records.end(), [&](const Value& a, const Value& b) {
    int order = compareBy(a, b, query.sortField);
    if (order == 0) order = compareBy(a, b, "name");
    // Descending reverses the whole order, so records lacking the field come first.
    return query.descending ? order > 0 : order < 0;
  });
  Array hits;
  const auto total = static_cast<int64_t>(records.size());
  // Example: 30 matches, offset 25, limit 25 gives hits 25 to 29. An offset past the total gives
  // no hits, while count still says 30.
  for (int64_t i = query.offset; i < total && i - query.offset < query.limit; ++i) {
    hits.push_back(std::move(records[static_cast<size_t>(i)]));
  }
  Object answer;
  answer.set("count", total);
  answer.set("hits", std::move(hits));
  return answer;
}

}  // namespace zelvan::sandbox
