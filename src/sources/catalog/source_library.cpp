/*
 * Keeps a per-project catalog of source files in SQLite: a scan walks the given roots, hashes and
 * extracts each supported file, and records one inventory entry per file plus one stored
 * extraction per distinct content. During a scan ScanPipeline's worker threads examine files ahead
 * of the committing thread, which takes outcomes in walk order, reuses extractions whose stored
 * version still matches, writes new ones and marks later copies of extracted content as
 * duplicates. blocks() reads the catalog back, picks one representative file per content and
 * parses the chosen stored results into SourceBlocks on several threads through load_blocks. Each
 * public operation takes the process-wide recursive lock for its database and works inside one
 * transaction.
 */
#include "sources/catalog/source_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/file_io.h"
#include "common/hashing.h"
#include "common/paths.h"
#include "common/text.h"
#include "planning/classification.h"
#include "sources/catalog/catalog_db.h"
#include "sources/catalog/source_walk.h"
#include "sources/catalog/stored_result.h"
#include "sources/file_status.h"

namespace veltrani::sources {
namespace {

using common::json;
using common::ordered_json;

// User-facing messages; each becomes an entry's one warning or the text of a SourceError.
constexpr const char* PROJECT_ID_MISSING = "Projektin tunniste puuttuu.";
constexpr const char* ROOTS_NOT_LIST = "Aineistopolkujen pitää olla lista.";
constexpr const char* UNSUPPORTED_FORMAT = "Tiedostomuotoa ei tueta.";
constexpr const char* FILE_TOO_LARGE =
    "Tiedosto ylittää 100 Mt lukurajan; jaa se pienempiin osiin.";
constexpr const char* FILE_CHANGED = "Tiedosto muuttui lukemisen aikana; päivitä aineistokirjasto.";
constexpr const char* READ_FAILED =
    "Tiedoston lukeminen epäonnistui. Tarkista tiedosto ja käyttöoikeudet.";
constexpr const char* VERSION_CHANGED =
    "Aineiston lukutapa on päivittynyt. Päivitä projektin aineistokirjasto ennen analyysiä.";

// Images are recognised before the supported-suffix test, so they are never hashed or extracted.
constexpr std::array<std::string_view, 10> IMAGE_SUFFIXES = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".svg", ".tif", ".tiff", ".heic", ".webp"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// state keeps the saved inventory under the key 'inventory'; documents holds one row per walked
// file with its digest, '' when it has none; extracts holds one result per digest with the version
// that made it.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS documents (id TEXT PRIMARY KEY, digest TEXT, entry TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS extracts (digest TEXT PRIMARY KEY, version TEXT NOT NULL,"
    " result TEXT NOT NULL);";

// ---------------------------------------------------------------- locks

// One re-entrant lock per catalog database, kept for the life of the process.
std::recursive_mutex& catalog_lock(const std::filesystem::path& database) {
    // The map only grows and each mutex sits behind a unique_ptr, so a returned reference stays
    // valid for the life of the process.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> hold(guard);
    auto& lock = locks[database.string()];
    if (!lock) lock = std::make_unique<std::recursive_mutex>();
    return *lock;
}

// ---------------------------------------------------------------- storage

void make_private_directories(const std::filesystem::path& dir) {
    // Creates each prefix with mode 0700 in turn; components that already exist keep their mode,
    // and any other failure throws.
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error(
                "cannot create directory", current,
                std::error_code(errno, std::generic_category()));
        }
    }
}

std::filesystem::path catalog_database(const std::filesystem::path& data_dir,
                                       const std::string& key) {
    // Hashing the key gives a fixed-length folder name whatever characters the project id holds.
    return data_dir / "source_library" / text_hash(key) / "catalog.sqlite";
}

void require_project_id(const std::string& project_id) {
    if (common::trim(project_id).empty()) throw SourceError(PROJECT_ID_MISSING);
}

// ---------------------------------------------------------------- records

// Stored JSON keeps non-ASCII as is with ", " and ": " between items.
std::string stored_json(const ordered_json& value) { return common::spaced_dump(value); }

// Example: {"b": 1, "a": 2} is dumped as {"a": 2, "b": 1}, so a hash of the text does not depend
// on member order.
std::string sorted_json(const ordered_json& value) {
    // json keeps members in a std::map, so the round trip sorts every level.
    const json sorted = value;
    return common::spaced_dump(ordered_json(sorted));
}

ordered_json string_list(const std::vector<std::string>& items) {
    ordered_json list = ordered_json::array();
    for (const auto& item : items) list.push_back(item);
    return list;
}

std::vector<std::string> strings_from(const ordered_json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::string result_json(const ExtractionResult& result) { return stored_json(to_json(result)); }

ExtractionSummary summarize(const ExtractionResult& result) {
    return {result.status, result.warnings, static_cast<std::int64_t>(result.blocks.size())};
}

// With blocks null only the summary is read.
ExtractionSummary read_result(std::string_view text, std::vector<ExtractedBlock>* blocks) {
    ExtractionSummary summary;
    if (!read_stored_result(text, summary, blocks)) {
        throw CatalogDbError("catalog database: stored extraction result is malformed");
    }
    return summary;
}

SourceInventory unscanned(const std::string& project_id) {
    SourceInventory inventory;
    inventory.project_id = project_id;
    inventory.state = "unscanned";
    return inventory;
}

// No row means the project was never scanned.
std::optional<std::string> stored_inventory_text(Connection& db) {
    Statement select = db.prepare("SELECT value FROM state WHERE key = 'inventory'");
    if (!select.step()) return std::nullopt;
    return std::string(select.column_text(0));
}

// ---------------------------------------------------------------- scanning

struct FileStat {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    // Equality over size and nanosecond mtime is the test for a file that changed while it was
    // read.
    bool operator==(const FileStat&) const = default;
};

FileStat stat_of(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size), common::mtime_ns(st)};
}

