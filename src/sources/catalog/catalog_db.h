// Catalog database access: the shared SQLite layer (common/sqlite_db.h) with
// the settings every catalog connection uses: deleted content overwritten
// and a 120-second busy timeout. A Connection is used by one thread at a
// time; the catalog opens one per operation.
#pragma once

#include <filesystem>

#include "common/sqlite_db.h"

namespace veltrani::sources {

inline constexpr int BUSY_TIMEOUT_MS = 120000;

// Any failure reported by SQLite (busy past the timeout, full disk, corrupt file).
using CatalogDbError = common::SqliteError;
using Statement = common::SqliteStatement;
// BEGIN (IMMEDIATE when the operation writes) ... COMMIT; rolled back when
// destroyed uncommitted.
using Transaction = common::SqliteTransaction;

class Connection : public common::SqliteConnection {
  public:
    // Opens an existing catalog file: the catalog creates it first with
    // owner-only permissions, so there is no window with wider ones.
    explicit Connection(const std::filesystem::path& path);
    // Creates the catalog file owner-only first when it is missing.
    Connection(const std::filesystem::path& path, common::CreateOwnerOnly create);

  private:
    void set_secure_delete();
};

}  // namespace veltrani::sources
