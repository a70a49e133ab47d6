// A thin RAII layer over one SQLite connection: opening an existing database
// file (SQLite never creates one; asked to, the connection creates it
// owner-only before opening),
// prepared statements with text, integer and null parameters, and a scoped
// transaction that rolls back unless committed. Every SQLite failure becomes
// a SqliteError; nothing here deletes, recreates or repairs a file.
// A connection and its statements belong to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrani::common {

// Any failure reported by SQLite (busy past the timeout, full disk, a file
// that is not a database). The text starts with the connection's label.
class SqliteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Creates `path` (when missing) with owner-only permissions and sets them to
// 0600 again, so the file is never briefly readable by others. Symbolic links
// are refused. Throws std::filesystem::filesystem_error naming `what`.
void create_private_file(const std::filesystem::path& path, const char* what);

// Asks a connection to create its database file first: owner-only, through
// create_private_file (SQLite would create it under the umask). `what` names
// the file in the filesystem error.
struct CreateOwnerOnly {
    const char* what;
};

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql, const std::string& label);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds the 1-based parameter; a text must outlive the next step().
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    SqliteStatement& bind(int index, const char* text) {
        return bind(index, std::string_view(text));
    }
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind_null(int index);
    // nullopt binds null.
    SqliteStatement& bind(int index, const std::optional<std::string>& text);
    SqliteStatement& bind(int index, const std::optional<std::int64_t>& value);
    // True while a row is available; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows, then resets it for reuse.
    void run();
    std::string_view column_text(int column) const;
    std::int64_t column_int(int column) const;
    bool column_is_null(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    std::optional<std::int64_t> column_optional_int(int column) const;
    void reset();

  private:
    [[noreturn]] void fail(const char* what) const;
    sqlite3* db_;
    const std::string& label_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection {
  public:
    // Opens an existing file read-write; `label` prefixes error texts
    // ("budget ledger"). The busy timeout is how long a statement waits for
    // another connection's lock.
    SqliteConnection(const std::filesystem::path& path, std::string label, int busy_timeout_ms);
    // Creates the file when missing (owner-only, 0600 set again), then opens it.
    SqliteConnection(const std::filesystem::path& path, std::string label, int busy_timeout_ms,
                     CreateOwnerOnly create);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void exec(const char* sql);
    // False once SQLite has ended a transaction on its own (after some I/O errors).
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(db_, sql, label_); }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    void set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }
    const std::string& label() const { return label_; }

  private:
    std::string label_;
    sqlite3* db_ = nullptr;
};

// BEGIN (IMMEDIATE when the operation writes: the write lock is taken before
// anything is read) ... COMMIT; rolled back when destroyed uncommitted, so a
// failure anywhere leaves the previous state.
class SqliteTransaction {
  public:
    SqliteTransaction(SqliteConnection& connection, bool immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();

  private:
    SqliteConnection& connection_;
    bool open_ = true;
};

}  // namespace veltrani::common
