/*
 * Walks the rows of one statement handed over by SqlDatabase::executeQuery. The constructor marks
 * the shared statement in use, next() steps it with the connection's busy waiting, and the getters
 * read the current row by name through a lower-cased map built on first use. close() resets the
 * statement, clears its in-use mark and unregisters from the connection; after that next() returns
 * false and lookups return -1.
 */
#include "phone/store/sql_result_set.h"

#include "common/log.h"
#include "phone/store/sql_database.h"
#include "phone/store/sql_statement.h"

#include <sqlite3.h>

#include <cctype>
#include <string>
#include <utility>

namespace {

constexpr const char* kTag = "SqlResultSet";

// Bytes are cast to unsigned char because tolower is undefined for negative values other than EOF;
// only letters the current C locale knows change case.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

SqlResultSet::SqlResultSet(std::shared_ptr<SqlStatement> statement, SqlDatabase* parentDB,
                           std::string query)
    : _parentDB(parentDB), _statement(std::move(statement)), _query(std::move(query)) {
    _statement->setInUse(true);
}

SqlResultSet::~SqlResultSet() {
    close();
}

void SqlResultSet::close() {
    if (_statement) {
        // The statement is rewound and its in-use mark cleared before release, so a cached
        // statement is idle and ready for the next run with the same text.
        _statement->reset();
        _statement->setInUse(false);
        _statement.reset();
    }
    // Clearing _parentDB makes a second close, and any later next(), do nothing.
    if (_parentDB != nullptr) {
        _parentDB->resultSetDidClose(this);
        _parentDB = nullptr;
    }
}

bool SqlResultSet::next() {
    if (!_statement || _statement->statement() == nullptr || _parentDB == nullptr) {
        return false;
    }
    sqlite3_stmt* statement = _statement->statement();
    sqlite3* db = _parentDB->sqliteHandle();
    int rc = SQLITE_OK;
    // One BusyWait per call, so each row gets the full retry count and time limit afresh.
    SqlDatabase::BusyWait wait;
    for (;;) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        if (rc == SQLITE_LOCKED) {
            const int resetRc = sqlite3_reset(statement);
            if (resetRc != SQLITE_LOCKED) {
                common::logLine(kTag, "Unexpected result from sqlite3_reset (%d) rs", resetRc);
            }
        }
        // On giving up rc is still BUSY or LOCKED and waitForRetry has logged it, so the checks
        // below stay silent and the set closes.
        if (!_parentDB->waitForRetry(wait, __func__, __LINE__)) {
            break;
        }
    }
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
        common::logLine(kTag, "Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    } else if (rc != SQLITE_DONE && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
        common::logLine(kTag, "Unknown error calling sqlite3_step (%d: %s) rs", rc,
                        sqlite3_errmsg(db));
    }
    close();
    return false;
}

int SqlResultSet::columnIndexForName(std::string_view columnName) {
    if (!_statement || _statement->statement() == nullptr) {
        return -1;
    }
    // Names are mapped on the first lookup only. With duplicate names emplace keeps the first, so
    // in "select a, a" the name a gives index 0.
    if (!_columnNameToIndexMap) {
        _columnNameToIndexMap.emplace();
        sqlite3_stmt* statement = _statement->statement();
        const int count = sqlite3_column_count(statement);
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            if (name != nullptr) {
                _columnNameToIndexMap->emplace(lowerCased(name), i);
            }
        }
    }
    const std::string key = lowerCased(columnName);
    const auto found = _columnNameToIndexMap->find(key);
    if (found == _columnNameToIndexMap->end()) {
        common::logLine(kTag, "Warning: I could not find the column named '%s'.", key.c_str());
        return -1;
    }
    return found->second;
}

std::optional<std::string> SqlResultSet::stringForColumn(std::string_view columnName) {
    const int index = columnIndexForName(columnName);
    if (index < 0) {
        return std::nullopt;
    }
    sqlite3_stmt* statement = _statement->statement();
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    const unsigned char* text = sqlite3_column_text(statement, index);
    if (text == nullptr) {
        return std::nullopt;
    }
    // The byte count taken after the text is the length of that text form, and using it keeps any
    // embedded NUL bytes.
    const int length = sqlite3_column_bytes(statement, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

int SqlResultSet::intForColumn(std::string_view columnName) {
    const int index = columnIndexForName(columnName);
    if (index < 0) {
        return 0;
    }
    // sqlite3_column_int gives 0 for NULL and converts text or real values by SQLite's rules.
    return sqlite3_column_int(_statement->statement(), index);
}
