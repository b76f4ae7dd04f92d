/*
 * Tests SqlDatabase, a wrapper around a sqlite3 connection, against real database files in a fresh
 * temporary directory for each test. SetUp creates that directory and routes common's log sink
 * into log_, so tests can assert on exact log lines. TearDown removes the sink before it deletes
 * the directory. The tests cover open and close, binding arguments by type and by count, the
 * statement cache, error reporting, how long result sets live, and transactions with busy retries.
 * Contention comes from a second connection on the same file or from a SQL function that calls
 * back into the connection.
 */
#include "phone/store/sql_database.h"

#include "common/log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SqlDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the writable pattern buffer is passed to it and
        // then kept as dir_, giving each test its own fresh directory.
        std::string pattern = (fs::temp_directory_path() / "sql_database_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The sink takes logMutex_ because one test commits on a second thread, which may log
        // while the main thread reads log_.
        common::setLogSink([this](const std::string&, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(text);
        });
    }

    void TearDown() override {
        // The sink is cleared before the directory goes and before the fixture dies, since the
        // lambda captures this.
        common::setLogSink(nullptr);
        fs::remove_all(dir_);
    }

    std::string path(const char* name = "test.db") const { return (dir_ / name).string(); }

    std::unique_ptr<SqlDatabase> openDatabase(const char* name = "test.db") {
        auto db = SqlDatabase::databaseWithPath(path(name));
        EXPECT_TRUE(db->open());
        return db;
    }

    // Returns a copy taken under the lock, so callers can scan it while another thread may still
    // be logging.
    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    bool logged(const std::string& line) {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::size_t countLogged(const std::string& line) {
        const auto lines = logLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Used for log lines whose start varies from run to run, such as those that begin with a
    // method name.
    bool loggedEndingWith(const std::string& suffix) {
        for (const auto& line : logLines()) {
            if (line.size() >= suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }

    // Walks every statement prepared on the handle, whether cached, leaked or held by a result
    // set, using sqlite3_next_stmt; tests use it to see what close, the cache and dropped result
    // sets leave behind.
    static std::size_t preparedStatementCount(sqlite3* db) {
        std::size_t count = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
            ++count;
        }
        return count;
    }

    fs::path dir_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// --- open and close ---

TEST_F(SqlDatabaseTest, OpenTwiceKeepsTheFirstHandle) {
    auto db = openDatabase();
    sqlite3* first = db->sqliteHandle();
    // A second open on a connection that is already open returns true and keeps the same handle.
    EXPECT_TRUE(db->open());
    EXPECT_EQ(db->sqliteHandle(), first);
    EXPECT_TRUE(fs::exists(path()));
}

TEST_F(SqlDatabaseTest, NoPathIsAnInMemoryDatabase) {
    // std::nullopt as the path opens an in-memory database; the still empty dir_ shows that no
    // file was written.
    auto db = SqlDatabase::databaseWithPath(std::nullopt);
    ASSERT_TRUE(db->open());
    EXPECT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SqlDatabaseTest, FailedOpenKeepsTheHandleAndStatementsFailAtPrepare) {
    auto db = SqlDatabase::databaseWithPath((dir_ / "missing" / "x.db").string());
    EXPECT_FALSE(db->open());
    // 14 is SQLITE_CANTOPEN, the code checked below; it comes up because the parent directory
    // "missing" does not exist.
    EXPECT_TRUE(logged("error opening!: 14"));
    EXPECT_NE(db->sqliteHandle(), nullptr);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_CANTOPEN);

    // The handle is kept, so the statement is not refused as unopened. It fails at prepare
    // instead, which is why no "is not open." line appears.
    EXPECT_FALSE(db->executeUpdate("create table t (a)"));
    EXPECT_FALSE(loggedEndingWith("is not open."));
    // A kept handle must not make a second open claim success.
    EXPECT_FALSE(db->open());
    EXPECT_EQ(countLogged("error opening!: 14"), 2u);
}

TEST_F(SqlDatabaseTest, StatementsOnAnUnopenedConnectionAreRefused) {
    auto db = SqlDatabase::databaseWithPath(path());
    EXPECT_FALSE(db->executeUpdate("create table t (a)"));
    EXPECT_EQ(db->executeQuery("select 1"), nullptr);
    // The update and the query each log the same not-open line, so it appears twice.
    EXPECT_EQ(countLogged("The SqlDatabase " + path() + " is not open."), 2u);
}

TEST_F(SqlDatabaseTest, CloseFinalisesLeakedStatementsAndOpenResultSets) {
    auto db = openDatabase();
    // With caching on, the create and insert statements stay prepared. rows holds the select, and
    // leaked is prepared directly through sqlite3, so the wrapper has never seen it.
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    auto rows = db->executeQuery("select a from t");
    ASSERT_NE(rows, nullptr);
    sqlite3_stmt* leaked = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select 2", -1, &leaked, nullptr), SQLITE_OK);

    EXPECT_TRUE(db->close());
    EXPECT_EQ(db->sqliteHandle(), nullptr);
    // Exactly one "Closing leaked statement" line appears, matching the single statement prepared
    // behind the wrapper.
    EXPECT_EQ(countLogged("Closing leaked statement"), 1u);
    EXPECT_EQ(db->openResultSetCount(), 0u);
    // The open result set is detached from its closed connection and its next() returns false.
    EXPECT_EQ(rows->parentDB(), nullptr);
    EXPECT_FALSE(rows->next());
}

// --- arguments ---

TEST_F(SqlDatabaseTest, ThreeParametersTakeThreeArgumentsAndNullStaysNull) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a, b, c)"));
    // std::monostate binds SQL NULL. It reads back as nullopt from stringForColumn, while typeof
    // reports "null".
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?, ?)", {7, "x", std::monostate{}}));

    auto rows = db->executeQuery("select a, b, c, typeof(c) as tc from t");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("a"), 7);
    EXPECT_EQ(rows->stringForColumn("b"), "x");
    EXPECT_EQ(rows->stringForColumn("c"), std::nullopt);
    EXPECT_EQ(rows->stringForColumn("tc"), "null");
    EXPECT_FALSE(rows->next());
}

