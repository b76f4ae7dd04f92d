/*
 * Runs SQL on one SQLite connection. Each executeUpdate or executeQuery first passes mayRun and
 * raises the in-use flag for its own duration. prepareAndBind then either reuses an idle cached
 * statement or prepares a fresh one, and binds exactly one argument per parameter. Updates step to
 * the end here and hand their statement back to the cache or finalise it; queries wrap theirs in a
 * SqlResultSet that the connection tracks until it closes. Every prepare and step that meets a
 * busy or locked database sleeps through keepWaiting with one BusyWait, so the retry count and
 * time limit cover the whole statement.
 */
#include "phone/store/sql_database.h"

#include "common/log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

constexpr const char* kTag = "SqlDatabase";

// SQLite's own busy handler is not installed, so the retry loop is the only wait. Its
// first pauses are short, so that a lock another connection releases at once is noticed
// almost at once; each pause doubles up to a millisecond, so that a lock held for
// seconds (another process inside a transaction) costs about a thousand cheap attempts
// a second instead of a whole core.
constexpr std::chrono::microseconds kBusyRetrySleep{20};
// Starting at 20 µs, the pauses run 20, 40, 80, 160, 320, 640 and then 1000 µs for every later
// retry, so the first six pauses add up to 1.26 ms.
constexpr std::chrono::microseconds kBusyRetryLongestSleep{1000};

// Merges several lambdas into one callable so std::visit can pick a handler per alternative; the
// deduction guide lets it be built straight from the lambda list.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Renders a bound argument for trace lines only; it never reaches SQLite. Times print as seconds
// since the epoch with six decimals, and doubles with %.17g so the printed digits parse back to
// the same double. A bool prints as 1 or 0, so true and the integer 1 log alike.
std::string describeValue(const SqlValue& value) {
    return std::visit(Overloaded{
                          [](std::monostate) -> std::string { return "<null>"; },
                          [](const std::vector<std::uint8_t>& bytes) -> std::string {
                              return "<" + common::toHex(bytes.data(), bytes.size()) + ">";
                          },
                          [](std::chrono::system_clock::time_point date) -> std::string {
                              const double seconds =
                                  std::chrono::duration<double>(date.time_since_epoch()).count();
                              char text[64];
                              std::snprintf(text, sizeof text, "%.6f", seconds);
                              return text;
                          },
                          [](bool flag) -> std::string { return flag ? "1" : "0"; },
                          [](double number) -> std::string {
                              char text[64];
                              std::snprintf(text, sizeof text, "%.17g", number);
                              return text;
                          },
                          [](const std::string& text) { return text; },
                          [](auto integer) -> std::string { return std::to_string(integer); },
                      },
                      value);
}

// Binds one argument at the 1-based index. bool and double have exact non-template handlers, which
// overload resolution prefers, so only the four integer alternatives reach the generic lambda. For
// example a uint64_t of 18446744073709551615 is stored as -1 and reads back as -1.
int bindValue(sqlite3_stmt* statement, int index, const SqlValue& value) {
    return std::visit(
        Overloaded{
            [&](std::monostate) { return sqlite3_bind_null(statement, index); },
            [&](const std::vector<std::uint8_t>& bytes) {
                // SQLite binds a null data pointer as NULL; an empty buffer must stay an
                // empty blob, so it gets a valid pointer of its own.
                static const std::uint8_t kNoBytes = 0;
                const void* data = bytes.empty() ? &kNoBytes : bytes.data();
                // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the argument
                // vector need not outlive the call.
                return sqlite3_bind_blob64(statement, index, data, bytes.size(), SQLITE_TRANSIENT);
            },
            [&](std::chrono::system_clock::time_point date) {
                // Stored as fractional seconds, so a time point comes back only as precise as a
                // double of that size allows.
                return sqlite3_bind_double(
                    statement, index,
                    std::chrono::duration<double>(date.time_since_epoch()).count());
            },
            [&](bool flag) { return sqlite3_bind_int(statement, index, flag ? 1 : 0); },
            [&](double number) { return sqlite3_bind_double(statement, index, number); },
            [&](const std::string& text) {
                // Length -1 has SQLite read up to the first NUL byte, so only the text before an
                // embedded NUL is bound. TRANSIENT copies it, as with blobs.
                return sqlite3_bind_text(statement, index, text.c_str(), -1, SQLITE_TRANSIENT);
            },
            [&](auto integer) {
                // Unsigned 64-bit values keep their bits; SQLite has no unsigned type.
                return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(integer));
            },
        },
        value);
}