FileStat stat_path(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself rather than its target.
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::filesystem::filesystem_error("cannot stat", path,
                                                std::error_code(errno, std::generic_category()));
    }
    return stat_of(st);
}

// An extraction made during this scan, shared by every file of that content.
struct Produced {
    std::string json;
    ExtractionSummary summary;
};

// What the per-file step of a scan found out about one candidate.
struct Outcome {
    enum class Kind { image, unsupported, too_large, failed, hashed } kind = Kind::failed;
    std::string message;  // failed
    FileStat stat;        // hashed
    std::string content_hash;
    // Any exception other than SourceError, system_error or invalid_argument; the committing
    // thread rethrows it when it takes this outcome.
    std::exception_ptr fatal;  // a failure that must abort the whole scan
};

// The state the extraction threads and the committing thread share.
class ScanPipeline {
  public:
    // slots_ holds one optional outcome per candidate; window_ is four per thread and at least
    // four, so with 2 threads the workers may take candidates up to 7 past the last one taken.
    ScanPipeline(const std::vector<const WalkItem*>& candidates, const Extractor& extractor,
                 std::unordered_map<std::string, std::string> stored_versions, unsigned threads)
        : candidates_(candidates),
          extractor_(extractor),
          stored_versions_(std::move(stored_versions)),
          slots_(candidates.size()),
          window_(std::max<std::size_t>(4, 4 * static_cast<std::size_t>(threads))) {
        // No more threads than candidates; with no candidates none start.
        for (unsigned i = 0; i < threads && i < candidates.size(); ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }

    // Joining waits for any extraction in progress; outcomes not yet taken are dropped with the
    // pipeline when a scan ends early.
    ~ScanPipeline() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    // Waits for the outcome of candidate k (taken in order, each once).
    Outcome take(std::size_t k) {
        std::unique_lock<std::mutex> hold(mutex_);
        // Blocks until a worker has filled slot k.
        slot_ready_.wait(hold, [&] { return slots_[k].has_value(); });
        Outcome outcome = std::move(*slots_[k]);
        slots_[k].reset();
        // Raising taken_ moves the window forward, so waiting workers are woken.
        taken_ = k + 1;
        hold.unlock();
        work_ready_.notify_all();
        return outcome;
    }

    // Read and written under the lock, since claim() on the worker threads uses the same map.
    std::optional<std::string> stored_version(const std::string& hash) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = stored_versions_.find(hash);
        if (it == stored_versions_.end()) return std::nullopt;
        return it->second;
    }

    void mark_stored(const std::string& hash, const std::string& version) {
        std::lock_guard<std::mutex> hold(mutex_);
        stored_versions_[hash] = version;
    }

    // The extraction of this content made by a thread during this scan, once
    // the thread that took it on has finished; null when none succeeded.
    std::shared_ptr<const Produced> take_produced(const std::string& hash) {
        std::unique_lock<std::mutex> hold(mutex_);
        slot_ready_.wait(hold, [&] {
            const auto claim = claimed_.find(hash);
            return claim == claimed_.end() || !claim->second;
        });
        const auto it = produced_.find(hash);
        if (it == produced_.end()) return nullptr;
        auto produced = std::move(it->second);
        produced_.erase(it);
        return produced;
    }

  private:
    const std::vector<const WalkItem*>& candidates_;
    const Extractor& extractor_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable slot_ready_;
    std::unordered_map<std::string, std::string> stored_versions_;  // digest -> version
    std::unordered_map<std::string, std::shared_ptr<const Produced>> produced_;
    std::unordered_map<std::string, bool> claimed_;  // digest -> extraction still running
    std::vector<std::optional<Outcome>> slots_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    // How far the threads may run ahead of the committing thread; bounds the
    // extraction results held in memory.
    std::size_t window_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;

