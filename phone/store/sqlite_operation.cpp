#include "phone/store/sqlite_operation.h"

#include "common/log.h"
#include "phone/platform/documents_directory.h"
#include "phone/protocol/control_data_object.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

constexpr const char* kTag = "sqliteOperation";

// Another program inside a transaction on one of the files (a sqlite3 shell, a backup)
// would otherwise hold the GUI thread for as long as it likes. Two seconds ride out any
// brief lock and still give the user the app back, with the busy lines in the log.
constexpr std::chrono::milliseconds kBusyTimeLimit{2000};

constexpr const char* kSystemInfoFile = "/systemInfo.db";
constexpr const char* kSwitchDataFile = "/switchData.db";

constexpr const char* kCreateSystemInfo =
    "Create table if not exists systemInfo (host text primary key, port text, deviceID int)";
constexpr const char* kCreateSwitchData =
    "Create table if not exists switchData (id int, nickName text, time int, beTrigger int)";
constexpr const char* kSelectSystemInfo = "select * from systemInfo";
constexpr const char* kDeleteSystemInfo = "delete from systemInfo";
constexpr const char* kInsertSystemInfo =
    "insert into systemInfo (host, port, deviceID) values(?, ?, ?)";
constexpr const char* kSelectSwitchData = "select * from switchData";
constexpr const char* kCountSwitchData = "select count(*) as n from switchData";
constexpr const char* kInsertSwitchData =
    "insert into switchData (id, nickName, time, beTrigger) values(?, ?, ?, ?)";
constexpr const char* kUpdateSwitchData =
    "update switchData  set nickName=?, time=?, beTrigger=? where id=?";

std::unique_ptr<sqliteOperation>& sharedInstance() {
    static std::unique_ptr<sqliteOperation> instance;
    return instance;
}

sqliteOperation::AlertFunction& alertFunction() {
    static sqliteOperation::AlertFunction alert;
    return alert;
}

void showAlert(const std::string& title, const std::string& message, const std::string& button) {
    if (alertFunction()) {
        alertFunction()(title, message, button);
    } else {
        common::logLine(kTag, "alert \"%s\": %s [%s]", title.c_str(), message.c_str(),
                        button.c_str());
    }
}

// SQLite opens almost any file and only finds out at the first statement that it is not
// a database (or, for a folder, that it cannot read it). Reading the schema once here
// turns such a file into a failed open, so it takes the same path as an unreadable one
// instead of leaving a connection on which every later statement fails.
bool openUsable(SqlDatabase& db) {
    if (!db.open()) {
        return false;
    }
    const auto probe = db.executeQuery("select count(*) from sqlite_master");
    if (probe == nullptr || !probe->next() || db.hadError()) {
        return false;
    }
    probe->close();
    return true;
}

void logLastError(const char* prefix, const SqlDatabase& db) {
    common::logLine(kTag, "%sErr %d: %s", prefix, db.lastErrorCode(),
                    db.lastErrorMessage().c_str());
}

std::unique_ptr<SqlDatabase> connectionFor(const char* file) {
    auto db = SqlDatabase::databaseWithPath(documentsDirectory() + file);
    db->setBusyTimeLimit(kBusyTimeLimit);
    return db;
}

// One save is one transaction: all of its statements or none. When the begin fails (the
// file held elsewhere past the busy limit) nothing runs, rather than every statement
// waiting out the limit on its own outside a transaction. A failed statement or commit
// rolls back, so no half save stays on disk and the connection is not left inside a
// transaction that would refuse the next begin.
bool inOneTransaction(SqlDatabase& db, const std::function<bool()>& statements) {
    if (!db.beginTransaction()) {
        logLastError("begin ", db);
        return false;
    }
    if (!statements()) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        logLastError("commit ", db);
        db.rollback();
        return false;
    }
    return true;
}

std::string channelName(long index) {
    char text[32];
    std::snprintf(text, sizeof text, "通道%ld", index + 1);
    return text;
}

std::string decimal(std::int32_t value) {
    return std::to_string(value);
}

SqlValue textOrNull(const std::optional<std::string>& text) {
    return text ? SqlValue(*text) : SqlValue(std::monostate{});
}

} // namespace

void sqliteOperation::setAlertFunction(AlertFunction alert) {
    alertFunction() = std::move(alert);
}

sqliteOperation* sqliteOperation::main() {
    return sharedInstance().get();
}

sqliteOperation* sqliteOperation::init() {
    if (sharedInstance()) {
        return sharedInstance().get();
    }
    std::unique_ptr<sqliteOperation> store(new sqliteOperation());
    store->initSystemInfo();
    store->initSwitchData();
    sharedInstance() = std::move(store);
    return sharedInstance().get();
}

void sqliteOperation::initSystemInfo() {
    systemInfoDb_ = connectionFor(kSystemInfoFile);
    SqlDatabase& db = *systemInfoDb_;
    if (!openUsable(db)) {
        showAlert("error", "error in systemInfoDb open", "ok");
        common::logLine(kTag, "Could not open db.");
        // The server settings keep their defaults for this run and nothing is written
        // over the file, which may still be worth something to its owner. The channels
        // live in the other file and go on working.
        systemInfoDb_.reset();
        return;
    }
    db.setShouldCacheStatements(true);
    if (db.hadError()) {
        logLastError("", db);
    }
    db.executeUpdate(kCreateSystemInfo);
    if (db.hadError()) {
        logLastError("createtable ", db);
    }
}

void sqliteOperation::resetForTest() {
    sharedInstance().reset();
}

sqliteOperation::~sqliteOperation() = default;

