// One prepared statement. The connection keeps these in its cache when caching is on and
// hands one to every result set; whoever drops the last reference finalises the handle.
// A statement has one cursor, so while a result set walks it, it is marked in use and the
// cache does not hand it out again.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3_stmt;

class SqlStatement {
public:
    // Takes ownership of the handle.
    SqlStatement(sqlite3_stmt* statement, std::string query);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    sqlite3_stmt* statement() const { return _statement; }
    const std::string& query() const { return _query; }
    std::int64_t useCount() const { return _useCount; }
    void incrementUseCount() { ++_useCount; }
    bool inUse() const { return _inUse; }
    void setInUse(bool value) { _inUse = value; }

    // Both return SQLite's result code; SQLITE_OK once the handle is gone.
    int reset();
    int close();

private:
    sqlite3_stmt* _statement;
    std::string _query;
    std::int64_t _useCount = 0;
    bool _inUse = false;
};
