// The rows of one query. Registered with its connection while open; closes itself when
// the rows run out, on a step error and when destroyed, so a caller that reads to the end
// never leaves a statement active on the connection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SqlDatabase;
class SqlStatement;

class SqlResultSet {
public:
    ~SqlResultSet();
    SqlResultSet(const SqlResultSet&) = delete;
    SqlResultSet& operator=(const SqlResultSet&) = delete;

    // True while a row is current; false at the end, on an error or once closed.
    bool next();
    void close();

    // Column names match in any letter case. An unknown name logs a warning; it gives
    // none here and 0 from intForColumn, as does a NULL column.
    std::optional<std::string> stringForColumn(std::string_view columnName);
    int intForColumn(std::string_view columnName);
    int columnIndexForName(std::string_view columnName);

    const std::string& query() const { return _query; }
    SqlDatabase* parentDB() const { return _parentDB; }

private:
    friend class SqlDatabase;
    SqlResultSet(std::shared_ptr<SqlStatement> statement, SqlDatabase* parentDB, std::string query);

    SqlDatabase* _parentDB;
    std::shared_ptr<SqlStatement> _statement;
    std::string _query;
    std::optional<std::map<std::string, int>> _columnNameToIndexMap;
};
