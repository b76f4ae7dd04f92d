// One connection to one SQLite file, as the store uses it: open, run statements with
// positional arguments, walk query rows, transactions, the last error. A connection is
// meant for one thread at a time; the only guard is the in-use flag, which refuses a
// statement started while another one on the same connection is still being run.
// Nothing throws: every failure is a false or empty result plus a log line.
#pragma once

#include "phone/store/sql_result_set.h"
#include "phone/store/sql_statement.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One bound argument. The alternative decides the SQLite type: monostate is NULL, a byte
// buffer is a blob (an empty buffer an empty blob, never NULL), a time point is a double
// of seconds since 1970, bool and the integers are 64-bit integers (an unsigned 64-bit
// value keeps its bits), double is a double, a string is UTF-8 text.
using SqlValue = std::variant<std::monostate, std::vector<std::uint8_t>,
                              std::chrono::system_clock::time_point, bool, std::int32_t,
                              std::int64_t, std::uint32_t, std::uint64_t, double, std::string>;

class SqlDatabase {
public:
    // A connection object for the path, not yet open. No path gives an in-memory
    // database, an empty path a temporary one. Stops the program when SQLite was built
    // without thread safety: that is a build fault, not a run-time condition.
    static std::unique_ptr<SqlDatabase> databaseWithPath(std::optional<std::string> path);

    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // Opens read-write, creating the file. A failed open keeps SQLite's handle so that
    // its error stays readable and later statements fail at prepare time; a later open
    // tries again instead of pretending to be open.
    bool open();
    // Finalises cached statements, closes open result sets, then the handle.
    bool close();

    void setShouldCacheStatements(bool value);
    bool shouldCacheStatements() const { return _shouldCacheStatements; }

    // Exactly one argument per parameter of the statement; more or fewer is refused.
    bool executeUpdate(const std::string& sql, const std::vector<SqlValue>& arguments = {});
    // nullptr on failure. The result set may outlive the connection object's close: it is
    // closed then and yields no more rows.
    std::unique_ptr<SqlResultSet> executeQuery(const std::string& sql,
                                               const std::vector<SqlValue>& arguments = {});

    bool beginTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return _inTransaction; }

    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    // An error code as opposed to OK, ROW or DONE.
    bool hadError() const;

    void setLogsErrors(bool value) { _logsErrors = value; }
    void setTraceExecution(bool value) { _traceExecution = value; }
    void setCrashOnErrors(bool value) { _crashOnErrors = value; }
    void setCheckedOut(bool value) { _checkedOut = value; }
    // Retries allowed while busy or locked, plus one; 0 retries for ever.
    void setBusyRetryTimeout(int value) { _busyRetryTimeout = value; }
    int busyRetryTimeout() const { return _busyRetryTimeout; }
    // How long one statement may wait for a busy or locked database before it gives up
    // with the busy log lines; zero waits without a time limit. It applies beside the
    // retry count: whichever runs out first ends the wait.
    void setBusyTimeLimit(std::chrono::milliseconds value) { _busyTimeLimit = value; }
    std::chrono::milliseconds busyTimeLimit() const { return _busyTimeLimit; }

    const std::optional<std::string>& databasePath() const { return _databasePath; }
    // How the connection names itself in log lines.
    std::string description() const;
    sqlite3* sqliteHandle() const { return _db; }
    const SqlStatement* cachedStatementForQuery(const std::string& sql) const;
    std::size_t openResultSetCount() const { return _openResultSets.size(); }

private:
    friend class SqlResultSet;

    explicit SqlDatabase(std::optional<std::string> path);

    // One statement's wait for a busy or locked database, from its first attempt on; its
    // prepare and its step share one, so that the limits hold for the whole statement.
    struct BusyWait {
        int retries = 0;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
        std::chrono::microseconds pause;
        BusyWait();
    };
    // Steps shared by updates and queries up to binding. On success exactly one of
    // `cached` (a statement from the cache) and `handle` (a fresh one) is set.
    // The checks every statement passes before it runs (open, not in use), and its trace.
    bool mayRun(const char* operation, const std::string& sql) const;
    bool prepareAndBind(const std::string& sql, const std::vector<SqlValue>& arguments,
                        bool forQuery, BusyWait& wait, std::shared_ptr<SqlStatement>& cached,
                        sqlite3_stmt*& handle);
    // Sleeps before the next attempt; false once the retry count or the time limit is
    // used up.
    bool keepWaiting(BusyWait& wait) const;
    // keepWaiting, with the busy lines logged when it gives up.
    bool waitForRetry(BusyWait& wait, const char* function, int line) const;
    // Whether a freshly prepared statement for the text goes into the cache.
    bool cachesAnew(const std::string& sql) const;
    void resultSetDidClose(SqlResultSet* resultSet);
    void clearCachedStatements();
    void closeOpenResultSets();

    sqlite3* _db = nullptr;
    bool _openFailed = false;
    std::optional<std::string> _databasePath;
    bool _logsErrors = false;
    bool _crashOnErrors = false;
    bool _traceExecution = false;
    bool _checkedOut = false;
    bool _shouldCacheStatements = false;
    bool _isExecutingStatement = false;
    bool _inTransaction = false;
    int _busyRetryTimeout = 0;
    std::chrono::milliseconds _busyTimeLimit{0};
    std::optional<std::map<std::string, std::shared_ptr<SqlStatement>>> _cachedStatements;
    std::set<SqlResultSet*> _openResultSets;
};
