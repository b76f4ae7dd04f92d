// The store's channel save against the same work written directly on the SQLite C
// interface: 16 updates of one statement, prepared once, in one exclusive transaction.
// Both sides run on files in one temporary folder with SQLite's default journal, in
// alternating turns, so the disk and the cache treat them alike.
#include "phone/protocol/control_data_object.h"
#include "phone/store/sqlite_operation.h"

#include "common/log.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The raw side prepares this statement once in open and rebinds it for each row, and its four
// parameters are bound by position: nickName, time, beTrigger, then id.
constexpr const char* kUpdate = "update switchData  set nickName=?, time=?, beTrigger=? where id=?";

// Takes the upper middle value for an even count, so four sorted times give index 2. It needs at
// least one value, which main ensures because runs is at least 1 and every run adds one time to
// each vector.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// SQLITE_DONE and SQLITE_ROW count as success too, so one helper can judge the results of open,
// exec and prepare alike.
bool check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// The raw side: its own file with the same table and rows as the store's.
struct RawSave {
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;

    bool open(const std::string& path) {
        if (!check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr),
                   db, "open")) {
            return false;
        }
        if (!check(sqlite3_exec(db,
                                "Create table if not exists switchData (id int, nickName text, "
                                "time int, beTrigger int)",
                                nullptr, nullptr, nullptr),
                   db, "create")) {
            return false;
        }
        // Rows get ids 0 to 15, one per channel that save updates, and row i gets the nickname
        // numbered i + 1.
        for (int i = 0; i < 16; ++i) {
            const std::string sql = "insert into switchData values (" + std::to_string(i) +
                                    ", '通道" + std::to_string(i + 1) + "', 1, 0)";
            if (!check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "insert")) {
                return false;
            }
        }
        // The statement is prepared only here, and save reuses it for every row of every run until
        // the destructor finalizes it.
        return check(sqlite3_prepare_v2(db, kUpdate, -1, &update, nullptr), db, "prepare");
    }

    // The same values the store binds: the nickname and three numbers as decimal text.
    void save(const ControlDataObject& state) {
        sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
        for (int i = 0; i < 16; ++i) {
            const ChannelRecord& r = *state.getControlDataByIndex(i);
            const std::string time = std::to_string(r.time);
            const std::string trigger = std::to_string(r.beTrigger);
            const std::string id = std::to_string(i);
            // SQLITE_TRANSIENT makes SQLite copy each bound value, so the local strings may end
            // before sqlite3_step runs.
            sqlite3_bind_text(update, 1, r.nickName, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(update, 2, time.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(update, 3, trigger.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(update, 4, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(update);
            // Resetting lets the same prepared statement run again for the next row, and every
            // parameter is bound anew before the next step.
            sqlite3_reset(update);
        }
        sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    }

    ~RawSave() {
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
};

// Measures wall time on the steady clock, so the time spent waiting on the disk counts as well as
// CPU time.
template <typename F> double microseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            // A missing or non-numeric count makes atoi return 0, which the max raises to one run.
            runs = std::max(1, std::atoi(argv[++i]));
        }
    }

    std::string pattern = (fs::temp_directory_path() / "ampryx-store-bench.XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the string in place, so pattern then names the
    // folder it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    // These are set before the store is created below.
    setenv("AMPRYX_DATA_DIR", dir.c_str(), 1);
    setenv("AMPRYX_CONFIG_DIR", dir.c_str(), 1);
    common::setLogSink([](const std::string&, const std::string& text) {
        std::fprintf(stderr, "store: %s\n", text.c_str());
    });

    ControlDataObject& state = *ControlDataObject::init();
    sqliteOperation* store = sqliteOperation::init();
    if (store == nullptr) {
        return 1;
    }
    if (store->getUserData() == 0) {
        store->insertNewSwitchData();
    }
    RawSave raw;
    if (!raw.open((dir / "raw.db").string())) {
        return 1;
    }

    // A change before every save, so that each one really writes pages.
    auto touch = [&state](int run) {
        // This copies the record, sets its time to the run number and stores it back, and run % 16
        // moves through the channels, so run 17 changes channel 1.
        ChannelRecord r = *state.getControlDataByIndex(run % 16);
        r.time = run;
        state.setControlDataByIndex(run % 16, r);
    };
    // Twenty untimed rounds come first, so the first writes to both files and the cache filling up
    // stay out of the medians.
    for (int warm = 0; warm < 20; ++warm) {
        touch(warm);
        store->saveSwitchData();
        raw.save(state);
    }

    std::vector<double> storeTimes, rawTimes;
    for (int run = 0; run < runs; ++run) {
        touch(run);
        // Alternate which side goes first, so neither always follows the other's fsync.
        if (run % 2 == 0) {
            storeTimes.push_back(microseconds([&] { store->saveSwitchData(); }));
            rawTimes.push_back(microseconds([&] { raw.save(state); }));
        } else {
            rawTimes.push_back(microseconds([&] { raw.save(state); }));
            storeTimes.push_back(microseconds([&] { store->saveSwitchData(); }));
        }
    }

    const double storeMedian = median(storeTimes);
    const double rawMedian = median(rawTimes);
    std::printf("saveSwitchData, 16 updates in one exclusive transaction, %d runs, in %s\n", runs,
                dir.c_str());
    std::printf("  sqliteOperation   median %9.1f us\n", storeMedian);
    std::printf("  raw SQLite C      median %9.1f us\n", rawMedian);
    std::printf("  store/raw         %.3f (target <= 1.2)\n", storeMedian / rawMedian);

    sqliteOperation::resetForTest();
    fs::remove_all(dir);
    // The exit status is 2 when the store is more than 1.2 times slower, so 600 us against 480 us
    // gives 1.25 and status 2.
    return storeMedian / rawMedian <= 1.2 ? 0 : 2;
}