TEST_F(SqlDatabaseTest, WrongArgumentCountIsRefused) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a, b, c)"));
    const std::string insert = "insert into t values (?, ?, ?)";
    struct Case {
        std::vector<SqlValue> arguments;
        int count;
    };
    // Two, four and zero arguments for three placeholders are each refused, and the log line names
    // the count that was given.
    for (const Case& c : {Case{{1, 2}, 2}, Case{{1, 2, 3, 4}, 4}, Case{{}, 0}}) {
        EXPECT_FALSE(db->executeUpdate(insert, c.arguments));
        EXPECT_TRUE(logged("Error: the bind count (" + std::to_string(c.count) +
                           ") is not correct for the # of variables in the query (3) (" + insert +
                           ") (executeUpdate)"));
    }
    // executeQuery's refusal logs a shorter line that carries no counts.
    EXPECT_EQ(db->executeQuery("select * from t where a = ? and b = ?", {1}), nullptr);
    EXPECT_TRUE(
        logged("Error: the bind count is not correct for the # of variables (executeQuery)"));

    // No refused insert wrote a row.
    auto rows = db->executeQuery("select count(*) as n from t");
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("n"), 0);
}

TEST_F(SqlDatabaseTest, CachedStatementSurvivesAWrongArgumentCount) {
    auto db = openDatabase();
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    const std::string insert = "insert into t values (?)";
    // After the first insert the statement is in the cache. The refused bind in between must not
    // drop or finalise it, so the next correct call still succeeds.
    ASSERT_TRUE(db->executeUpdate(insert, {1}));
    EXPECT_FALSE(db->executeUpdate(insert, {}));
    EXPECT_TRUE(db->executeUpdate(insert, {2}));
    ASSERT_NE(db->cachedStatementForQuery(insert), nullptr);
    EXPECT_NE(db->cachedStatementForQuery(insert)->statement(), nullptr);
}

