/*
 * Tests the store that keeps the server settings in systemInfo.db and the sixteen channel rows in
 * switchData.db, using a fresh temporary data folder for each test. SetUp points AMPRYX_DATA_DIR
 * at that folder and routes the log lines and user alerts into vectors the tests can inspect.
 * launch() repeats the app's start-up order on a cleared control state and a reset singleton.
 * raw() opens a second connection of its own to read the files or to tamper with them: a trigger,
 * a foreign row, a held transaction. The tests then check the stored rows, the loaded state, the
 * log and the alerts.
 */
#include "phone/store/sqlite_operation.h"

#include "common/log.h"
#include "phone/protocol/control_data_object.h"
#include "phone/store/sql_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Counts only the CPU time used by the calling thread, so a thread that sleeps while waiting adds
// almost nothing, while a busy-wait adds close to its full wall time.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// mkdtemp rewrites the six X's in the buffer with a unique suffix and creates the folder, which is
// why the buffer of pattern is passed through data(). On failure the result is empty, and SetUp
// asserts against that.
std::string makeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string() + ".XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// One call to the alert function, kept in the order the calls arrived.
struct Alert {
    std::string title, message, button;
};

// What the launch sequence does: the store, the server settings, the channel rows, and
// the defaults when there were none.
struct Launch {
    // Stays null when init() gives no store; in that case no load runs.
    sqliteOperation* store = nullptr;
    // The count that getUserData() reported; zero is what makes launch() insert the defaults.
    int rows = 0;
};

class SqliteOperationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The user defaults are read once per process, so their folder is fixed for all
        // tests; it never holds "MACIP", so the server host starts absent.
        configDir_ = new std::string(makeTempDir("sqlite_operation_config"));
        setenv("AMPRYX_CONFIG_DIR", configDir_->c_str(), 1);
    }

    // Deletes the shared config folder only once, after the last test of the suite.
    static void TearDownTestSuite() {
        fs::remove_all(*configDir_);
        delete configDir_;
    }

    // Each test gets its own data folder, so files one test corrupts, locks or fills never reach
    // the next test.
    void SetUp() override {
        dir_ = makeTempDir("sqlite_operation_test");
        ASSERT_FALSE(dir_.empty());
        setenv("AMPRYX_DATA_DIR", dir_.c_str(), 1);
        // The sink pushes under logMutex_ because a connection on another thread may log at the
        // same moment.
        common::setLogSink([this](const std::string&, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(text);
        });
        sqliteOperation::setAlertFunction([this](const std::string& title,
                                                 const std::string& message,
                                                 const std::string& button) {
            alerts_.push_back({title, message, button});
        });
    }

    // Resetting the store closes its connections before remove_all deletes the files under them.
    // Clearing both callbacks ensures that no lambda that captures this fixture outlives it.
    void TearDown() override {
        sqliteOperation::resetForTest();
        sqliteOperation::setAlertFunction(nullptr);
        common::setLogSink(nullptr);
        unsetenv("AMPRYX_DATA_DIR");
        fs::remove_all(dir_);
    }

    // The process-wide control state; tests assign a whole new object to it to forget what earlier
    // steps loaded.
    static ControlDataObject& state() { return *ControlDataObject::init(); }

    // Mirrors the app's launch order: clear the state, drop the old store, init a new one, load
    // the server settings, then load the channel rows. Only when the load reports zero rows are
    // the defaults inserted. On a first run that gives rows 0 and sixteen inserted rows; on a
    // second run rows is 16 and nothing is inserted.
    Launch launch() {
        state() = ControlDataObject();
        sqliteOperation::resetForTest();
        Launch result;
        result.store = sqliteOperation::init();
        if (result.store != nullptr) {
            result.store->getSystemLoginInfo();
            result.rows = result.store->getUserData();
            if (result.rows == 0) {
                result.store->insertNewSwitchData();
            }
        }
        return result;
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    // A connection of our own beside the store's, to look at or tamper with the files.
    std::unique_ptr<SqlDatabase> raw(const char* name) const {
        auto db = SqlDatabase::databaseWithPath(path(name));
        // An EXPECT rather than an ASSERT, because gtest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_TRUE(db->open());
        return db;
    }

    // Runs sql on a throwaway connection and collects the column named "v" from every row, so each
    // query aliases its single result as v. A NULL comes back as "<null>". An empty result
    // therefore means the query returned no rows at all, not a NULL value.
    std::vector<std::string> column(const char* name, const std::string& sql) const {
        std::vector<std::string> values;
        auto db = raw(name);
        auto rows = db->executeQuery(sql);
        EXPECT_NE(rows, nullptr) << sql;
        while (rows != nullptr && rows->next()) {
            values.push_back(rows->stringForColumn("v").value_or("<null>"));
        }
        return values;
    }

    // Writes 64 copies of a 28-byte phrase, 1792 bytes in total, with no SQLite header, so that
    // opening the file as a database fails.
    void writeGarbage(const char* name) const {
        std::ofstream out(path(name), std::ios::binary);
        for (int i = 0; i < 64; ++i) {
            out << "this is not a database file ";
        }
    }

    // Reads the whole file as raw bytes, so a test can prove that a file it could not use was left
    // untouched.
    std::string fileBytes(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool logged(const std::string& text) const {
        return std::find(log_.begin(), log_.end(), text) != log_.end();
    }
    bool loggedPrefix(const std::string& prefix) const {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    bool loggedContaining(const std::string& part) const {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // The default name of a 1-based channel; record i holds channel(i + 1).
    static std::string channel(int n) { return "通道" + std::to_string(n); }

    static std::string* configDir_;
    std::string dir_;
    std::mutex logMutex_; // a connection on another thread may log too
    std::vector<std::string> log_;
    std::vector<Alert> alerts_;
};

std::string* SqliteOperationTest::configDir_ = nullptr;

// ---- Launches ----

TEST_F(SqliteOperationTest, FirstLaunchWritesSixteenDefaultRowsAndKeepsServerDefaults) {
    const Launch first = launch();
    ASSERT_NE(first.store, nullptr);
    // init() must return the store that already exists rather than build a second one.
    EXPECT_EQ(sqliteOperation::main(), first.store);
    EXPECT_EQ(sqliteOperation::init(), first.store) << "a second init must not make another";
    EXPECT_EQ(first.rows, 0);
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(fs::exists(path("systemInfo.db")));
    EXPECT_TRUE(fs::exists(path("switchData.db")));

    // Every one of the sixteen records carries its default: the name and nickname both channel(i +
    // 1), time 1, and both flags 0.
    for (long i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const ChannelRecord& r = *state().getControlDataByIndex(i);
        EXPECT_EQ(std::string(r.name), channel(static_cast<int>(i) + 1));
        EXPECT_EQ(std::string(r.nickName), channel(static_cast<int>(i) + 1));
        EXPECT_EQ(r.time, 1);
        EXPECT_EQ(r.beTrigger, 0);
        EXPECT_EQ(r.beRun, 0);
    }
    // The rows use 0-based ids but 1-based names, for example "0|通道1|1|0" for the first row.
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back(std::to_string(i) + "|" + channel(i + 1) + "|1|0");
    }
    EXPECT_EQ(column("switchData.db", "select id || '|' || nickName || '|' || time || '|' || "
                                      "beTrigger as v from switchData order by id"),
              expected);
    // No row at all: a row holding a NULL host would have shown up as "<null>".
    EXPECT_TRUE(column("systemInfo.db", "select host as v from systemInfo").empty());
    EXPECT_FALSE(state().serverIp().has_value());
    // With no stored row, the state keeps its built-in port "5000" and device ID 1.
    EXPECT_EQ(state().serverPort(), "5000");
    EXPECT_EQ(state().deviceID(), 1);
}

TEST_F(SqliteOperationTest, SecondLaunchLoadsWhatWasSaved) {
    ASSERT_NE(launch().store, nullptr);
    // Each case is one channel's edit; records 8 to 15 are stored like the pad's eight.
    struct Edit {
        long index;
        std::string nickName;
        std::int32_t time;
        std::int32_t beTrigger;
    };
    const std::vector<Edit> edits = {
        {0, "Lamp", 5, 1},
        {3, "客厅灯 🌟 ü", 250, 0},       // Chinese, a 4-byte character and a 2-byte one
        {7, "", 0, 1},                   // an empty nickname
        {15, "last one", 2147483647, 1}, // the highest channel and the largest time
    };
    for (const Edit& e : edits) {
        // Copies the record, edits the copy, then writes it back through setControlDataByIndex.
        ChannelRecord r = *state().getControlDataByIndex(e.index);
        ChannelRecord::setText(r.nickName, e.nickName);
        r.time = e.time;
        r.beTrigger = e.beTrigger;
        // Set to 1 only to prove that the reload brings back 0, since the run state is not stored.
        r.beRun = 1;
        state().setControlDataByIndex(e.index, r);
    }
    state().setServerIp("192.168.4.1");
    state().setServerPort("8899");
    state().setDeviceID(77);
    sqliteOperation::main()->saveSwitchData();
    sqliteOperation::main()->saveSystemLoginInfo();

    // This time getUserData finds 16 rows, so launch() skips the defaults and the edits must come
    // from the file.
    const Launch second = launch();
    ASSERT_NE(second.store, nullptr);
    EXPECT_EQ(second.rows, 16);
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.index);
        const ChannelRecord& r = *state().getControlDataByIndex(e.index);
        EXPECT_EQ(std::string(r.name), channel(static_cast<int>(e.index) + 1));
        EXPECT_EQ(std::string(r.nickName), e.nickName); // byte for byte
        EXPECT_EQ(r.time, e.time);
        EXPECT_EQ(r.beTrigger, e.beTrigger);
        EXPECT_EQ(r.beRun, 0) << "the run state is never stored";
    }
    // Record 1 was never edited and must still carry its default nickname after the reload.
    EXPECT_EQ(std::string(state().getControlDataByIndex(1)->nickName), channel(2));
    EXPECT_EQ(state().serverIp(), std::optional<std::string>("192.168.4.1"));
    EXPECT_EQ(state().serverPort(), "8899");
    EXPECT_EQ(state().deviceID(), 77);
}

