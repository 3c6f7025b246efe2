// The SQL function behind history search: a case-insensitive substring test run inside SQLite, so
// the contents are read one row at a time rather than all into memory.
#pragma once

#include <sqlite3.h>

namespace mirrel::daemon {

/// Registers `fold_contains(haystack, folded_needle)` on `db`: 1 when `fold_case(haystack)` contains
/// the (already folded) needle, 0 otherwise or for NULL. The SQLite result code.
int register_fold_contains(sqlite3* db);

}  // namespace mirrel::daemon