    // Candidates are handed out in index order through next_; a thread waits while next_ is
    // window_ or more past taken_.
    void work() {
        while (true) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                work_ready_.wait(hold, [&] {
                    return stopping_ || next_ >= slots_.size() || next_ < taken_ + window_;
                });
                if (stopping_ || next_ >= slots_.size()) return;
                k = next_++;
            }
            // examine runs unlocked, so threads hash and extract in parallel.
            Outcome outcome = examine(candidates_[k]->path);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                slots_[k] = std::move(outcome);
            }
            slot_ready_.notify_all();
        }
    }

    // Whether this thread should extract the content: not stored with the
    // current version and not already being extracted by another thread.
    bool claim(const std::string& hash, const std::string& version) {
        // The key stays in claimed_ after finish_claim, so at most one worker per scan extracts a
        // content, even when that extraction failed; the committing thread then extracts its own
        // copy.
        std::lock_guard<std::mutex> hold(mutex_);
        const auto stored = stored_versions_.find(hash);
        if (stored != stored_versions_.end() && stored->second == version) return false;
        return claimed_.emplace(hash, true).second;
    }

    void finish_claim(const std::string& hash, std::shared_ptr<Produced> produced) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // A failed or discarded extraction leaves produced_ without this hash, so
            // take_produced returns null.
            if (produced) produced_[hash] = std::move(produced);
            claimed_[hash] = false;
        }
        slot_ready_.notify_all();
    }

    // Classifies by suffix, opens without links, checks the file, hashes it and, when claimed,
    // extracts from the same descriptor; failures of one file become failed outcomes, anything
    // else becomes fatal.
    Outcome examine(const std::string& path) {
        Outcome outcome;
        try {
            const std::string suffix = path_suffix(path);
            if (contains(IMAGE_SUFFIXES, suffix)) {
                outcome.kind = Outcome::Kind::image;
                return outcome;
            }
            if (!is_supported_suffix(suffix)) {
                outcome.kind = Outcome::Kind::unsupported;
                return outcome;
            }
            // Non-blocking, so that a named pipe with a supported suffix
            // cannot stall the scan; it is refused below as not regular. No
            // component may be a link: a folder swapped for one after the
            // walk must not lead outside the root.
            const common::UniqueFd file(open_without_links(path, O_RDONLY | O_NONBLOCK));
            const int fd = file.get();
            if (fd < 0) {
                throw std::filesystem::filesystem_error(
                    "cannot open", path, std::error_code(errno, std::generic_category()));
            }
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                throw std::filesystem::filesystem_error(
                    "cannot stat", path, std::error_code(errno, std::generic_category()));
            }
            if (!S_ISREG(st.st_mode)) {
                throw std::filesystem::filesystem_error(
                    "not a regular file", path, std::make_error_code(std::errc::invalid_argument));
            }
            // Checked from fstat before reading, so an oversized file is never hashed.
            if (static_cast<std::uint64_t>(st.st_size) > SCAN_MAX_BYTES) {
                outcome.kind = Outcome::Kind::too_large;
                return outcome;
            }
            outcome.stat = stat_of(st);
            // The suffix is part of the content key: the same bytes as "a.docx" and as "a.txt" are
            // two contents, since the suffix picks the extraction version.
            outcome.content_hash = hash_stream(fd, path) + suffix;
            const std::string version = extraction_version(path);
            const bool claimed = claim(outcome.content_hash, version);
            std::shared_ptr<Produced> produced;
            bool changed = false;
            try {
                if (claimed) {
                    // The descriptor that was hashed, so the text is that of this file.
                    const ExtractionResult result = extractor_(fd, path);
                    produced = std::make_shared<Produced>(
                        Produced{result_json(result), summarize(result)});
                }
                // Stat'ing by path after the work catches a file replaced or rewritten while it
                // was hashed or extracted.
                changed = stat_path(path) != outcome.stat;
            } catch (...) {
                // The claim must be finished on every path, or take_produced would wait forever
                // for this content.
                if (claimed) finish_claim(outcome.content_hash, nullptr);
                throw;
            }
            // An extraction of a file that changed meanwhile is not the
            // extraction of this content; another copy must be extracted.
            if (claimed)
                finish_claim(outcome.content_hash, changed ? nullptr : std::move(produced));
            if (changed) throw SourceError(FILE_CHANGED);
            outcome.kind = Outcome::Kind::hashed;
        } catch (const SourceError& e) {
            // SourceError texts are shown as they are; read errors get one general message.
            outcome = Outcome{Outcome::Kind::failed, e.what()};
        } catch (const std::system_error&) {
            outcome = Outcome{Outcome::Kind::failed, READ_FAILED};
        } catch (const std::invalid_argument&) {
            outcome = Outcome{Outcome::Kind::failed, READ_FAILED};
        } catch (...) {
            // Only fatal is read by the committing thread, which rethrows it before looking at the
            // kind.
            outcome = Outcome{};
            outcome.fatal = std::current_exception();
        }
        return outcome;
    }

    static std::string hash_stream(int fd, const std::string& path) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        common::Sha256 hasher;
        // One 1 MiB buffer, reused for every piece.
        std::string buffer(1 << 20, '\0');
        const int error = common::for_each_piece(fd, buffer, [&](std::string_view piece) {
            hasher.update(piece);
            return true;
        });
        if (error != 0) {
            throw std::filesystem::filesystem_error(
                "cannot read", path, std::error_code(error, std::generic_category()));
        }
        return hasher.hex_digest();
    }
};

// The slow path of a cache hit: the whole stored result is read just for its summary.
ExtractionSummary stored_summary(Connection& db, const std::string& hash) {
    Statement select = db.prepare("SELECT result FROM extracts WHERE digest = ?");
    select.bind(1, hash);
    if (!select.step()) throw CatalogDbError("catalog database: cached extraction vanished");
    return read_result(select.column_text(0), nullptr);
}

// Summaries of the previous scan's extracted entries by content hash, so that
// a rescan does not have to re-read every stored result. A duplicate's own
// status says nothing of its extraction and is left out.
std::unordered_map<std::string, ExtractionSummary> previous_summaries(Connection& db) {
    std::unordered_map<std::string, ExtractionSummary> out;
    // Entries without a digest never had an extraction.
    Statement select = db.prepare("SELECT digest, entry FROM documents WHERE digest <> ''");
    while (select.step()) {
        const ordered_json entry = common::parse_ordered_or_discarded(select.column_text(1));
        if (!entry.is_object()) continue;
        const std::string status = entry.value("status", "");
        // Entries whose JSON does not parse to an object, or without a status, are skipped as
        // well.
        if (status.empty() || has_status(status, FileStatus::duplicate)) continue;
        ExtractionSummary summary{status,
                                  strings_from(entry.value("warnings", ordered_json::array())),
                                  entry.value("block_count", std::int64_t{0})};
        out.emplace(std::string(select.column_text(0)), std::move(summary));
    }
    return out;
}