// ---- Server settings ----

TEST_F(SqliteOperationTest, ServerSettingsKeepOneRowAndTruncateTheDeviceIdTo32Bits) {
    // The device ID is 64-bit in the state but comes back as its low 32 bits, read as signed: (1
    // << 32) + 5 gives 5, and 0xFFFFFFFF gives -1. storedHost and storedPort are written the way
    // ifnull shows them, so an absent value reads "<null>".
    struct Case {
        const char* what;
        std::optional<std::string> host;
        std::optional<std::string> port;
        std::int64_t deviceID;
        std::int64_t loaded;
        const char* storedHost;
        const char* storedPort;
    };
    const std::vector<Case> cases = {
        {"plain", "10.0.0.2", "5000", 12345, 12345, "10.0.0.2", "5000"},
        {"above 32 bits", "10.0.0.3", "6000", (std::int64_t{1} << 32) + 5, 5, "10.0.0.3", "6000"},
        {"low half all ones", "10.0.0.4", "6001", 0xFFFFFFFFLL, -1, "10.0.0.4", "6001"},
        {"no host, no port", std::nullopt, std::nullopt, 9, 9, "<null>", "<null>"},
        {"empty host and port", "", "", 9, 9, "", ""},
    };
    ASSERT_NE(launch().store, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state().setServerIp(c.host);
        state().setServerPort(c.port);
        state().setDeviceID(c.deviceID);
        // Saved twice, the way the foreground and the settings screen both save.
        sqliteOperation::main()->saveSystemLoginInfo();
        sqliteOperation::main()->saveSystemLoginInfo();
        // The expected vector has a single element, so saving twice must still leave exactly one
        // row.
        EXPECT_EQ(column("systemInfo.db",
                         "select ifnull(host, '<null>') || '|' || ifnull(port, '<null>') || "
                         "'|' || deviceID as v from systemInfo"),
                  std::vector<std::string>{std::string(c.storedHost) + "|" + c.storedPort + "|" +
                                           std::to_string(c.loaded)});

        // Wrong values are put in first, so that the load has to replace every field rather than
        // simply leave the saved ones in place.
        state().setServerIp("stale");
        state().setServerPort("1");
        state().setDeviceID(0);
        sqliteOperation::main()->getSystemLoginInfo();
        EXPECT_EQ(state().serverIp(), c.host);
        // An absent port loads as absent, and serverPort() then reads "".
        EXPECT_EQ(state().hasServerPort(), c.port.has_value());
        EXPECT_EQ(state().serverPort(), c.port.value_or(""));
        EXPECT_EQ(state().deviceID(), c.loaded);
    }
}

