// The phone's persistent store: the server settings and device id in systemInfo.db, the
// per-channel nickname, pulse time and trigger flag in switchData.db, both in the app's
// data folder. It keeps no state of its own beyond the two connections: loads copy into
// the shared control state, saves read from it. One instance per process, created at
// launch and reached through main(); main thread only, no locks.
#pragma once

#include "phone/store/sql_database.h"

#include <functional>
#include <memory>
#include <string>

class sqliteOperation {
public:
    // Shows a message to the user. The store stays free of the UI toolkit: the app hands
    // in its alert, and until it does the message only goes to the log.
    using AlertFunction = std::function<void(const std::string& title, const std::string& message,
                                             const std::string& button)>;
    static void setAlertFunction(AlertFunction alert);

    // The single store, or nullptr before it was created; callers then skip their
    // request.
    static sqliteOperation* main();
    // Creates the store on the first call and returns it; later calls return the same
    // one. Each file stands on its own: when systemInfo.db cannot be used the user gets
    // an alert and the server settings keep their defaults for the run, while the
    // channels in switchData.db still load and save; a switchData.db that cannot be used
    // is only logged, and the server settings still work.
    static sqliteOperation* init();
    // Drops the single store and its connections, so that a test can launch again.
    static void resetForTest();

    ~sqliteOperation();
    sqliteOperation(const sqliteOperation&) = delete;
    sqliteOperation& operator=(const sqliteOperation&) = delete;

    // Opens switchData.db and makes sure its table exists; nothing when already done.
    void initSwitchData();

    void getSystemLoginInfo();
    // Replaces the single stored row with the control state's server and device id, in
    // one transaction: a save that fails keeps the row there was.
    void saveSystemLoginInfo();
    // Rows read, including rows whose id names no channel; 0 on error or none.
    int getUserData();
    // The first launch: default records into the control state and 16 rows on disk. When
    // the file holds rows after all (a load gave up on a busy file), those are loaded
    // instead and nothing is added.
    void insertNewSwitchData();
    // Nickname, time and trigger flag of all 16 records, in one transaction. Saves give up
    // after about two seconds on a file another program holds.
    void saveSwitchData();

    // Null when systemInfo.db could not be used; server loads and saves then do nothing.
    SqlDatabase* systemInfoDb() const { return systemInfoDb_.get(); }
    SqlDatabase* userDb() const { return userDb_.get(); }

private:
    sqliteOperation() = default;
    // Opens systemInfo.db and makes sure its table exists, or alerts and leaves it unset.
    void initSystemInfo();

    std::unique_ptr<SqlDatabase> systemInfoDb_;
    std::unique_ptr<SqlDatabase> userDb_;
};