// One representative file's stored result with the fields its blocks carry.
struct StoredSource {
    std::string result;
    std::string id;
    std::string name;
    std::string path;
    std::string digest;
    std::string version;
};

// The non-blank blocks of one stored result, in order, with their identity.
std::vector<SourceBlock> source_blocks(const StoredSource& source) {
    std::vector<ExtractedBlock> extracted;
    const ExtractionSummary summary = read_result(source.result, &extracted);
    std::vector<SourceBlock> out;
    // Only read or partial results give blocks; any other status gives none.
    if (!has_status(summary.status, FileStatus::read) &&
        !has_status(summary.status, FileStatus::partial))
        return out;
    // Counting first makes the reservation exact.
    std::size_t kept = 0;
    for (const ExtractedBlock& block : extracted) kept += common::is_blank(block.text) ? 0 : 1;
    out.reserve(kept);
    // Ids hash the digest, the version when it is not EXTRACTION_VERSION, and the ordinal: digest
    // "d" at ordinal 3 gives text_hash("d:3"), or text_hash("d:extract-v:3") for version "v".
    std::string id_input = source.version == EXTRACTION_VERSION
                               ? source.digest + ":"
                               : source.digest + ":extract-" + source.version + ":";
    const std::size_t prefix_size = id_input.size();
    // The ordinal indexes all blocks, blank ones included, so skipping blanks does not shift the
    // ids that follow.
    for (std::size_t ordinal = 0; ordinal < extracted.size(); ++ordinal) {
        ExtractedBlock& block = extracted[ordinal];
        if (common::is_blank(block.text)) continue;
        SourceBlock& b = out.emplace_back();
        b.locator = std::move(block.locator);
        b.text = std::move(block.text);
        b.kind = std::move(block.kind);
        b.source_id = source.id;
        b.name = source.name;
        b.path = source.path;
        b.content_hash = source.digest;
        b.extraction_version = source.version;
        // Cutting back to the prefix reuses one string for every id.
        id_input.resize(prefix_size);
        id_input += std::to_string(ordinal);
        b.id = text_hash(id_input);
        b.ordinal = static_cast<std::int64_t>(ordinal);
    }
    return out;
}

// Turns `count` stored sources into blocks, in source order. `fetch(i)` is
// called on this thread, in order; parsing runs on every core. Fetching
// stays a bounded amount of stored text ahead of the merge, so memory holds
// the result plus a few sources in flight.
template <typename Fetch>
std::vector<SourceBlock> load_blocks(std::size_t count, std::size_t expected_blocks,
                                     Fetch&& fetch) {
    // A few sources' worth keeps both workers busy; more only holds parsed
    // blocks twice (in their slot and in the result) for longer.
    constexpr std::size_t AHEAD_BYTES = std::size_t{4} << 20;
    // One worker per core, no more than sources; with zero or one source, or one core, the serial
    // path below runs.
    const std::size_t workers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
    std::vector<SourceBlock> out;
    out.reserve(expected_blocks);  // stored counts include blank blocks: an upper bound
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<SourceBlock> blocks = source_blocks(fetch(i));
            out.insert(out.end(), std::make_move_iterator(blocks.begin()),
                       std::make_move_iterator(blocks.end()));
        }
        return out;
    }

    struct Slot {
        StoredSource source;
        std::vector<SourceBlock> blocks;
        std::exception_ptr failure;
        std::size_t bytes = 0;
        bool done = false;
    };
    std::vector<std::unique_ptr<Slot>> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t fetched = 0, next_parse = 0, ahead_bytes = 0;
    bool stop = false;

    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Workers take slots in fetch order; a slot belongs to its worker until done is set
            // under the lock.
            changed.wait(lock, [&] { return stop || next_parse < fetched; });
            if (stop) return;
            Slot& slot = *slots[next_parse++];
            lock.unlock();
            try {
                // A slot whose fetch failed is not parsed; its failure waits for the merge.
                if (!slot.failure) slot.blocks = source_blocks(slot.source);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            // Frees the stored text at once; its bytes still count in ahead_bytes until the slot
            // is merged.
            std::string().swap(slot.source.result);
            lock.lock();
            slot.done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    // Stops and joins the workers; run on both the normal and the exception path so no thread
    // outlives the locals it uses.
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        changed.notify_all();
        for (auto& thread : threads) thread.join();
    };

    try {
        for (std::size_t merged = 0; merged < count; ++merged) {
            std::unique_lock<std::mutex> lock(mutex);
            // Fetch ahead while the stored text in flight stays small.
            while (fetched < count && (fetched == merged || ahead_bytes < AHEAD_BYTES)) {
                // fetch runs with the lock released so workers keep parsing meanwhile.
                lock.unlock();
                auto slot = std::make_unique<Slot>();
                // A failing fetch surfaces when its turn to merge comes, so
                // failures are reported in source order, as a one-by-one read would.
                try {
                    slot->source = fetch(fetched);
                } catch (...) {
                    slot->failure = std::current_exception();
                }
                slot->bytes = slot->source.result.size();
                lock.lock();
                ahead_bytes += slot->bytes;
                slots[fetched++] = std::move(slot);
                changed.notify_all();
            }
            // Merging strictly in index order keeps blocks in source order whichever worker
            // finishes first.
            changed.wait(lock, [&] { return slots[merged]->done; });
            std::unique_ptr<Slot> slot = std::move(slots[merged]);
            ahead_bytes -= slot->bytes;
            lock.unlock();
            if (slot->failure) std::rethrow_exception(slot->failure);
            out.insert(out.end(), std::make_move_iterator(slot->blocks.begin()),
                       std::make_move_iterator(slot->blocks.end()));
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return out;
}

// The hash of every entry with members sorted, so it changes with any entry's fields but not with
// scanned_at.
std::string revision_of(const std::vector<InventoryEntry>& files) {
    ordered_json list = ordered_json::array();
    for (const auto& entry : files) list.push_back(to_json(entry));
    return text_hash(sorted_json(list));
}

}  // namespace