// The trigger lets the save's delete succeed and then aborts its insert. The old row must survive,
// so the delete and the insert have to fail together. The message prefix carries SQLite's code 19.
TEST_F(SqliteOperationTest, ServerSettingsSaveThatFailsHalfWayKeepsTheOldRow) {
    ASSERT_NE(launch().store, nullptr);
    state().setServerIp("10.0.0.2");
    state().setServerPort("5000");
    state().setDeviceID(7);
    sqliteOperation::main()->saveSystemLoginInfo();
    // Stands for anything that makes the insert fail after the delete: a full disk, an
    // I/O error.
    ASSERT_TRUE(raw("systemInfo.db")
                    ->executeUpdate("create trigger refuse before insert on systemInfo "
                                    "begin select raise(abort, 'refused'); end"));

    state().setServerIp("10.0.0.3");
    sqliteOperation::main()->saveSystemLoginInfo();
    EXPECT_TRUE(loggedPrefix("insert Err 19: refused")) << "SQLITE_CONSTRAINT from the trigger";
    EXPECT_EQ(column("systemInfo.db", "select host || '|' || port || '|' || deviceID as v "
                                      "from systemInfo"),
              std::vector<std::string>{"10.0.0.2|5000|7"});

    // The connection was not left inside the failed transaction.
    ASSERT_TRUE(raw("systemInfo.db")->executeUpdate("drop trigger refuse"));
    // This save succeeds only if the failed attempt did not leave the store's connection inside an
    // open transaction.
    sqliteOperation::main()->saveSystemLoginInfo();
    EXPECT_EQ(column("systemInfo.db", "select host as v from systemInfo"),
              std::vector<std::string>{"10.0.0.3"});
}

// What an earlier run or another program stored comes back unchanged from a load and a
// save: an empty text is not a missing one.
TEST_F(SqliteOperationTest, StoredServerRowSurvivesALoadAndASaveUnchanged) {
    // Each entry is a literal (host, port, deviceID) tuple. They cover the cases where an empty
    // text differs from a NULL and where the device ID is 0 or -1.
    const std::vector<std::string> rows = {
        "'10.0.0.2', '5000', 3", "'10.0.0.2', '', 3", "'10.0.0.2', NULL, 3", "'', '', 0",
        "NULL, NULL, -1",
    };
    // quote() prints NULL, '' and integers differently, so the comparison catches a NULL that
    // turns into an empty text or a number that is stored as text.
    const std::string quoted = "select quote(host) || ' ' || quote(port) || ' ' || "
                               "quote(deviceID) as v from systemInfo";
    ASSERT_NE(launch().store, nullptr);
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        auto db = raw("systemInfo.db");
        ASSERT_TRUE(db->executeUpdate("delete from systemInfo"));
        ASSERT_TRUE(db->executeUpdate("insert into systemInfo values (" + row + ")"));
        // Closes the tampering connection before the launch, so the store reads a file that no one
        // else holds.
        db.reset();
        const std::vector<std::string> before = column("systemInfo.db", quoted);
        ASSERT_EQ(before.size(), 1U);

        ASSERT_NE(launch().store, nullptr);
        sqliteOperation::main()->saveSystemLoginInfo();
        EXPECT_EQ(column("systemInfo.db", quoted), before);
    }
}

// ---- Channel rows ----