TEST_F(SqlDatabaseTest, ValuesAreBoundByTheirType) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (v)"));
    struct Case {
        SqlValue value;
        const char* type;
        const char* quoted;
    };
    // Worked cases: uint64 max is stored as -1 because SQLite integers are signed 64-bit. A
    // time_point binds as seconds since the epoch in a real, so 1500 ms gives 1.5. An empty vector
    // still binds as a zero-length blob, not NULL.
    const std::vector<Case> cases = {
        {std::monostate{}, "null", nullptr},
        {std::vector<std::uint8_t>{}, "blob", "X''"},
        {std::vector<std::uint8_t>{0x01, 0xAB}, "blob", "X'01AB'"},
        {std::chrono::system_clock::time_point{1500ms}, "real", "1.5"},
        {true, "integer", "1"},
        {false, "integer", "0"},
        {std::int32_t{-5}, "integer", "-5"},
        {std::int64_t{1} << 40, "integer", "1099511627776"},
        {std::uint32_t{4000000000u}, "integer", "4000000000"},
        {std::uint64_t{0xFFFFFFFFFFFFFFFFu}, "integer", "-1"},
        {2.25, "real", "2.25"},
        {std::string("通道1"), "text", "'通道1'"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(db->executeUpdate("delete from t"));
        ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {cases[i].value}));
        auto rows = db->executeQuery("select typeof(v) as type, quote(v) as quoted from t");
        ASSERT_TRUE(rows->next());
        EXPECT_EQ(rows->stringForColumn("type"), std::optional<std::string>(cases[i].type));
        // NULL has no quoted form worth comparing, so only its type is checked.
        if (cases[i].quoted != nullptr) {
            EXPECT_EQ(rows->stringForColumn("quoted"), std::optional<std::string>(cases[i].quoted));
        }
    }
}

