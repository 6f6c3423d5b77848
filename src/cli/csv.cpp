// The CSV record format of comma-separated list flags.
#include <algorithm>

#include "cli/internal.h"

namespace zelvan::cli::detail {

Result<std::vector<std::string>> readCsvRecord(std::string_view text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        size_t q = text.find('"', i);
        if (q == std::string_view::npos) return Error::msg("missing closing \" in quoted field");
        field.append(text.substr(i, q - i));
        i = q + 1;
        if (i < text.size() && text[i] == '"') {  // "" stands for one quote
          field += '"';
          ++i;
          continue;
        }
        break;
      }
      if (i < text.size() && text[i] != ',') return Error::msg("extraneous text after closing \" in quoted field");
    } else {
      size_t comma = std::min(text.find(',', i), text.size());
      std::string_view raw = text.substr(i, comma - i);
      if (raw.find('"') != std::string_view::npos) return Error::msg("bare \" in non-quoted field");
      field.assign(raw);
      i = comma;
    }
    fields.push_back(std::move(field));
    if (i >= text.size()) break;
    ++i;  // the comma; a trailing one leaves an empty last field
  }
  return fields;
}

std::string writeCsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    const std::string& f = fields[k];
    if (k != 0) out += ',';
    // A lone empty field is quoted: written bare it would read back as no field at all.
    const bool needsQuotes = f.find_first_of(",\"\r\n") != std::string::npos ||
                             (!f.empty() && (f.front() == ' ' || f.front() == '\t')) ||
                             (f.empty() && fields.size() == 1);
    if (!needsQuotes) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace zelvan::cli::detail