TEST_F(SqliteOperationTest, SavedNumbersAreStoredAsIntegersThroughTheCachedUpdate) {
    ASSERT_NE(launch().store, nullptr);
    ChannelRecord r = *state().getControlDataByIndex(9);
    r.time = -42;
    r.beTrigger = 1;
    state().setControlDataByIndex(9, r);
    sqliteOperation::main()->saveSwitchData();

    // The query text is written exactly as the store uses it, double space included; the check
    // expects a cached statement under that text.
    EXPECT_NE(sqliteOperation::main()->userDb()->cachedStatementForQuery(
                  "update switchData  set nickName=?, time=?, beTrigger=? where id=?"),
              nullptr);
    // typeof() returns 'integer' only for values bound as integers; a number bound as text would
    // be counted out here.
    EXPECT_EQ(column("switchData.db",
                     "select count(*) as v from switchData where typeof(id) = 'integer' and "
                     "typeof(time) = 'integer' and typeof(beTrigger) = 'integer'"),
              std::vector<std::string>{"16"});
    EXPECT_EQ(column("switchData.db", "select count(*) as v from switchData"),
              std::vector<std::string>{"16"})
        << "updates must not add rows";
    auto db = raw("switchData.db");
    auto rows = db->executeQuery("select * from switchData where id = 9");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->intForColumn("time"), -42);
    EXPECT_EQ(rows->intForColumn("beTrigger"), 1);
}

// A load that gave up on a busy file reports no rows although there are some; the
// defaults that follow must not double them.
TEST_F(SqliteOperationTest, DefaultsAreNotAddedToRowsThatALoadMissed) {
    ASSERT_NE(launch().store, nullptr);
    ChannelRecord r = *state().getControlDataByIndex(2);
    ChannelRecord::setText(r.nickName, "saved");
    state().setControlDataByIndex(2, r);
    sqliteOperation::main()->saveSwitchData();

    // Called while the sixteen rows already exist, as after a load that gave up on a busy file;
    // both the row count and the edited nickname must stay.
    sqliteOperation::main()->insertNewSwitchData();
    EXPECT_EQ(column("switchData.db", "select count(*) as v from switchData"),
              std::vector<std::string>{"16"});
    EXPECT_STREQ(state().getControlDataByIndex(2)->nickName, "saved")
        << "the rows found are shown, not the defaults";
}

TEST_F(SqliteOperationTest, RowWithUnknownIdCountsButChangesNoRecord) {
    ASSERT_NE(launch().store, nullptr);
    // Id 20 lies outside the records 0 to 15, so the loader can count the row but has no record to
    // put it in.
    ASSERT_TRUE(raw("switchData.db")
                    ->executeUpdate("insert into switchData values (?, ?, ?, ?)",
                                    {std::int32_t{20}, std::string("ghost"), std::int32_t{9},
                                     std::int32_t{1}}));
    // Record 5 is blanked so that the reload must restore its nickname from its row, giving
    // channel(6), while the ghost row touches nothing.
    state().setControlDataByIndex(5, ChannelRecord{});

    // 16 stored rows plus the ghost row.
    EXPECT_EQ(sqliteOperation::main()->getUserData(), 17);
    for (long i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STRNE(state().getControlDataByIndex(i)->nickName, "ghost");
        EXPECT_EQ(state().getControlDataByIndex(i)->time, 1);
    }
    EXPECT_EQ(std::string(state().getControlDataByIndex(5)->nickName), channel(6));
}

TEST_F(SqliteOperationTest, OverlongStoredNicknameIsCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string stored;
        std::string loaded;
    };
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    // A loaded nickname is cut to at most 127 bytes and never in the middle of a UTF-8 character.
    // 通 is 3 bytes, so 42 of them make 126 bytes and a 43rd would make 129. 🌟 is 4 bytes, so 31 of
    // them make 124 and a 32nd would make 128. "x" plus 63 ü's makes 1 + 126 = 127 bytes.
    const std::vector<Case> cases = {
        {"ASCII", std::string(300, 'a'), std::string(127, 'a')},
        {"exactly 127 bytes", std::string(127, 'b'), std::string(127, 'b')},
        {"3-byte characters", repeat("通", 60), repeat("通", 42)},            // 126 bytes
        {"4-byte characters", repeat("🌟", 40), repeat("🌟", 31)},              // 124 bytes
        {"2-byte after ASCII", "x" + repeat("ü", 80), "x" + repeat("ü", 63)}, // 127 bytes
    };
    ASSERT_NE(launch().store, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            raw("switchData.db")
                ->executeUpdate("update switchData set nickName = ? where id = 4", {c.stored}));
        EXPECT_EQ(sqliteOperation::main()->getUserData(), 16);
        const ChannelRecord& r = *state().getControlDataByIndex(4);
        EXPECT_EQ(std::string(r.nickName), c.loaded);
        // The last byte of the field stays NUL, so the text always ends inside the buffer.
        EXPECT_EQ(r.nickName[ChannelRecord::kTextFieldSize - 1], '\0');
        // A time still at 1 shows the cut did not write past the nickname into the next field.
        EXPECT_EQ(r.time, 1) << "the field after the nickname must be untouched";
        EXPECT_EQ(std::string(r.name), channel(5));
    }
}

