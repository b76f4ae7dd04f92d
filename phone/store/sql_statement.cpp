/*
 * Owns one prepared SQLite handle; close finalises it once and clears the pointer, so the
 * destructor, reset and any later close just return SQLITE_OK.
 */
#include "phone/store/sql_statement.h"

#include <sqlite3.h>

#include <utility>

SqlStatement::SqlStatement(sqlite3_stmt* statement, std::string query)
    : _statement(statement), _query(std::move(query)) {}

SqlStatement::~SqlStatement() {
    close();
}

int SqlStatement::reset() {
    return _statement != nullptr ? sqlite3_reset(_statement) : SQLITE_OK;
}

int SqlStatement::close() {
    if (_statement == nullptr) {
        return SQLITE_OK;
    }
    const int rc = sqlite3_finalize(_statement);
    _statement = nullptr;
    return rc;
}