// Every prepare and step loop treats both codes as passing: BUSY when another connection holds a
// lock, LOCKED for a conflict on the same connection or shared cache.
bool isBusy(int rc) {
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Clears the in-use flag on every way out of a statement.
class ExecutingScope {
public:
    explicit ExecutingScope(bool& flag) : _flag(flag) { _flag = true; }
    ~ExecutingScope() { _flag = false; }
    ExecutingScope(const ExecutingScope&) = delete;
    ExecutingScope& operator=(const ExecutingScope&) = delete;

private:
    bool& _flag;
};

} // namespace

std::unique_ptr<SqlDatabase> SqlDatabase::databaseWithPath(std::optional<std::string> path) {
    // Result sets and statements may be finished on another thread than the one that
    // made them; a single-thread build would corrupt memory in silence.
    if (sqlite3_threadsafe() == 0) {
        common::logLine(kTag, "SQLite is built without thread safety");
        std::abort();
    }
    // The constructor is private, so this is the only way to get a connection; make_unique could
    // not reach it.
    return std::unique_ptr<SqlDatabase>(new SqlDatabase(std::move(path)));
}

SqlDatabase::SqlDatabase(std::optional<std::string> path) : _databasePath(std::move(path)) {}

SqlDatabase::~SqlDatabase() {
    close();
}

std::string SqlDatabase::description() const {
    return _databasePath ? *_databasePath : std::string(":memory:");
}

bool SqlDatabase::open() {
    // Already open and healthy: a second open does nothing and keeps the cached statements and
    // open result sets.
    if (_db != nullptr && !_openFailed) {
        return true;
    }
    // A handle left by a failed open is closed before the retry, so the fresh handle replaces it
    // instead of the old one staying allocated.
    if (_db != nullptr) {
        sqlite3_close(_db);
        _db = nullptr;
    }
    // With no path SQLite opens a private in-memory database that is gone once the handle closes.
    const std::string path = _databasePath ? *_databasePath : std::string(":memory:");
    const int rc =
        sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    _openFailed = rc != SQLITE_OK;
    if (_openFailed) {
        common::logLine(kTag, "error opening!: %d", rc);
        return false;
    }
    return true;
}

bool SqlDatabase::close() {
    // Cached statements and result sets are released first, because sqlite3_close answers BUSY
    // while any statement on the handle is still unfinalised.
    clearCachedStatements();
    closeOpenResultSets();
    if (_db == nullptr) {
        return true;
    }
    bool sweptLeakedStatements = false;
    BusyWait wait;
    for (;;) {
        const int rc = sqlite3_close(_db);
        if (!isBusy(rc)) {
            if (rc != SQLITE_OK) {
                common::logLine(kTag, "error closing!: %d", rc);
            }
            break;
        }
        if (!sweptLeakedStatements) {
            // Statements prepared on the handle behind our back keep it from closing.
            sweptLeakedStatements = true;
            // Passing nullptr gives the first statement still on the handle; finalising it removes
            // it, so the loop ends once none is left. The sweep runs only on the first busy
            // answer.
            while (sqlite3_stmt* leaked = sqlite3_next_stmt(_db, nullptr)) {
                common::logLine(kTag, "Closing leaked statement");
                sqlite3_finalize(leaked);
            }
        }
        // Giving up leaves _db set, so the connection still counts as open and a later close can
        // try again.
        if (!keepWaiting(wait)) {
            common::logLine(kTag, "%s:%d", __func__, __LINE__);
            common::logLine(kTag, "Database busy, unable to close");
            return false;
        }
    }
    // These resets let open() start over and keep inTransaction from reporting a transaction on a
    // handle that is gone.
    _db = nullptr;
    _openFailed = false;
    _inTransaction = false;
    return true;
}

void SqlDatabase::setShouldCacheStatements(bool value) {
    _shouldCacheStatements = value;
    // Turning caching on keeps an existing map. Turning it off drops the map without closing its
    // statements, unlike clearCachedStatements; a statement an open result set still holds stays
    // alive through that set's shared pointer.
    if (value && !_cachedStatements) {
        _cachedStatements.emplace();
    } else if (!value) {
        _cachedStatements.reset();
    }
}