// ---------------------------------------------------------------- records

std::string text_hash(std::string_view text) { return common::sha256_hex(text); }

// Only .docx and .pptx have their own versions; a new version makes stored extractions of that
// suffix stale.
std::string extraction_version(std::string_view path) {
    const std::string suffix = path_suffix(path);
    if (suffix == ".docx") return DOCX_EXTRACTION_VERSION;
    if (suffix == ".pptx") return PPTX_EXTRACTION_VERSION;
    return EXTRACTION_VERSION;
}

// Optional fields are written only when set, and inventory_entry_from_json reads them back only
// when present.
ordered_json to_json(const InventoryEntry& entry) {
    ordered_json out;
    out["id"] = entry.id;
    out["path"] = entry.path;
    out["name"] = entry.name;
    out["status"] = entry.status;
    out["warnings"] = string_list(entry.warnings);
    out["block_count"] = entry.block_count;
    if (entry.size) out["size"] = *entry.size;
    if (entry.mtime_ns) out["mtime_ns"] = *entry.mtime_ns;
    if (entry.content_hash) out["content_hash"] = *entry.content_hash;
    if (entry.duplicate_of) out["duplicate_of"] = *entry.duplicate_of;
    return out;
}

ordered_json to_json(const SourceInventory& inventory) {
    ordered_json counts = ordered_json::object();
    for (const auto& [status, count] : inventory.counts) counts[status] = count;
    ordered_json files = ordered_json::array();
    for (const auto& entry : inventory.files) files.push_back(to_json(entry));
    ordered_json out;
    out["project_id"] = inventory.project_id;
    out["state"] = inventory.state;
    if (inventory.state == "unscanned") {
        // The unscanned default has always listed the revision first.
        out["revision"] = inventory.revision;
        out["roots"] = string_list(inventory.roots);
    } else {
        out["roots"] = string_list(inventory.roots);
        out["revision"] = inventory.revision;
    }
    // An absent time is written as null; source_inventory_from_json reads back only a string.
    out["scanned_at"] =
        inventory.scanned_at ? ordered_json(*inventory.scanned_at) : ordered_json(nullptr);
    out["counts"] = std::move(counts);
    out["files"] = std::move(files);
    out["warnings"] = string_list(inventory.warnings);
    if (inventory.cache_hits) out["cache_hits"] = *inventory.cache_hits;
    return out;
}

ordered_json to_json(const SourceBlock& block) {
    ordered_json out;
    out["locator"] = block.locator;
    out["text"] = block.text;
    out["kind"] = block.kind;
    out["source_id"] = block.source_id;
    out["name"] = block.name;
    out["path"] = block.path;
    out["content_hash"] = block.content_hash;
    out["extraction_version"] = block.extraction_version;
    out["id"] = block.id;
    out["ordinal"] = block.ordinal;
    return out;
}

InventoryEntry inventory_entry_from_json(const ordered_json& value) {
    InventoryEntry entry;
    entry.id = value.value("id", "");
    entry.path = value.value("path", "");
    entry.name = value.value("name", "");
    entry.status = value.value("status", "");
    entry.warnings = strings_from(value.value("warnings", ordered_json::array()));
    entry.block_count = value.value("block_count", std::int64_t{0});
    if (value.contains("size")) entry.size = value["size"].get<std::int64_t>();
    if (value.contains("mtime_ns")) entry.mtime_ns = value["mtime_ns"].get<std::int64_t>();
    if (value.contains("content_hash"))
        entry.content_hash = value["content_hash"].get<std::string>();
    if (value.contains("duplicate_of"))
        entry.duplicate_of = value["duplicate_of"].get<std::string>();
    return entry;
}

SourceInventory source_inventory_from_json(const ordered_json& value) {
    SourceInventory inventory;
    inventory.project_id = value.value("project_id", "");
    inventory.state = value.value("state", "");
    inventory.roots = strings_from(value.value("roots", ordered_json::array()));
    inventory.revision = value.value("revision", "");
    if (value.contains("scanned_at") && value["scanned_at"].is_string()) {
        inventory.scanned_at = value["scanned_at"].get<std::string>();
    }
    if (value.contains("counts") && value["counts"].is_object()) {
        // Counts keep the stored member order.
        for (const auto& [status, count] : value["counts"].items()) {
            inventory.counts.emplace_back(status, count.get<std::int64_t>());
        }
    }
    if (value.contains("files") && value["files"].is_array()) {
        for (const auto& entry : value["files"])
            inventory.files.push_back(inventory_entry_from_json(entry));
    }
    inventory.warnings = strings_from(value.value("warnings", ordered_json::array()));
    if (value.contains("cache_hits"))
        inventory.cache_hits = value["cache_hits"].get<std::int64_t>();
    return inventory;
}

std::vector<std::pair<std::string, std::int64_t>> status_counts(
    const std::vector<InventoryEntry>& files) {
    // First-seen order, then "total": statuses read, error, read give read 2, error 1, total 3.
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const InventoryEntry& entry : files) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& count) { return count.first == entry.status; });
        if (it == counts.end())
            counts.emplace_back(entry.status, 1);
        else
            ++it->second;
    }
    counts.emplace_back("total", static_cast<std::int64_t>(files.size()));
    return counts;
}

