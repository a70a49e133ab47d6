/*
 * Wraps the SQLite C API for one connection. create_private_file makes the database file
 * owner-only before SQLite opens it. SqliteConnection owns the sqlite3 handle and hands out
 * SqliteStatement objects that use that handle and keep a reference to its label.
 * SqliteTransaction issues BEGIN, COMMIT and ROLLBACK through the connection's exec. Each SQLite
 * error code becomes a SqliteError whose text starts with the label, so statements are used and
 * destroyed while their connection lives.
 */
#include "common/sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace veltrani::common {

void create_private_file(const std::filesystem::path& path, const char* what) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Without
    // O_EXCL an existing file is opened as it is, and the 0600 mode only applies to a newly
    // created file, reduced further by the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::filesystem::filesystem_error(std::string("cannot create ") + what, path,
                                                std::error_code(errno, std::generic_category()));
    }
    // Resetting the mode through the open descriptor also narrows a file that already existed with
    // wider bits, and it changes the file that was just opened rather than whatever the path names
    // now.
    const int rc = ::fchmod(fd, 0600);
    // errno is saved before close(), which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        throw std::filesystem::filesystem_error(std::string("cannot restrict ") + what, path,
                                                std::error_code(err, std::generic_category()));
    }
}

namespace {

// The path, once its file exists owner-only: the file is made before SQLite
// opens it in the delegated constructor.
const std::filesystem::path& created_private(const std::filesystem::path& path, const char* what) {
    // This runs in the delegating constructor's initialiser, so the file exists before
    // sqlite3_open_v2, which is called without SQLITE_OPEN_CREATE.
    create_private_file(path, what);
    return path;
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql, const std::string& label)
    : db_(db), label_(label) {
    // Passing the byte count lets a string_view that is not NUL-terminated be prepared. With a
    // null tail pointer, only the first SQL statement is compiled and any text after it is
    // ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        fail("prepare");
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::fail(const char* what) const {
    // A null handle has no message to read, so a fixed text is used instead.
    throw SqliteError(label_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // sqlite3_bind_text takes an int length, so a larger size would be cut by the cast; it is
    // refused first.
    if (text.size() > INT_MAX) throw SqliteError(label_ + ": value too large");
    // With SQLITE_STATIC, SQLite keeps the pointer and does not copy the bytes, which is why the
    // header requires the text to outlive the next step().
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC) != SQLITE_OK) {
        fail("bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail("bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, for example SQLITE_BUSY once the busy timeout has run out, throws. fail() is
    // noreturn, so no value is returned.
    fail("step");
}

void SqliteStatement::run() {
    while (step()) {
    }
    // After reset(), every parameter is null again, so the next run must bind all of them anew.
    reset();
}

std::string_view SqliteStatement::column_text(int column) const {
    // A NULL column gives a null pointer and so an empty view. The text is fetched before the byte
    // count, the order SQLite needs for the count to match. The view is valid only until the next
    // step or reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t SqliteStatement::column_int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool SqliteStatement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> SqliteStatement::column_optional_text(int column) const {
    // Checked first because column_text returns an empty view for NULL too, which would make NULL
    // and "" look the same.
    if (column_is_null(column)) return std::nullopt;
    return std::string(column_text(column));
}

std::optional<std::int64_t> SqliteStatement::column_optional_int(int column) const {
    if (column_is_null(column)) return std::nullopt;
    return column_int(column);
}

void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values; clearing them sets every parameter back to NULL.
    sqlite3_clear_bindings(stmt_);
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path, std::string label,
                                   int busy_timeout_ms)
    : label_(std::move(label)) {
    // Without SQLITE_OPEN_CREATE, a missing file fails here. NOMUTEX drops SQLite's own locking,
    // hence the one-thread-at-a-time rule.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must be
        // closed.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(label_ + ": open: " + message);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path, std::string label,
                                   int busy_timeout_ms, CreateOwnerOnly create)
    : SqliteConnection(created_private(path, create.what), std::move(label), busy_timeout_ms) {}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        // The message from sqlite3_exec is allocated by SQLite and freed with sqlite3_free; when
        // exec gives none, the connection's last error is used instead.
        sqlite3_free(error);
        throw SqliteError(label_ + ": " + message);
    }
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, bool immediate)
    : connection_(connection) {
    // IMMEDIATE takes the write lock at BEGIN and waits up to the busy timeout for it, so a later
    // write cannot fail to upgrade a read lock.
    connection_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
    if (!open_) return;
    try {
        // SQLite may already have ended the transaction itself, and a ROLLBACK then would only
        // raise an error.
        if (connection_.in_transaction()) connection_.exec("ROLLBACK");
    } catch (...) {
        // A failed rollback leaves the transaction to SQLite, which rolls it
        // back when the connection closes.
    }
}

void SqliteTransaction::commit() {
    connection_.exec("COMMIT");
    // Cleared only after COMMIT succeeds, so a failed COMMIT still leaves the rollback to the
    // destructor.
    open_ = false;
}

}  // namespace veltrani::common
