// Searching SDD classifiers and templates: the query arguments both take,
// and the paged answer {"count": <all matches>, "hits": [<this page>]}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/api.h"

namespace zelvan::sandbox {

struct SearchQuery {
  int64_t offset = 0;
  int64_t limit = 25;
  std::string sortField = "name";  // one of id, name, displayName, type, createdAt, updatedAt
  bool descending = false;
  std::string searchText;  // matched without regard to case in name, displayName, description
};

// Reads "offset", "limit", "sortField", "sortOrder" and "searchText".
Result<SearchQuery> readSearchQuery(const ApiRequest& req);

// Filters `records` (objects) by the search text, sorts and pages them.
Value searchAnswer(std::vector<Value> records, const SearchQuery& query);

}  // namespace zelvan::sandbox