// ---- Files that cannot be used ----

TEST_F(SqliteOperationTest, UnusableSystemInfoFileAlertsAndTheChannelsStillWork) {
    struct Case {
        const char* what;
        // A folder in place of the file stands in for an unreadable file: tests may run as root,
        // and root ignores file permissions.
        bool folder; // stands for an unreadable file: permissions do not stop root
    };
    const std::vector<Case> cases = {{"not a database", false}, {"a folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears either a file or a folder left behind by the previous case.
        fs::remove_all(path("systemInfo.db"));
        fs::remove_all(path("switchData.db"));
        alerts_.clear();
        log_.clear();
        if (c.folder) {
            fs::create_directory(path("systemInfo.db"));
        } else {
            writeGarbage("systemInfo.db");
        }
        const std::string garbage = c.folder ? std::string() : fileBytes("systemInfo.db");

        const Launch first = launch();
        ASSERT_NE(first.store, nullptr);
        // Exactly one alert per launch, with fixed title, message and button texts.
        ASSERT_EQ(alerts_.size(), 1U);
        EXPECT_EQ(alerts_[0].title, "error");
        EXPECT_EQ(alerts_[0].message, "error in systemInfoDb open");
        EXPECT_EQ(alerts_[0].button, "ok");
        EXPECT_TRUE(logged("Could not open db."));
        EXPECT_FALSE(state().serverIp().has_value());
        EXPECT_EQ(state().serverPort(), "5000");
        EXPECT_EQ(state().deviceID(), 1);
        // The channels are the other file's business: the defaults go in on a first run.
        EXPECT_EQ(first.rows, 0);
        EXPECT_STREQ(state().getControlDataByIndex(0)->nickName, channel(1).c_str());
        EXPECT_EQ(column("switchData.db", "select count(*) as v from switchData"),
                  std::vector<std::string>{"16"});

        ChannelRecord r = *state().getControlDataByIndex(4);
        ChannelRecord::setText(r.nickName, "still named");
        state().setControlDataByIndex(4, r);
        first.store->saveSwitchData();
        state().setServerIp("10.9.9.9");
        // The settings file cannot be opened, so the save has nowhere to write, and the reload
        // below must still show no host.
        first.store->saveSystemLoginInfo(); // nowhere to go: the file is left as it is

        const Launch second = launch();
        ASSERT_NE(second.store, nullptr);
        EXPECT_EQ(second.rows, 16);
        EXPECT_STREQ(state().getControlDataByIndex(4)->nickName, "still named");
        EXPECT_FALSE(state().serverIp().has_value());
        // alerts_ is cleared only once per case, so two launches make a total of two alerts.
        EXPECT_EQ(alerts_.size(), 2U) << "every launch tells the user";
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(path("systemInfo.db")));
        } else {
            EXPECT_EQ(fileBytes("systemInfo.db"), garbage) << "the user's file is not overwritten";
        }
    }
}

