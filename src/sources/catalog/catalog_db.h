// Catalog database access: a thin RAII layer over one SQLite connection with
// the settings every catalog connection uses (deleted content overwritten, a
// 120-second busy timeout), prepared statements and a scoped transaction that
// rolls back unless committed. A Connection is used by one thread at a time;
// the catalog opens one per operation.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrani::sources {

inline constexpr int BUSY_TIMEOUT_MS = 120000;

// Any failure reported by SQLite (busy past the timeout, full disk, corrupt file).
class CatalogDbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the 1-based parameter; the text must outlive the next step().
    Statement& bind(int index, std::string_view text);
    // True while a row is available; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows, then resets it for reuse.
    void run();
    std::string_view column_text(int column) const;
    void reset();

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
  public:
    explicit Connection(const std::filesystem::path& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql);
    // False once SQLite has ended a transaction on its own (after some I/O errors).
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }

  private:
    sqlite3* db_ = nullptr;
};

// BEGIN (IMMEDIATE when the operation writes) ... COMMIT; rolled back when
// destroyed uncommitted, so a failure anywhere leaves the previous state.
class Transaction {
  public:
    Transaction(Connection& connection, bool immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace veltrani::sources