TEST_F(SqlDatabaseTest, TraceLogsStatementAndBoundValues) {
    auto db = openDatabase();
    // With trace on, each statement is logged with the path and method name, and each bound value
    // is logged on its own "obj:" line, NULL as <null>.
    db->setTraceExecution(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", {3, std::monostate{}}));
    EXPECT_TRUE(logged(path() + " executeUpdate: insert into t values (?, ?)"));
    EXPECT_TRUE(logged("obj: 3"));
    EXPECT_TRUE(logged("obj: <null>"));
    ASSERT_NE(db->executeQuery("select a from t"), nullptr);
    EXPECT_TRUE(logged(path() + " executeQuery: select a from t"));
}

// --- statement cache ---

TEST_F(SqlDatabaseTest, CachedStatementIsPreparedOnceAndCountsItsUses) {
    auto db = openDatabase();
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    const std::string insert = "insert into t values (?)";
    // The first run puts the insert in the cache. The second reuses the same SqlStatement and
    // sqlite3_stmt, and useCount counts both runs.
    ASSERT_TRUE(db->executeUpdate(insert, {1}));
    const SqlStatement* statement = db->cachedStatementForQuery(insert);
    ASSERT_NE(statement, nullptr);
    sqlite3_stmt* handle = statement->statement();
    ASSERT_TRUE(db->executeUpdate(insert, {2}));

    EXPECT_EQ(db->cachedStatementForQuery(insert), statement);
    EXPECT_EQ(statement->statement(), handle);
    EXPECT_EQ(statement->useCount(), 2);
    // Only the two cached statements (create, insert) exist on the handle.
    EXPECT_EQ(preparedStatementCount(db->sqliteHandle()), 2u);

    const std::string select = "select a from t order by a";
    for (int run = 0; run < 2; ++run) {
        // The select is cached on its first run and reused on the second, so its useCount also
        // reaches 2.
        auto rows = db->executeQuery(select);
        ASSERT_TRUE(rows->next());
        EXPECT_EQ(rows->intForColumn("a"), 1);
    }
    EXPECT_EQ(db->cachedStatementForQuery(select)->useCount(), 2);

    // Turning caching off finalises every cached statement and leaves none on the handle.
    db->setShouldCacheStatements(false);
    EXPECT_EQ(db->cachedStatementForQuery(insert), nullptr);
    EXPECT_EQ(preparedStatementCount(db->sqliteHandle()), 0u);
}

TEST_F(SqlDatabaseTest, InterleavedResultSetsOfOneCachedQueryEachSeeAllTheirRows) {
    auto db = openDatabase();
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2), (3)"));
    const std::string select = "select a from t order by a";
    ASSERT_NE(db->executeQuery(select), nullptr); // now in the cache and free
    const SqlStatement* cached = db->cachedStatementForQuery(select);
    ASSERT_NE(cached, nullptr);

    // Both sets are opened before either is read, so the one cached statement for this text cannot
    // serve both without one disturbing the other; each set must still see 1, 2, 3 in order.
    auto first = db->executeQuery(select);
    auto second = db->executeQuery(select);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<int> firstRows, secondRows;
    bool firstOpen = true, secondOpen = true;
    // Bounded: a shared statement may also rewind one of them for ever.
    for (int step = 0; step < 20 && (firstOpen || secondOpen); ++step) {
        // next() is called only while a set is still open, and the assignment records the step at
        // which it ends.
        if (firstOpen && (firstOpen = first->next())) {
            firstRows.push_back(first->intForColumn("a"));
        }
        if (secondOpen && (secondOpen = second->next())) {
            secondRows.push_back(second->intForColumn("a"));
        }
    }
    EXPECT_EQ(firstRows, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(secondRows, (std::vector<int>{1, 2, 3}));

    // The cache still holds its one statement for the text, and nothing is left over.
    EXPECT_EQ(db->cachedStatementForQuery(select), cached);
    // Both sets were read to their end, which closes them, so none is counted as open.
    EXPECT_EQ(db->openResultSetCount(), 0u);
    first.reset();
    second.reset();
    // Once both sets are dropped, exactly the three cached statements remain on the handle.
    EXPECT_EQ(preparedStatementCount(db->sqliteHandle()), 3u) << "create, insert, select";
    auto again = db->executeQuery(select);
    ASSERT_TRUE(again->next());
    EXPECT_EQ(again->intForColumn("a"), 1);
    // A later run of the same text still starts from the first row and uses the same cached
    // statement.
    EXPECT_EQ(db->cachedStatementForQuery(select), cached);
}

// --- errors ---

TEST_F(SqlDatabaseTest, HadErrorOnlyAfterAnError) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_FALSE(db->hadError()); // DONE

    auto rows = db->executeQuery("select 1 as one");
    ASSERT_TRUE(rows->next());
    EXPECT_FALSE(db->hadError()); // ROW
    rows.reset();

    // A prepare failure makes executeQuery return nullptr and sets hadError, the last error code
    // and the last error message.
    EXPECT_EQ(db->executeQuery("selec 1"), nullptr);
    EXPECT_TRUE(db->hadError());
    EXPECT_EQ(db->lastErrorCode(), SQLITE_ERROR);
    EXPECT_NE(db->lastErrorMessage().find("syntax error"), std::string::npos);
    // Prepare errors are silent unless asked for.
    EXPECT_TRUE(logLines().empty());

    db->setLogsErrors(true);
    EXPECT_FALSE(db->executeUpdate("selec 1"));
    // With setLogsErrors on, the same failure logs three lines: the code with its message, the
    // query and the path.
    EXPECT_TRUE(logged("DB Error: 1 \"" + db->lastErrorMessage() + "\""));
    EXPECT_TRUE(logged("DB Query: selec 1"));
    EXPECT_TRUE(logged("DB Path: " + path()));
}

TEST_F(SqlDatabaseTest, UpdateThatReturnsARowFails) {
    auto db = openDatabase();
    // executeUpdate expects the step to finish; a statement that yields a row (code 100) counts as
    // a failure and is logged along with the query.
    EXPECT_FALSE(db->executeUpdate("select 1"));
    EXPECT_TRUE(logged("Unknown error calling sqlite3_step (100: another row available) eu"));
    EXPECT_TRUE(logged("DB Query: select 1"));
}