void sqliteOperation::initSwitchData() {
    if (userDb_) {
        return;
    }
    // Kept even when the open fails: channel loads and saves then fail quietly in the
    // connection, while the server settings in the other file go on working.
    userDb_ = connectionFor(kSwitchDataFile);
    SqlDatabase& db = *userDb_;
    if (!openUsable(db)) {
        common::logLine(kTag, "Could not open db.");
        logLastError("", db);
        return;
    }
    db.setShouldCacheStatements(true);
    if (db.hadError()) {
        logLastError("", db);
    }
    db.executeUpdate(kCreateSwitchData);
    if (db.hadError()) {
        logLastError("createtable ", db);
    }
}

void sqliteOperation::getSystemLoginInfo() {
    ControlDataObject* state = ControlDataObject::main();
    if (!systemInfoDb_ || state == nullptr) {
        return;
    }
    auto rows = systemInfoDb_->executeQuery(kSelectSystemInfo);
    if (rows == nullptr || systemInfoDb_->hadError()) {
        return;
    }
    while (rows->next()) {
        state->setServerIp(rows->stringForColumn("host"));
        state->setServerPort(rows->stringForColumn("port"));
        state->setDeviceID(rows->intForColumn("deviceID"));
    }
}

void sqliteOperation::saveSystemLoginInfo() {
    const ControlDataObject* state = ControlDataObject::main();
    if (!systemInfoDb_ || state == nullptr) {
        return;
    }
    SqlDatabase& db = *systemInfoDb_;
    const std::optional<std::string> port =
        state->hasServerPort() ? std::optional(state->serverPort()) : std::nullopt;
    // The old row goes in the same transaction as the new one comes: a save that fails
    // half way keeps the settings there were.
    inOneTransaction(db, [&] {
        if (!db.executeUpdate(kDeleteSystemInfo)) {
            logLastError("del ", db);
            return false;
        }
        if (!db.executeUpdate(kInsertSystemInfo, {textOrNull(state->serverIp()), textOrNull(port),
                                                  static_cast<std::int32_t>(state->deviceID())})) {
            logLastError("insert ", db);
            return false;
        }
        return true;
    });
}

int sqliteOperation::getUserData() {
    ControlDataObject* state = ControlDataObject::main();
    if (!userDb_ || state == nullptr) {
        return 0;
    }
    auto rows = userDb_->executeQuery(kSelectSwitchData);
    if (rows == nullptr || userDb_->hadError()) {
        return 0;
    }
    int count = 0;
    while (rows->next()) {
        const long index = rows->intForColumn("id");
        ChannelRecord record{};
        ChannelRecord::setText(record.name, channelName(index));
        // A nickname longer than the field can only come from an edited file; it is cut
        // at a character boundary rather than refused.
        ChannelRecord::setText(record.nickName,
                               rows->stringForColumn("nickName").value_or(std::string()));
        record.time = rows->intForColumn("time");
        record.beTrigger = rows->intForColumn("beTrigger");
        record.beRun = 0;
        state->setControlDataByIndex(index, record);
        ++count;
    }
    return count;
}

void sqliteOperation::insertNewSwitchData() {
    ControlDataObject* state = ControlDataObject::main();
    if (!userDb_ || state == nullptr) {
        return;
    }
    for (long i = 0; i < static_cast<long>(ControlDataObject::kRecordCount); ++i) {
        ChannelRecord record{};
        const std::string name = channelName(i);
        ChannelRecord::setText(record.name, name);
        ChannelRecord::setText(record.nickName, name);
        record.time = 1;
        record.beTrigger = 0;
        record.beRun = 0;
        state->setControlDataByIndex(i, record);
    }
    SqlDatabase& db = *userDb_;
    bool foundRows = false;
    inOneTransaction(db, [&] {
        // Only called when the load found no rows; but a load that gave up on a busy
        // file finds none either, and rows added to the ones it missed would double
        // every channel. Inside the exclusive transaction the count is certain.
        const auto existing = db.executeQuery(kCountSwitchData);
        if (existing == nullptr || !existing->next()) {
            logLastError("count ", db);
            return false;
        }
        foundRows = existing->intForColumn("n") > 0;
        existing->close();
        if (foundRows) {
            return false;
        }
        for (long i = 0; i < static_cast<long>(ControlDataObject::kRecordCount); ++i) {
            const ChannelRecord& record = *state->getControlDataByIndex(i);
            if (!db.executeUpdate(kInsertSwitchData,
                                  {static_cast<std::int32_t>(i), std::string(record.nickName),
                                   record.time, record.beTrigger})) {
                logLastError("insert ", db);
                return false;
            }
        }
        return true;
    });
    if (foundRows) {
        // The rows are there after all: show them instead of the defaults.
        getUserData();
    }
}

void sqliteOperation::saveSwitchData() {
    const ControlDataObject* state = ControlDataObject::main();
    if (!userDb_ || state == nullptr) {
        return;
    }
    SqlDatabase& db = *userDb_;
    inOneTransaction(db, [&] {
        for (long i = 0; i < static_cast<long>(ControlDataObject::kRecordCount); ++i) {
            const ChannelRecord& record = *state->getControlDataByIndex(i);
            // Decimal text on purpose: the integer columns convert it, so the stored
            // values are integers and the id matches numerically.
            if (!db.executeUpdate(kUpdateSwitchData,
                                  {std::string(record.nickName), decimal(record.time),
                                   decimal(record.beTrigger),
                                   decimal(static_cast<std::int32_t>(i))})) {
                logLastError("update ", db);
                return false;
            }
        }
        return true;
    });
}