// The pointer belongs to the cache; clearing the cache or switching caching off can end it, so
// callers must not keep it across those calls.
const SqlStatement* SqlDatabase::cachedStatementForQuery(const std::string& sql) const {
    if (!_cachedStatements) {
        return nullptr;
    }
    const auto found = _cachedStatements->find(sql);
    return found != _cachedStatements->end() ? found->second.get() : nullptr;
}

void SqlDatabase::clearCachedStatements() {
    if (!_cachedStatements) {
        return;
    }
    for (auto& entry : *_cachedStatements) {
        entry.second->close();
    }
    // Entries are removed as well as closed, so the next statement with the same text is prepared
    // anew.
    _cachedStatements->clear();
}

void SqlDatabase::closeOpenResultSets() {
    // close() takes each one out of the set, so walk a copy.
    const std::set<SqlResultSet*> open = _openResultSets;
    for (SqlResultSet* resultSet : open) {
        resultSet->close();
    }
}

bool SqlDatabase::cachesAnew(const std::string& sql) const {
    // A statement prepared beside a busy cached one is not cached: the cache keeps the
    // first, and the extra one is finalised when its run or its result set ends.
    return _shouldCacheStatements && _cachedStatements &&
           _cachedStatements->find(sql) == _cachedStatements->end();
}

void SqlDatabase::resultSetDidClose(SqlResultSet* resultSet) {
    _openResultSets.erase(resultSet);
}

SqlDatabase::BusyWait::BusyWait() : pause(kBusyRetrySleep) {}

// Example with a retry timeout of 3: the calls see retries 0, 1, 2 and 3 and go on, raising it to
// 4, and the fifth call gives up, so four retries are allowed. The sleep happens even on the call
// that gives up.
bool SqlDatabase::keepWaiting(BusyWait& wait) const {
    using std::chrono::steady_clock;
    std::chrono::microseconds pause = wait.pause;
    if (_busyTimeLimit.count() != 0) {
        // The last pause ends at the limit, not a whole pause past it.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            wait.since + _busyTimeLimit - steady_clock::now());
        // With a 5 ms limit, 4.9 ms already spent and a 1000 µs pause due, `left` is 100 µs, so
        // the sleep is cut to 100 µs; once past the limit it clamps to 0.
        pause = std::clamp(left, std::chrono::microseconds{0}, pause);
    }
    std::this_thread::sleep_for(pause);
    wait.pause = std::min(wait.pause * 2, kBusyRetryLongestSleep);
    if (_busyRetryTimeout != 0 && wait.retries > _busyRetryTimeout) {
        return false;
    }
    if (_busyTimeLimit.count() != 0 && steady_clock::now() - wait.since >= _busyTimeLimit) {
        return false;
    }
    ++wait.retries;
    return true;
}

bool SqlDatabase::waitForRetry(BusyWait& wait, const char* function, int line) const {
    if (keepWaiting(wait)) {
        return true;
    }
    common::logLine(kTag, "%s:%d Database busy (%s)", function, line, description().c_str());
    common::logLine(kTag, "Database busy");
    return false;
}