TEST_F(SqlDatabaseTest, StepErrorsAreLoggedAndTheConnectionStaysUsable) {
    auto db = openDatabase();
    // commit with no transaction running fails at step, and the error is logged with its SQLite
    // code name.
    EXPECT_FALSE(db->commit());
    EXPECT_TRUE(logged("Error calling sqlite3_step (1: cannot commit - no transaction is active) "
                       "SQLITE_ERROR"));
    EXPECT_TRUE(logged("DB Query: commit transaction"));
    EXPECT_TRUE(db->executeUpdate("create table t (a)"));
}

TEST_F(SqlDatabaseTest, StatementStartedWhileAnotherRunsIsRefused) {
    auto db = openDatabase();
    // A SQL function that calls back into the connection while its statement steps.
    auto reenter = [](sqlite3_context* context, int, sqlite3_value**) {
        auto* self = static_cast<SqlDatabase*>(sqlite3_user_data(context));
        sqlite3_result_int(context, self->executeUpdate("create table u (a)") ? 1 : 0);
    };
    ASSERT_EQ(sqlite3_create_function(db->sqliteHandle(), "reenter", 0, SQLITE_UTF8, db.get(),
                                      reenter, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    // The outer insert succeeds while the nested update is refused with an "in use" log, so
    // reenter() returns 0, which the select below confirms.
    EXPECT_TRUE(db->executeUpdate("insert into t values (reenter())"));
    EXPECT_TRUE(logged("The SqlDatabase " + path() + " is currently in use."));

    auto rows = db->executeQuery("select a from t");
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("a"), 0);
    // The flag is cleared again afterwards.
    EXPECT_TRUE(db->executeUpdate("create table u (a)"));
}

// --- result sets ---

TEST_F(SqlDatabaseTest, ColumnsAreFoundInAnyLetterCase) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate(
        "create table systemInfo (host text primary key, port text, deviceID int)"));
    ASSERT_TRUE(db->executeUpdate("insert into systemInfo values (?, ?, ?)",
                                  {"10.0.0.2", std::monostate{}, 42}));
    auto rows = db->executeQuery("select * from systemInfo");
    ASSERT_TRUE(rows->next());
    // Column lookup ignores letter case: HOST, host and deviceid all match.
    EXPECT_EQ(rows->stringForColumn("HOST"), "10.0.0.2");
    EXPECT_EQ(rows->stringForColumn("host"), "10.0.0.2");
    EXPECT_EQ(rows->intForColumn("deviceid"), 42);
    EXPECT_EQ(rows->stringForColumn("port"), std::nullopt);
    // A NULL reads as nullopt through stringForColumn and as 0 through intForColumn, and logs no
    // warning.
    EXPECT_EQ(rows->intForColumn("port"), 0);
    EXPECT_TRUE(logLines().empty());

    EXPECT_EQ(rows->stringForColumn("Missing"), std::nullopt);
    EXPECT_EQ(rows->intForColumn("missing"), 0);
    // A missing column gives nullopt or 0 and logs a warning with the name in lower case, once per
    // lookup; "Missing" and "missing" therefore log the same line twice.
    EXPECT_EQ(countLogged("Warning: I could not find the column named 'missing'."), 2u);
}

TEST_F(SqlDatabaseTest, ResultSetReadToTheEndClosesItself) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2)"));
    auto rows = db->executeQuery("select a from t");
    EXPECT_EQ(db->openResultSetCount(), 1u);
    int rowCount = 0;
    while (rows->next()) {
        ++rowCount;
    }
    EXPECT_EQ(rowCount, 2);
    // Reading past the last row closes the set: it leaves the open count and is detached from the
    // connection.
    EXPECT_EQ(db->openResultSetCount(), 0u);
    EXPECT_EQ(rows->parentDB(), nullptr);
    EXPECT_FALSE(rows->next());
    // close() on a set that is already closed is accepted, and no prepared statement remains
    // afterwards.
    rows->close();
    EXPECT_EQ(preparedStatementCount(db->sqliteHandle()), 0u);
}

