#include "sources/catalog/catalog_db.h"

namespace veltrani::sources {

Connection::Connection(const std::filesystem::path& path)
    : common::SqliteConnection(path, "catalog database", BUSY_TIMEOUT_MS) {
    set_secure_delete();
}

Connection::Connection(const std::filesystem::path& path, common::CreateOwnerOnly create)
    : common::SqliteConnection(path, "catalog database", BUSY_TIMEOUT_MS, create) {
    set_secure_delete();
}

void Connection::set_secure_delete() {
    // Deleted extractions hold source text: overwrite it, do not just unlink
    // pages. (A throw here closes the connection in the base destructor.)
    exec("PRAGMA secure_delete = ON");
}

}  // namespace veltrani::sources