// A corrupt channel file is only logged, with SQLite's code 26 in the message. It raises no alert,
// and the settings file keeps working beside it.
TEST_F(SqliteOperationTest, CorruptSwitchDataFileIsLoggedAndServerSettingsStillWork) {
    writeGarbage("switchData.db");
    const Launch l = launch();
    ASSERT_NE(l.store, nullptr);
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(logged("Could not open db."));
    EXPECT_TRUE(loggedPrefix("Err 26: ")) << "SQLITE_NOTADB with its message";
    EXPECT_EQ(l.rows, 0);
    // This save fails inside the connection and must return without an alert and without a crash.
    l.store->saveSwitchData(); // fails inside the connection, quietly

    state().setServerIp("172.16.0.9");
    state().setDeviceID(3);
    l.store->saveSystemLoginInfo();
    // The state is cleared first, so the values checked next can only have come from the file.
    state() = ControlDataObject();
    l.store->getSystemLoginInfo();
    EXPECT_EQ(state().serverIp(), std::optional<std::string>("172.16.0.9"));
    EXPECT_EQ(state().deviceID(), 3);
}

// ---- Files another program holds ----

// Another process inside a transaction on one of the files (a sqlite3 shell, say) costs a
// save about two seconds and the busy lines in the log, not the GUI thread for as long
// as the other process holds on, and not a core while it waits.
TEST_F(SqliteOperationTest, SaveGivesUpOnAFileHeldByAnotherConnectionInAboutTwoSeconds) {
    // save points to the member function under test, so one loop covers both files.
    struct Case {
        const char* file;
        void (sqliteOperation::*save)();
    };
    const std::vector<Case> cases = {
        {"systemInfo.db", &sqliteOperation::saveSystemLoginInfo},
        {"switchData.db", &sqliteOperation::saveSwitchData},
    };
    ASSERT_NE(launch().store, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log_.clear();
        auto holder = raw(c.file);
        // The holder's open transaction keeps the store's save from writing until the holder
        // commits.
        ASSERT_TRUE(holder->beginTransaction());
        // The holder lets go once the save is back, or at a deadline, so that a save that
        // waits without limit fails the test instead of hanging it.
        std::mutex mutex;
        std::condition_variable saveReturned;
        bool returned = false;
        // The thread commits as soon as the save is back, or after 8 s at the latest, so a save
        // that waited forever would fail the test instead of hanging it.
        std::thread release([&] {
            std::unique_lock<std::mutex> lock(mutex);
            saveReturned.wait_for(lock, 8s, [&] { return returned; });
            holder->commit();
        });
        const auto wallStart = steady_clock::now();
        const auto cpuStart = threadCpuTime();
        (sqliteOperation::main()->*c.save)();
        // Measured on this thread only, the one that ran the save and did all the waiting.
        const auto cpu = threadCpuTime() - cpuStart;
        const auto wall = steady_clock::now() - wallStart;
        {
            // returned is set under the mutex, so the wait's predicate sees it; notify_one follows
            // after the lock is released.
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        saveReturned.notify_one();
        // Joined before the holder leaves scope, because the thread still uses the holder.
        release.join();

        // At least 1.5 s shows the save waited a while; under 5 s shows it gave up well before the
        // 8 s release; under 0.5 s of CPU shows it slept instead of spinning.
        EXPECT_GE(wall, 1500ms) << "a lock that goes away soon is waited out";
        EXPECT_LT(wall, 5s);
        EXPECT_LT(cpu, 500ms) << "the wait burns a core";
        EXPECT_TRUE(logged("Database busy"));
        // The busy line names the file's full path, so the log shows which of the two databases
        // was held.
        EXPECT_TRUE(loggedContaining(" Database busy (" + path(c.file) + ")"));
    }

    // Free again, both files take the next save: no connection was left in a transaction.
    state().setServerIp("10.0.0.8");
    ChannelRecord r = *state().getControlDataByIndex(6);
    ChannelRecord::setText(r.nickName, "after the lock");
    state().setControlDataByIndex(6, r);
    // Both saves must succeed now that no connection holds either file.
    sqliteOperation::main()->saveSystemLoginInfo();
    sqliteOperation::main()->saveSwitchData();
    EXPECT_EQ(column("systemInfo.db", "select host as v from systemInfo"),
              std::vector<std::string>{"10.0.0.8"});
    EXPECT_EQ(column("switchData.db", "select nickName as v from switchData where id = 6"),
              std::vector<std::string>{"after the lock"});
}

} // namespace