TEST_F(SqlDatabaseTest, DroppedResultSetLeavesTheOpenSet) {
    auto db = openDatabase();
    auto rows = db->executeQuery("select 1");
    ASSERT_TRUE(rows->next());
    // Destroying a set partway through its rows removes it from the open set and finalises its
    // statement.
    rows.reset();
    EXPECT_EQ(db->openResultSetCount(), 0u);
    EXPECT_EQ(preparedStatementCount(db->sqliteHandle()), 0u);
}

// --- transactions and busy retries ---

TEST_F(SqlDatabaseTest, TransactionIsExclusiveUntilCommit) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->beginTransaction());
    // While the transaction is open, a reader on a second connection to the same file gets no
    // result set. With a retry timeout of 3 it gives up and logs "Database busy".
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));

    auto other = openDatabase();
    other->setBusyRetryTimeout(3);
    EXPECT_EQ(other->executeQuery("select a from t"), nullptr);
    EXPECT_TRUE(logged("Database busy"));

    ASSERT_TRUE(db->commit());
    EXPECT_FALSE(db->inTransaction());
    auto rows = other->executeQuery("select a from t");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("a"), 1);
}

TEST_F(SqlDatabaseTest, BusyDatabaseIsRetriedUntilReleased) {
    auto db = openDatabase();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    auto holder = openDatabase();
    ASSERT_TRUE(holder->beginTransaction());

    // The holder commits after 50 ms on another thread. Meanwhile the insert retries instead of
    // failing, so it takes at least 30 ms and logs no busy line.
    std::thread release([&holder] {
        std::this_thread::sleep_for(50ms);
        holder->commit();
    });
    const auto start = std::chrono::steady_clock::now();
    const bool inserted = db->executeUpdate("insert into t values (?)", {5});
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();

    EXPECT_TRUE(inserted);
    EXPECT_GE(waited, 30ms);
    EXPECT_FALSE(logged("Database busy"));
    auto rows = db->executeQuery("select a from t");
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("a"), 5);
}

TEST_F(SqlDatabaseTest, BusyRetryLimitGivesUp) {
    auto db = openDatabase();
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {1}));
    // Prepared while the file is free, so that under the lock only the step meets it.
    const std::string select = "select a from t";
    ASSERT_NE(db->executeQuery(select), nullptr);

    auto holder = openDatabase();
    ASSERT_TRUE(holder->beginTransaction());
    // The insert, and the step of the cached select below, now stay blocked by holder's
    // transaction until the retry limit is reached.
    db->setBusyRetryTimeout(2);

    // log_ is cleared without taking the mutex; this test starts no other thread.
    log_.clear();
    EXPECT_FALSE(db->executeUpdate("insert into t values (?)", {2}));
    // A refused update logs a line that ends with the path, plus a plain "Database busy" line, and
    // its first line starts with the method name.
    EXPECT_TRUE(loggedEndingWith(" Database busy (" + path() + ")"));
    EXPECT_TRUE(logged("Database busy"));
    ASSERT_FALSE(logLines().empty());
    EXPECT_EQ(logLines().front().rfind("executeUpdate:", 0), 0u);

    log_.clear();
    // The select was prepared before the lock, so executeQuery still returns a set. The busy limit
    // is then reached in next(), which returns false and closes the set.
    auto rows = db->executeQuery(select);
    ASSERT_NE(rows, nullptr);
    EXPECT_FALSE(rows->next());
    ASSERT_FALSE(logLines().empty());
    EXPECT_EQ(logLines().front().rfind("next:", 0), 0u);
    EXPECT_TRUE(logged("Database busy"));
    EXPECT_EQ(db->openResultSetCount(), 0u);

    // Once the holder commits, the same insert succeeds, so giving up on busy leaves the
    // connection usable.
    ASSERT_TRUE(holder->commit());
    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {2}));
}

} // namespace
