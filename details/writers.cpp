#include "details/writers.h"

#include "details/sqlite_writer.h"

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
  return "";
}

bool FormWritten(Form form) {
  return form == Form::kSqlite;
}

std::unique_ptr<Writer> MakeWriter(const std::string& path) {
  std::optional<Form> form = FormOf(path);
  if (!form) return nullptr;
  switch (*form) {
    case Form::kSqlite:
      return std::make_unique<SqliteWriter>(path);
    case Form::kCsv:
    case Form::kJsonLines:
    case Form::kDfxml:
      return nullptr;
  }
  return nullptr;
}

}  // namespace details