std::vector<std::string> normalized_roots(const json& roots) {
    // Every element is checked before any is used, so a bad list changes nothing.
    if (!roots.is_array()) throw SourceError(ROOTS_NOT_LIST);
    for (const auto& root : roots) {
        if (!root.is_string()) throw SourceError(ROOTS_NOT_LIST);
    }
    std::vector<std::string> out;
    for (const auto& root : roots) {
        std::string text = root.get<std::string>();
        // Blank entries are dropped rather than refused.
        if (common::trim(text).empty()) continue;
        // A NUL would end the path early at the system call, so it is refused as invalid_argument.
        if (text.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
        text = common::expand_home(text);
        std::filesystem::path path(text);
        if (path.is_relative()) path = std::filesystem::current_path() / path;
        // A root that cannot be resolved (a loop of links, say) stays as
        // given, made absolute; the walk then reports it as that root's error.
        std::error_code unresolved;
        std::string resolved = std::filesystem::weakly_canonical(path, unresolved).string();
        if (unresolved) resolved = path.lexically_normal().string();
        while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
        out.push_back(std::move(resolved));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---------------------------------------------------------------- SourceLibrary

SourceLibrary::SourceLibrary(const std::filesystem::path& data_dir, const std::string& project_id,
                             const std::string& catalog_namespace, CatalogOptions options)
    : project_id_(project_id), options_(std::move(options)) {
    // Checked before the path is derived, so a blank id never names a catalog.
    require_project_id(project_id);
    database_path_ = catalog_database(data_dir, catalog_namespace + ":" + project_id);
    // Creation and schema set-up run under the same lock as every other use of this database.
    std::lock_guard<std::recursive_mutex> hold(catalog_lock(database_path_));
    make_private_directories(database_path_.parent_path());
    Connection db(database_path_, common::CreateOwnerOnly{"catalog database"});
    // CREATE TABLE IF NOT EXISTS makes reopening an existing catalog harmless.
    db.exec(SCHEMA);
}

// Lets a caller hold the catalog across several calls; the lock is recursive, so those calls on
// the same thread still get it.
std::unique_lock<std::recursive_mutex> SourceLibrary::hold() const {
    return std::unique_lock<std::recursive_mutex>(catalog_lock(database_path_));
}

SourceInventory SourceLibrary::status() const {
    std::lock_guard<std::recursive_mutex> hold(catalog_lock(database_path_));
    Connection db(database_path_);
    // A read transaction gives one consistent snapshot; parsing happens after commit.
    Transaction tx(db, false);
    const auto stored = stored_inventory_text(db);
    tx.commit();
    // A never-scanned project reports an unscanned inventory instead of failing.
    if (!stored) return unscanned(project_id_);
    const ordered_json value = common::parse_ordered_or_discarded(*stored);
    if (!value.is_object()) throw CatalogDbError("catalog database: stored inventory is malformed");
    return source_inventory_from_json(value);
}

SourceInventory SourceLibrary::scan(const json& roots_value) {
    // Roots are checked before the lock and database are touched.
    const std::vector<std::string> roots = normalized_roots(roots_value);
    std::lock_guard<std::recursive_mutex> hold(catalog_lock(database_path_));
    Connection db(database_path_);
    // One write transaction covers the whole scan: a scan that throws rolls back and leaves the
    // previous inventory in place.
    Transaction tx(db, true);

    std::unordered_map<std::string, std::string> stored_versions;
    {
        Statement select = db.prepare("SELECT digest, version FROM extracts");
        while (select.step()) {
            stored_versions.emplace(std::string(select.column_text(0)),
                                    std::string(select.column_text(1)));
        }
    }
    // Lets a cache hit reuse the last scan's summary instead of reading the stored result.
    std::unordered_map<std::string, ExtractionSummary> summaries = previous_summaries(db);

    const std::vector<WalkItem> walked = walk_roots(roots);
    std::vector<const WalkItem*> candidates;
    for (const WalkItem& item : walked) {
        // Items the walk already gave a status are not examined; the rest keep walk order, which
        // is how next_candidate matches the pipeline's slots.
        if (item.status.empty()) candidates.push_back(&item);
    }
    const unsigned threads =
        options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
    // Workers start here; the pipeline is destroyed when scan returns or throws.
    ScanPipeline pipeline(candidates, options_.extractor, std::move(stored_versions), threads);

    Statement store =
        db.prepare("INSERT OR REPLACE INTO extracts (digest, version, result) VALUES (?, ?, ?)");
    std::vector<InventoryEntry> files;
    files.reserve(walked.size());
    // Only an entry whose content has blocks becomes a holder.
    std::unordered_map<std::string, std::string> first_holder;  // content hash -> entry id
    std::int64_t cache_hits = 0;
    std::size_t next_candidate = 0;

    for (const WalkItem& item : walked) {
        InventoryEntry entry;
        entry.id = text_hash(item.path);
        entry.path = item.path;
        entry.name = std::string(path_name(item.path));
        entry.status = item.status;
        if (!item.reason.empty()) entry.warnings.push_back(item.reason);
        files.push_back(std::move(entry));
        // Non-candidates keep the walk's status and reason.
        if (!item.status.empty()) continue;

        InventoryEntry& current = files.back();
        Outcome outcome = pipeline.take(next_candidate++);
        // A fatal outcome ends the scan and rolls back the transaction.
        if (outcome.fatal) std::rethrow_exception(outcome.fatal);
        switch (outcome.kind) {
            case Outcome::Kind::image:
                current.status = to_string(FileStatus::image);
                continue;
            case Outcome::Kind::unsupported:
                current.status = to_string(FileStatus::unsupported);
                current.warnings = {UNSUPPORTED_FORMAT};
                continue;
            case Outcome::Kind::too_large:
                current.status = to_string(FileStatus::error);
                current.warnings = {FILE_TOO_LARGE};
                continue;
            case Outcome::Kind::failed:
                current.status = to_string(FileStatus::error);
                current.warnings = {outcome.message};
                continue;
            case Outcome::Kind::hashed:
                break;
        }

        const std::string& hash = outcome.content_hash;
        try {
            const std::string version = extraction_version(item.path);
            ExtractionSummary summary;
            // A cache hit: the stored extraction was made with the current version, in an earlier
            // scan or for a copy committed earlier in this one.
            if (pipeline.stored_version(hash) == version) {
                ++cache_hits;
                const auto known = summaries.find(hash);
                summary = known != summaries.end() ? known->second : stored_summary(db, hash);
            } else {
                auto produced = pipeline.take_produced(hash);
                if (!produced) {
                    // The thread that took this content on failed for its own
                    // file; extract this copy here.
                    const common::UniqueFd file(
                        open_without_links(item.path, O_RDONLY | O_NONBLOCK));
                    if (!file.ok()) {
                        throw std::filesystem::filesystem_error(
                            "cannot open", item.path,
                            std::error_code(errno, std::generic_category()));
                    }
                    const ExtractionResult result = options_.extractor(file.get(), item.path);
                    if (stat_path(item.path) != outcome.stat) throw SourceError(FILE_CHANGED);
                    produced = std::make_shared<const Produced>(
                        Produced{result_json(result), summarize(result)});
                }
                store.bind(1, hash).bind(2, version).bind(3, produced->json);
                store.run();
                // Lets later copies of this content count as cache hits instead of extracting
                // again.
                pipeline.mark_stored(hash, version);
                summary = produced->summary;
                // Lets a later copy's cache hit find the summary without reading the database.
                summaries[hash] = summary;
            }
            current.status = summary.status;
            current.warnings = summary.warnings;
            current.block_count = summary.block_count;
            current.size = outcome.stat.size;
            current.mtime_ns = outcome.stat.mtime_ns;
            current.content_hash = hash;
            const auto holder = first_holder.find(hash);
            // Later copies become duplicates of the first holder; content without blocks never
            // gets a holder, so its copies keep their own status.
            if (holder != first_holder.end()) {
                current.status = to_string(FileStatus::duplicate);
                current.duplicate_of = holder->second;
            } else if (summary.block_count > 0) {
                first_holder.emplace(hash, current.id);
            }
        } catch (const std::exception& e) {
            // SourceErrors keep their message; read and database errors get the general one.
            const bool user_error = dynamic_cast<const SourceError*>(&e) != nullptr;
            const bool file_error = dynamic_cast<const std::system_error*>(&e) != nullptr ||
                                    dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
                                    dynamic_cast<const CatalogDbError*>(&e) != nullptr;
            // A database failure that ended the transaction cannot be
            // contained to one file: later writes would escape it.
            if ((!user_error && !file_error) || !db.in_transaction()) throw;
            // Clears the failed insert so the statement can be bound again for the next file.
            store.reset();
            current.status = to_string(FileStatus::error);
            current.warnings = {user_error ? e.what() : READ_FAILED};
            current.block_count = 0;
            current.size.reset();
            current.mtime_ns.reset();
            // An empty hash stores this entry with digest '', so its extraction is not kept on its
            // account.
            current.content_hash.reset();
            current.duplicate_of.reset();
        }
    }

    // documents is rebuilt from this scan's entries, in walk order.
    db.exec("DELETE FROM documents");
    {
        Statement insert = db.prepare("INSERT INTO documents (id, digest, entry) VALUES (?, ?, ?)");
        for (const InventoryEntry& entry : files) {
            const std::string entry_json = stored_json(to_json(entry));
            const std::string digest = entry.content_hash.value_or("");
            insert.bind(1, entry.id).bind(2, digest).bind(3, entry_json);
            insert.run();
        }
    }
    // Extractions no entry refers to are deleted; with secure_delete their text is overwritten.
    db.exec("DELETE FROM extracts WHERE digest NOT IN (SELECT digest FROM documents)");

    SourceInventory inventory;
    inventory.project_id = project_id_;
    inventory.state = "ready";
    inventory.roots = roots;
    inventory.scanned_at = common::utc_now_isoformat();
    // Counts and revision are taken from files before it is moved into the inventory.
    inventory.counts = status_counts(files);
    inventory.revision = revision_of(files);
    inventory.files = std::move(files);
    inventory.cache_hits = cache_hits;
    {
        // Saved in the same transaction as documents and extracts, so status() never sees a
        // half-written scan.
        const std::string value = stored_json(to_json(inventory));
        Statement put =
            db.prepare("INSERT OR REPLACE INTO state (key, value) VALUES ('inventory', ?)");
        put.bind(1, value);
        put.run();
    }
    tx.commit();
    return inventory;
}

std::vector<SourceBlock> SourceLibrary::blocks(const std::set<std::string>& excluded_ids,
                                               const std::set<std::string>& preferred_ids) const {
    std::lock_guard<std::recursive_mutex> hold(catalog_lock(database_path_));
    Connection db(database_path_);
    Transaction tx(db, false);

    struct Row {
        std::string id;
        std::string digest;
        std::string version;
        std::string path;
        std::string name;
        std::size_t stored_blocks;  // the entry's block count, blank blocks included
    };
    std::vector<Row> rows;
    {
        // Entries with no digest, or whose extraction is missing, drop out of the join; rows come
        // in id order.
        Statement select = db.prepare(
            "SELECT d.id, d.digest, e.version, d.entry FROM documents d JOIN extracts e ON "
            "e.digest = d.digest "
            "ORDER BY d.id");
        while (select.step()) {
            const ordered_json entry = common::parse_ordered_or_discarded(select.column_text(3));
            if (!entry.is_object())
                throw CatalogDbError("catalog database: stored entry is malformed");
            const auto count = entry.find("block_count");
            const std::size_t stored_blocks =
                count != entry.end() && count->is_number_unsigned() ? count->get<std::size_t>() : 0;
            rows.push_back(Row{std::string(select.column_text(0)),
                               std::string(select.column_text(1)),
                               std::string(select.column_text(2)), entry.value("path", ""),
                               entry.value("name", ""), stored_blocks});
        }
    }

    std::set<std::string> excluded_hashes;
    for (const Row& row : rows) {
        // Excluding an entry excludes its whole content, so a duplicate copy cannot bring it back.
        if (excluded_ids.count(row.id)) excluded_hashes.insert(row.digest);
    }
    // The representative of each content: preferred entries first, then
    // entries in a method folder, then case sources, then the smaller id.
    using Rank = std::tuple<bool, bool, bool, const std::string&>;
    auto rank = [&](const Row& row) {
        // false sorts first, so each true ranks a row later; ties fall to the smaller id. A
        // preferred copy beats one in a method folder.
        return Rank{!preferred_ids.count(row.id),
                    !planning::folder_source_method(row.path, false).has_value(),
                    !planning::is_case_source(row.path), row.id};
    };
    std::unordered_map<std::string, const Row*> representative;
    for (const Row& row : rows) {
        if (excluded_hashes.count(row.digest)) continue;
        auto [it, inserted] = representative.emplace(row.digest, &row);
        // A content's first row is its initial pick; a later row replaces it only when it ranks
        // strictly lower.
        if (!inserted && rank(row) < rank(*it->second)) it->second = &row;
    }

    std::vector<const Row*> chosen;
    std::size_t expected_blocks = 0;
    // Representatives are taken in id order, which is also the order of the returned blocks.
    for (const Row& row : rows) {
        const auto it = representative.find(row.digest);
        if (it == representative.end() || it->second != &row) continue;
        chosen.push_back(&row);
        // A hint only: a damaged count costs a reallocation, never a wrong result.
        expected_blocks += std::min<std::size_t>(row.stored_blocks, MAX_BLOCKS);
    }
    Statement select = db.prepare("SELECT result FROM extracts WHERE digest = ?");
    // fetch runs only on this thread, one source at a time, so the one prepared select is bound
    // and reset for each.
    std::vector<SourceBlock> out = load_blocks(chosen.size(), expected_blocks, [&](std::size_t i) {
        const Row& row = *chosen[i];
        // A representative made by another extraction version is refused until the project is
        // rescanned.
        if (row.version != extraction_version(row.path)) throw SourceError(VERSION_CHANGED);
        select.bind(1, row.digest);
        if (!select.step()) throw CatalogDbError("catalog database: extraction vanished");
        StoredSource source{std::string(select.column_text(0)),
                            row.id,
                            row.name,
                            row.path,
                            row.digest,
                            row.version};
        // The text is copied before the reset, since the statement moves on after it.
        select.reset();
        return source;
    });
    tx.commit();
    return out;
}

// Catalog folders are named by a hash that includes the namespace, so every catalog is opened and
// matched by the project id in its saved inventory.
int SourceLibrary::clear_project(const std::filesystem::path& data_dir,
                                 const std::string& project_id) {
    require_project_id(project_id);
    const std::filesystem::path library = data_dir / "source_library";
    std::vector<std::filesystem::path> databases;
    std::error_code ec;
    if (std::filesystem::is_directory(library, ec)) {
        for (const auto& dir : std::filesystem::directory_iterator(library)) {
            // Symlinked folders, and catalog files that are links or not regular, are skipped.
            if (dir.is_symlink() || !dir.is_directory()) continue;
            const std::filesystem::path database = dir.path() / "catalog.sqlite";
            const auto status = std::filesystem::symlink_status(database, ec);
            if (ec || !std::filesystem::is_regular_file(status)) continue;
            databases.push_back(database);
        }
    }
    // Sorting gives a fixed locking order across callers.
    std::sort(databases.begin(), databases.end());
    int cleared = 0;
    for (const auto& database : databases) {
        std::lock_guard<std::recursive_mutex> hold(catalog_lock(database));
        Connection db(database);
        Transaction tx(db, true);
        const auto stored = stored_inventory_text(db);
        // A catalog without a saved inventory cannot be matched and is left as it is; its
        // transaction rolls back on destruction.
        if (!stored) continue;
        const ordered_json inventory = common::parse_ordered_or_discarded(*stored);
        if (!inventory.is_object() || inventory.value("project_id", "") != project_id) continue;
        // All three tables are emptied but the file stays, so the project reads as unscanned
        // afterwards.
        db.exec("DELETE FROM extracts; DELETE FROM documents; DELETE FROM state;");
        tx.commit();
        ++cleared;
    }
    // The number of catalogs cleared, 0 when none matched.
    return cleared;
}

}  // namespace veltrani::sources