bool SqlDatabase::prepareAndBind(const std::string& sql, const std::vector<SqlValue>& arguments,
                                 bool forQuery, BusyWait& wait,
                                 std::shared_ptr<SqlStatement>& cached, sqlite3_stmt*& handle) {
    if (_shouldCacheStatements && _cachedStatements) {
        // A cached statement that an open result set is walking stays with it: resetting
        // it here would rewind that result set under its reader. The caller then
        // prepares a statement of its own for this run.
        const auto found = _cachedStatements->find(sql);
        if (found != _cachedStatements->end() && !found->second->inUse()) {
            cached = found->second;
            cached->reset();
        }
    }
    // Reached when no cached statement exists or the cached one is walked by an open result set;
    // the prepare itself can meet a lock, so it gets the same retry loop.
    if (!cached) {
        int rc = SQLITE_OK;
        for (;;) {
            rc = sqlite3_prepare_v2(_db, sql.c_str(), -1, &handle, nullptr);
            if (!isBusy(rc)) {
                break;
            }
            // A busy prepare may still leave a handle behind, so it is finalised before the retry;
            // sqlite3_finalize on nullptr does nothing.
            sqlite3_finalize(handle);
            handle = nullptr;
            if (!waitForRetry(wait, forQuery ? "executeQuery" : "executeUpdate", __LINE__)) {
                return false;
            }
        }
        if (rc != SQLITE_OK) {
            if (_logsErrors) {
                common::logLine(kTag, "DB Error: %d \"%s\"", lastErrorCode(),
                                lastErrorMessage().c_str());
                common::logLine(kTag, "DB Query: %s", sql.c_str());
                common::logLine(kTag, "DB Path: %s", description().c_str());
            }
            sqlite3_finalize(handle);
            handle = nullptr;
            return false;
        }
    }
    sqlite3_stmt* statement = cached ? cached->statement() : handle;
    // Only as many arguments as the statement has parameters are bound, so no index passes the
    // last parameter. For example three arguments for two `?` bind the first two, and the count
    // check below then refuses the run.
    const int parameterCount = sqlite3_bind_parameter_count(statement);
    const int bindCount = static_cast<int>(
        std::min<std::size_t>(arguments.size(), static_cast<std::size_t>(parameterCount)));
    for (int i = 0; i < bindCount; ++i) {
        if (_traceExecution) {
            common::logLine(kTag, "obj: %s", describeValue(arguments[i]).c_str());
        }
        bindValue(statement, i + 1, arguments[i]);
    }
    // A caller that passes too many arguments has the wrong statement or the wrong list
    // just as surely as one that passes too few, so both are refused.
    if (arguments.size() != static_cast<std::size_t>(parameterCount)) {
        if (forQuery) {
            common::logLine(
                kTag, "Error: the bind count is not correct for the # of variables (executeQuery)");
        } else {
            common::logLine(kTag,
                            "Error: the bind count (%d) is not correct for the # of variables in "
                            "the query (%d) (%s) (executeUpdate)",
                            static_cast<int>(arguments.size()), parameterCount, sql.c_str());
        }
        if (cached) {
            // The cache still owns it: finalising here would leave a dangling handle there.
            cached->reset();
            sqlite3_clear_bindings(statement);
            // Emptying `cached` leaves the caller with neither pointer set, so it has nothing to
            // finalise or reset.
            cached.reset();
        } else {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
        return false;
    }
    return true;
}

bool SqlDatabase::mayRun(const char* operation, const std::string& sql) const {
    if (_db == nullptr) {
        common::logLine(kTag, "The SqlDatabase %s is not open.", description().c_str());
        return false;
    }
    // The flag is up only while executeUpdate or executeQuery itself runs. An open result set
    // therefore does not block new statements; it only keeps its cached statement away from them.
    if (_isExecutingStatement) {
        common::logLine(kTag, "The SqlDatabase %s is currently in use.", description().c_str());
        return false;
    }
    if (_traceExecution) {
        common::logLine(kTag, "%s %s: %s", description().c_str(), operation, sql.c_str());
    }
    return true;
}

bool SqlDatabase::executeUpdate(const std::string& sql, const std::vector<SqlValue>& arguments) {
    if (!mayRun("executeUpdate", sql)) {
        return false;
    }
    // The scope lowers the flag on every return path, including the early returns below.
    ExecutingScope executing(_isExecutingStatement);
    BusyWait wait;
    std::shared_ptr<SqlStatement> cached;
    sqlite3_stmt* handle = nullptr;
    if (!prepareAndBind(sql, arguments, false, wait, cached, handle)) {
        return false;
    }
    sqlite3_stmt* statement = cached ? cached->statement() : handle;

    int rc = SQLITE_OK;
    bool gaveUp = false;
    for (;;) {
        rc = sqlite3_step(statement);
        if (!isBusy(rc)) {
            break;
        }
        // A step that failed with LOCKED is rewound before it is tried again; reset hands back the
        // code of that failed step, so any other code is logged as unexpected.
        if (rc == SQLITE_LOCKED) {
            const int resetRc = sqlite3_reset(statement);
            if (resetRc != SQLITE_LOCKED) {
                common::logLine(kTag, "Unexpected result from sqlite3_reset (%d) eu", resetRc);
            }
        }
        if (!waitForRetry(wait, __func__, __LINE__)) {
            gaveUp = true;
            break;
        }
    }
    // Giving up has already logged the busy lines, so only other failures are reported here. A
    // statement that yields rows ends with ROW and is logged as an unknown error.
    if (!gaveUp && rc != SQLITE_DONE) {
        if (rc == SQLITE_ERROR) {
            common::logLine(kTag, "Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc,
                            lastErrorMessage().c_str());
        } else if (rc == SQLITE_MISUSE) {
            common::logLine(kTag, "Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc,
                            lastErrorMessage().c_str());
        } else {
            common::logLine(kTag, "Unknown error calling sqlite3_step (%d: %s) eu", rc,
                            lastErrorMessage().c_str());
        }
        common::logLine(kTag, "DB Query: %s", sql.c_str());
    }

    // A fresh statement enters the cache only after its run. Nulling `handle` keeps the finalise
    // below from freeing what the cache now owns.
    if (!cached && cachesAnew(sql)) {
        cached = std::make_shared<SqlStatement>(handle, sql);
        (*_cachedStatements)[sql] = cached;
        handle = nullptr;
    }
    int closeRc = SQLITE_OK;
    // A cached statement is reset rather than finalised, so the next run with the same text skips
    // the prepare; a statement kept out of the cache is finalised here.
    if (cached) {
        cached->incrementUseCount();
        closeRc = cached->reset();
    } else {
        closeRc = sqlite3_finalize(handle);
    }
    if (closeRc != SQLITE_OK) {
        common::logLine(kTag, "Unknown error finalizing or resetting statement (%d: %s)", closeRc,
                        lastErrorMessage().c_str());
        common::logLine(kTag, "DB Query: %s", sql.c_str());
    }
    // An update that gave up while busy ends with BUSY or LOCKED and returns false; its statement
    // was still reset or finalised above.
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

std::unique_ptr<SqlResultSet> SqlDatabase::executeQuery(const std::string& sql,
                                                        const std::vector<SqlValue>& arguments) {
    if (!mayRun("executeQuery", sql)) {
        return nullptr;
    }
    ExecutingScope executing(_isExecutingStatement);
    BusyWait wait;
    std::shared_ptr<SqlStatement> statement;
    sqlite3_stmt* handle = nullptr;
    if (!prepareAndBind(sql, arguments, true, wait, statement, handle)) {
        return nullptr;
    }
    // The query is not stepped here; the first next() runs it. An uncached statement is referenced
    // only by the result set, so it lasts as long as that set keeps it.
    if (!statement) {
        statement = std::make_shared<SqlStatement>(handle, sql);
        if (cachesAnew(sql)) {
            (*_cachedStatements)[sql] = statement;
        }
    }
    statement->incrementUseCount();
    // The constructor marks the statement in use, so later runs with the same text leave it to
    // this set until the set closes.
    std::unique_ptr<SqlResultSet> resultSet(new SqlResultSet(statement, this, sql));
    // The raw pointer leaves the set when the result set closes; close() on the connection closes
    // any set still listed.
    _openResultSets.insert(resultSet.get());
    return resultSet;
}

bool SqlDatabase::beginTransaction() {
    // An exclusive transaction takes the write lock at once, so a busy database is met here, under
    // the same retry limits, rather than at the first write. Each of these three changes the flag
    // only when its statement succeeds.
    const bool ok = executeUpdate("begin exclusive transaction");
    if (ok) {
        _inTransaction = true;
    }
    return ok;
}

bool SqlDatabase::commit() {
    const bool ok = executeUpdate("commit transaction");
    if (ok) {
        _inTransaction = false;
    }
    return ok;
}

bool SqlDatabase::rollback() {
    const bool ok = executeUpdate("rollback transaction");
    if (ok) {
        _inTransaction = false;
    }
    return ok;
}

int SqlDatabase::lastErrorCode() const {
    return sqlite3_errcode(_db);
}

std::string SqlDatabase::lastErrorMessage() const {
    return sqlite3_errmsg(_db);
}

bool SqlDatabase::hadError() const {
    const int code = lastErrorCode();
    // SQLite's primary error codes lie between OK (0) and ROW (100), so OK, ROW and DONE (101) all
    // count as no error.
    return code > SQLITE_OK && code < SQLITE_ROW;
}
