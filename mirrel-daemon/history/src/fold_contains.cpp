// fold_contains: entry texts and sources lower-cased and searched one row at a time.
#include "mirrel_daemon/history/fold_contains.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "base/fold_case.hpp"

namespace mirrel::daemon {
namespace {

std::string_view value_bytes(sqlite3_value* value) {
  // The pointer first, then the size, as SQLite's documentation orders the calls.
  const void* data = sqlite3_value_blob(value);
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  if (data == nullptr) return {};
  return {static_cast<const char*>(data), size};
}

void fold_contains(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  // The one place an exception of ours (an allocation failing) could reach SQLite's C frames.
  try {
    const std::string folded = base::fold_case(value_bytes(args[0]));
    sqlite3_result_int(context, folded.find(value_bytes(args[1])) != std::string::npos ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

}  // namespace

int register_fold_contains(sqlite3* db) {
  // DIRECTONLY: a schema object (trigger, view) in a crafted database file cannot call it.
  return sqlite3_create_function_v2(db, "fold_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    nullptr, fold_contains, nullptr, nullptr, nullptr);
}

}  // namespace mirrel::daemon
