// Online backups: a consistent copy of a store's database file, taken while
// servers keep reading and writing it.
#pragma once

#include <string>

namespace cv {

// Copies the database at `database` to `file` with SQLite's online backup in
// one read transaction: the copy holds exactly the commits made before the
// backup began, whatever is written meanwhile. It is written beside `file`
// (file + ".partial") and renamed into place when whole, so `file` never
// holds part of a copy. Throws StoreError with a message for the operator
// (the database missing or not a database, `file` not writable, `file` being
// the database itself); nothing is left at `file` or beside it then.
void backup_database(const std::string& database, const std::string& file);

}  // namespace cv
