/*
 * Turns a path into the writer for its form, as FormOf finds it, and a form into its name as text;
 * a new form needs a case in both switches.
 */
#include "details/writers.h"

#include "details/sqlite_writer.h"
#include "details/text_forms.h"

namespace details {

const char* FormName(Form form) {
  switch (form) {
    case Form::kSqlite:
      return "SQLite";
    case Form::kCsv:
      return "CSV";
    case Form::kJsonLines:
      return "JSON Lines";
    case Form::kDfxml:
      return "DFXML";
  }
  // Reached only by a value that no case lists.
  return "";
}

std::unique_ptr<Writer> MakeWriter(const std::string& path) {
  std::optional<Form> form = FormOf(path);
  // A path without a form gives null, so the caller must test the result before using it.
  if (!form) return nullptr;
  switch (*form) {
    case Form::kSqlite:
      return std::make_unique<SqliteWriter>(path);
    case Form::kCsv:
      return MakeCsvWriter(path);
    case Form::kJsonLines:
      return MakeJsonLinesWriter(path);
    case Form::kDfxml:
      return MakeDfxmlWriter(path);
  }
  return nullptr;
}

}  // namespace details
