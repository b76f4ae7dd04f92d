// The board's timer records from the window, against the board simulator on 127.0.0.1
// and its pty: an upload fills the frame's table and the dump file with exactly what the
// board sent (beside the program, or in the cache folder when the program's folder cannot
// hold it), behind a progress window, with no poll between its frames; the board's count
// and its failures; a download's exact frame and its failure; the erase with its question;
// and an exit in the middle of a long upload.
#include "sim_board_fixture.h"

#include "tests/pctool/modbus/logic_example.h"
#include "tests/support/captured_log.h"

#include "common/log.h"
#include "pctool/console/logic_list_dlg.h"
#include "pctool/console/progress_dlg.h"
#include "pctool/console/zelkor_view.h"
#include "tests/pctool/console/modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// These are the exact hex texts that the trace produces for the monitor's poll, the count read and
// the erase. commands() and transferOnWire() compare whole sent frames against them.
constexpr const char* kPoll = "01 03 00 10 00 02 C5 CE";
constexpr const char* kReadCount = "01 03 00 78 00 02 44 12";
constexpr const char* kErase = "01 06 00 77 00 01 F8 10";

// rfind starting at position 0 only tests whether the frame begins with the given text. Block
// reads start with AA 55 and block writes with 55 AA.
bool isBlockRead(const std::string& frame) {
    return frame.rfind("AA 55", 0) == 0;
}
bool isBlockWrite(const std::string& frame) {
    return frame.rfind("55 AA", 0) == 0;
}

// Every frame the frame's links sent, and each reply received after a block read.
class Wire {
public:
    // Each call takes the lock, so the links can trace while the test reads sent() or records().
    // Any direction other than "sent" counts as a reply. A reply is kept only when the latest sent
    // frame was a block read, so replies to polls, count reads and block writes never enter
    // records_.
    CModbusLink::Trace trace() {
        return [this](const char* direction, const std::uint8_t* data, std::size_t length) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (std::string(direction) == "sent") {
                sent_.push_back(common::toHex(data, length));
            } else if (!sent_.empty() && isBlockRead(sent_.back())) {
                // The raw reply bytes are appended in the order they arrive. For example, five
                // block reads with replies give five records back to back, which is what the table
                // and the dump are compared with.
                records_.append(reinterpret_cast<const char*>(data), length);
            }
        };
    }
    std::vector<std::string> sent() {
        const std::lock_guard<std::mutex> hold(lock_);
        // A copy is returned, so the caller can scan it while tracing goes on.
        return sent_;
    }
    // The frames sent, polls left out.
    std::vector<std::string> commands() {
        std::vector<std::string> all = sent();
        // Erase-remove drops every poll frame and keeps the other frames in order.
        all.erase(std::remove(all.begin(), all.end(), kPoll), all.end());
        return all;
    }
    // The board's replies to block reads, one after the other: what the dump must hold.
    std::string records() {
        const std::lock_guard<std::mutex> hold(lock_);
        return records_;
    }
    // Both lists are emptied together, so replies to frames sent before the clear cannot be paired
    // with later frames.
    void clear() {
        const std::lock_guard<std::mutex> hold(lock_);
        sent_.clear();
        records_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::string> sent_;
    std::string records_;
};

// Sets an environment variable for as long as it lives; the old value comes back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is kept only when the variable was set. An empty optional therefore means
        // the variable must be unset again, which differs from restoring an empty value.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the same variable twice, in an order that cannot be controlled.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened gives "(none)". This keeps a missing dump apart from an empty one,
// which reads as "".
std::string fileOrNone(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "(none)";
    }
    return file.readAll().toStdString();
}

int threadCount() {
    // On Linux, /proc/self/task holds one directory per thread of the process.
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

LogicRecord workedExample() {
    return workedExampleRule();
}

class LogicLink : public SimBoardFixture {
protected:
    void SetUp() override {
        SimBoardFixture::SetUp();
        // Each window opened by connectBoard is given this folder as its program folder, so it
        // must exist.
        ASSERT_TRUE(programDir_.isValid());
        // FrameFixture puts its own recorder back at the end, and the one before it.
        SetMessageBoxHook(
            [this](const QString& text, MessageBoxStyle style, const QString& caption) {
                messages_.push_back(text.toStdString());
                styles_.push_back(style);
                captions_.push_back(caption.toStdString());
                // Every message is recorded with its style and caption. A YesNo question gets
                // whatever answer_ holds, and every other box gets Ok.
                return style == MessageBoxStyle::YesNo ? answer_ : MessageBoxAnswer::Ok;
            });
    }

    // A fresh window on a fresh simulator, with no message recorded yet.
    bool connectBoard(bool serial, const std::vector<std::string>& simArgs = {}) {
        // The previous window is closed before the new connection is made. The wire is cleared so
        // that nothing it traced carries over.
        frame_.reset();
        wire_.clear();
        const bool connected = connectSimBoard(serial, simArgs, [this](CMainFrame& frame) {
            // The trace and the program folder are set on the frame through connectSimBoard's
            // callback.
            frame.setLinkTrace(wire_.trace());
            frame.setProgramFolder(programDir_.path().toStdString());
        });
        // Messages raised while connecting are dropped, so each test sees only its own.
        messages_.clear();
        styles_.clear();
        captions_.clear();
        return connected;
    }

    // UploadLogic for board 1; true when its `done` ran within `ms`. Meanwhile the
    // progress window's highest position is kept.
    bool upload(int ms = 10000) {
        bool done = false;
        frame_->UploadLogic(1, [&] { done = true; });
        // Gives false when the callback has not run within the given time.
        return waitForTransfer(done, ms);
    }
    std::optional<bool> download(int ms = 10000) {
        bool done = false;
        // ok stays empty if the callback never runs within the time, so a missing result can be
        // told apart from false.
        std::optional<bool> ok;
        frame_->DownloadLogic([&](bool result) {
            done = true;
            ok = result;
        });
        waitForTransfer(done, ms);
        return ok;
    }
    bool waitForTransfer(const bool& done, int ms) {
        // highestPosition_ starts at -1 for each transfer. The window is gone once done is set, so
        // its position and modality are sampled on every check of the wait while it still exists.
        highestPosition_ = -1;
        return QTest::qWaitFor(
            [&] {
                if (CProgressDlg* progress = frame_->progressDialog()) {
                    highestPosition_ = std::max(highestPosition_, progress->pos());
                    progressModality_ = progress->windowModality();
                }
                return done;
            },
            ms);
    }

    // The table's records are joined in slot order, kLogicRecordSize bytes each, so they can be
    // compared byte for byte with the board's replies or with the dump.
    std::string tableBytes() {
        std::string bytes;
        const LogicTable& table = frame_->logicTable();
        for (int i = 0; i < table.LogicCount(); ++i) {
            bytes.append(reinterpret_cast<const char*>(table.slot(i).bytes.data()),
                         kLogicRecordSize);
        }
        return bytes;
    }
    // This is the dump for board 1 when it sits beside the program.
    QString dumpBeside() const { return programDir_.path() + "/temp1"; }

    // How many block frames were sent, and whether any other frame fell between the
    // count read (or the first block frame) and the last block frame.
    struct Transfer {
        long blocks = 0;
        bool interleaved = false;
    };
    // The window starts at the count read. A download sends no count read, so it then starts at
    // the first block frame. last.base() points one past the last block frame, so the scanned
    // range runs from after the start up to that frame. For example, with the frames poll, count,
    // AA55, AA55, poll, only the first AA55 lies in the range, and interleaved stays false.
    Transfer transferOnWire() {
        const std::vector<std::string> all = wire_.sent();
        const auto isBlock = [](const std::string& f) { return isBlockRead(f) || isBlockWrite(f); };
        Transfer t;
        t.blocks = std::count_if(all.begin(), all.end(), isBlock);
        auto first = std::find(all.begin(), all.end(), kReadCount);
        if (first == all.end()) {
            first = std::find_if(all.begin(), all.end(), isBlock);
        }
        const auto last = std::find_if(all.rbegin(), all.rend(), isBlock);
        if (first != all.end() && last != all.rend()) {
            t.interleaved = std::any_of(first + 1, last.base(),
                                        [&](const std::string& f) { return !isBlock(f); });
        }
        return t;
    }

    QTemporaryDir programDir_;
    Wire wire_;
    std::vector<std::string> captions_;
    // A YesNo question is answered Yes unless a test sets otherwise.
    MessageBoxAnswer answer_ = MessageBoxAnswer::Yes;
    int highestPosition_ = -1;
    Qt::WindowModality progressModality_ = Qt::NonModal;
};

TEST_F(LogicLink, AnUploadFillsTheTableAndTheDumpWithWhatTheBoardSentAndNoPollBetween) {
    // The same upload is checked over TCP and over the pty, each on a fresh window and simulator.
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "pty" : "TCP");
        ASSERT_TRUE(connectBoard(serial, {"--records", "5"}));
        // A dump left by an earlier upload is truncated, not appended to.
        QFile stale(dumpBeside());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // 200 bytes of 'x' already lie where the dump will go. The dump must later equal the
        // board's records exactly, so any leftover byte would show.
        stale.write(QByteArray(200, 'x'));
        stale.close();
        // Through the panel's button, as the user does; the list opens after the upload.
        bool listShown = false;
        // The handler is registered before the click because the list opens only once the upload
        // has ended.
        consoletest::WhenShown<CLogicListDlg>(
            [&](CLogicListDlg& list) {
                listShown = true;
                list.reject();
            },
            std::chrono::milliseconds(10000));
        auto* read = findControl<QPushButton>(frame_->rightView(), ids::kReadLogic);
        read->click();
        // The progress window is already present right after the click returns.
        CProgressDlg* progress = frame_->progressDialog();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->windowTitle().toStdString(), "正在处理...");
        EXPECT_NE(findControl<QProgressBar>(progress, ids::kProgressBar), nullptr);
        EXPECT_TRUE(progress->findChildren<QAbstractButton*>().isEmpty()) << "no buttons";
        EXPECT_TRUE(progress->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_FALSE(progress->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // The window's centre lies within 2 pixels of the main window's centre.
        EXPECT_LE((progress->frameGeometry().center() - frame_->frameGeometry().center())
                      .manhattanLength(),
                  2);
        // The transfer cannot be cancelled: Escape and a close leave the window up.
        QTest::keyClick(progress, Qt::Key_Escape);
        progress->close();
        EXPECT_TRUE(progress->isVisible());
        EXPECT_FALSE(read->isEnabled());
        // This is the same sampling as waitForTransfer, but it ends when the read button is
        // enabled again rather than on a done callback.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (CProgressDlg* progress = frame_->progressDialog()) {
                    highestPosition_ = std::max(highestPosition_, progress->pos());
                    progressModality_ = progress->windowModality();
                }
                return read->isEnabled();
            },
            10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return listShown; }, 5000));
        EXPECT_EQ(frame_->progressDialog(), nullptr) << "the progress window is gone";
        EXPECT_EQ(progressModality_, Qt::ApplicationModal);
        EXPECT_GE(highestPosition_, 3) << "the bar followed the records";
        EXPECT_TRUE(messages_.empty());

        const std::string board = wire_.records();
        // Five block reads with five replies were seen on the wire.
        ASSERT_EQ(board.size(), 5 * kLogicRecordSize);
        EXPECT_EQ(frame_->logicTable().LogicCount(), 5);
        EXPECT_EQ(tableBytes(), board);
        EXPECT_EQ(fileOrNone(dumpBeside()), board);

        const Transfer t = transferOnWire();
        EXPECT_EQ(t.blocks, 5);
        EXPECT_FALSE(t.interleaved) << "a poll fell between the frames of the upload";
        const std::vector<std::string> all = wire_.sent();
        // Polls are expected somewhere on the wire, only never between the upload's frames.
        EXPECT_GE(std::count(all.begin(), all.end(), std::string(kPoll)), 1)
            << "the monitor polls before and after";
    }
}

TEST_F(LogicLink, TheDumpGoesToTheCacheFolderWhenTheProgramsFolderCannotHoldIt) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    testlog::CapturedLog log;

    // In the first two rows the dump lands in the cache home's subfolder. In the last row neither
    // place can be written, and no dump should exist anywhere.
    const struct {
        const char* name;
        std::string programFolder;
        std::string cacheHome;
        QString dump; // "" = none anywhere
    } rows[] = {
        {"a program folder that does not exist", programDir_.path().toStdString() + "/gone",
         cache.path().toStdString(), cache.path() + "/zelkor/temp1"},
        {"a program folder under /proc", "/proc/self", cache.path().toStdString(),
         cache.path() + "/zelkor/temp1"},
        {"neither can be written", "/proc/self", "/proc/self/zelkor-cache", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The subfolder is removed for each row, so a dump from an earlier row cannot satisfy a
        // later check.
        QDir(cache.path() + "/zelkor").removeRecursively();
        // The variable gets the row's value for this iteration only and is restored when env goes
        // out of scope.
        ScopedEnv env("XDG_CACHE_HOME", row.cacheHome);
        ASSERT_TRUE(connectBoard(false, {"--records", "3"}));
        // This folder replaces the one connectBoard set, and takes effect for the upload that
        // follows.
        frame_->setProgramFolder(row.programFolder);
        // The log is cleared so the search below sees only the upload's lines.
        log.clear();
        // The upload runs to the end even when no dump can be written, and no message box appears.
        ASSERT_TRUE(upload());
        EXPECT_TRUE(messages_.empty());
        const std::string board = wire_.records();
        ASSERT_EQ(board.size(), 3 * kLogicRecordSize) << "the upload ran whole";
        EXPECT_EQ(tableBytes(), board);
        if (!row.dump.isEmpty()) {
            EXPECT_EQ(fileOrNone(row.dump), board);
        } else {
            EXPECT_EQ(fileOrNone(cache.path() + "/zelkor/temp1"), "(none)");
            const std::vector<std::string> lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                // The log line must give the reason and name both refused places: the path beside
                // the program and the cache home.
                return line.find("no dump of the upload") != std::string::npos &&
                       line.find(row.programFolder + "/temp1") != std::string::npos &&
                       line.find(row.cacheHome) != std::string::npos;
            })) << "the log says where and why";
        }
    }
}

TEST_F(LogicLink, TheBoardsCountDecidesWhatIsRead) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        int stored;
    } rows[] = {
        {"a board reporting 120 gets 100 read", {"--records", "100", "--report-count", "120"}, 100},
        {"count 0: nothing asked, an empty dump", {}, 0},
        // 0x80 and above read as a negative count.
        {"count 200 reads as -56", {"--records", "3", "--report-count", "200"}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(connectBoard(false, row.sim));
        // A longer wait is allowed because one row reads 100 records.
        ASSERT_TRUE(upload(30000));
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(frame_->logicTable().LogicCount(), row.stored);
        EXPECT_EQ(transferOnWire().blocks, row.stored);
        // With no records stored, the dump still exists and is empty. A missing file would read as
        // "(none)", whose size is 6, not 0.
        EXPECT_EQ(fileOrNone(dumpBeside()).size(), row.stored * kLogicRecordSize);
        if (row.stored == 100) {
            const std::vector<std::string> all = wire_.commands();
            const auto last = std::find_if(all.rbegin(), all.rend(), isBlockRead);
            ASSERT_NE(last, all.rend());
            // The first 11 characters cover the first four bytes. Index 99 is 0x63, so a frame for
            // index 99 starts with AA 55 63 00.
            EXPECT_EQ(last->substr(0, 11), "AA 55 63 00") << "the last one asked is index 99";
            EXPECT_FALSE(transferOnWire().interleaved);
        }
    }
}

TEST_F(LogicLink, AFailedCountOrRecordShowsItsMessageAndKeepsWhatCameBefore) {
    const struct {
        const char* name;
        bool serial;
        std::vector<std::string> sim;
        const char* message;
        int kept;
        long blocks;
    } rows[] = {
        {"count read fails",
         true,
         {"--records", "3", "--fault", "silent:120"},
         "读逻辑数出错!",
         0,
         0},
        {"record 2 fails over the pty",
         true,
         {"--records", "5", "--fault", "silent:record:2"},
         "上传失败!",
         2,
         3},
        {"record 2 fails over TCP",
         false,
         {"--records", "5", "--fault", "silent:record:2"},
         "上传失败!",
         2,
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(connectBoard(row.serial, row.sim));
        // The table of an earlier upload goes whatever this one brings.
        frame_->logicTable().LogicAdd(workedExample());
        // Even a failed upload calls done and closes the progress window.
        ASSERT_TRUE(upload()) << "done runs after a failure too";
        EXPECT_EQ(messages_, std::vector<std::string>{row.message});
        EXPECT_EQ(styles_, std::vector<MessageBoxStyle>{MessageBoxStyle::Standard});
        EXPECT_EQ(frame_->progressDialog(), nullptr);
        EXPECT_EQ(frame_->logicTable().LogicCount(), row.kept);
        // When record 2 gets no reply, records 0 and 1 have arrived and the read of record 2 went
        // out: three block frames, two records kept. No frame follows the failed one.
        EXPECT_EQ(transferOnWire().blocks, row.blocks);
        const std::string board = wire_.records();
        EXPECT_EQ(tableBytes(), board.substr(0, row.kept * kLogicRecordSize));
        // The dump holds exactly what the table holds, the records received before the failure.
        EXPECT_EQ(fileOrNone(dumpBeside()), tableBytes());
    }
}

TEST_F(LogicLink, ADownloadSendsTheTableAsBlockFramesWithNoPollBetween) {
    ASSERT_TRUE(connectBoard(false));
    LogicTable& table = frame_->logicTable();
    table.LogicAdd(workedExample());
    LogicRecord second = workedExample();
    // Changing the channel byte makes the second record differ from the other two on the wire.
    second.bytes[LogicRecord::kChannel] = 16;
    table.LogicAdd(second);
    table.LogicAdd(workedExample());
    EXPECT_EQ(download(), std::optional<bool>(true));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(frame_->progressDialog(), nullptr);
    EXPECT_EQ(progressModality_, Qt::ApplicationModal);

    std::string zeros51;
    // This builds the run of 51 " 00" pairs expected in the middle of the first frame.
    for (int i = 0; i < 51; ++i) {
        zeros51 += " 00";
    }
    const std::vector<std::string> commands = wire_.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0],
              "55 AA 00 00 01 01 DD 07 05 0E 08 1E 00 00 00 02 01" + zeros51 + " AA 55 00 00");
    // The second frame differs in its index byte, 01, following the header.
    EXPECT_EQ(commands[1].substr(0, 11), "55 AA 01 00");
    EXPECT_FALSE(transferOnWire().interleaved);

    // The board has them: an upload brings the same three back.
    const std::string sent = tableBytes();
    wire_.clear();
    ASSERT_TRUE(upload());
    EXPECT_EQ(tableBytes(), sent);
}

// The whole round as the user makes it: 读设备逻辑, the board's rules in the list, one
// deleted there, 下载逻辑, and the list closes once the board has the rest.
TEST_F(LogicLink, TheListShowsTheBoardsRulesAndWritesTheEditedTableBack) {
    ASSERT_TRUE(connectBoard(false, {"--records", "2"}));
    std::vector<std::vector<std::string>> rows;
    bool listClosed = false;
    // The handler reads every cell, deletes the first row, and then triggers the download from the
    // list.
    consoletest::WhenShown<CLogicListDlg>(
        [&](CLogicListDlg& list) {
            auto* table = findControl<QTableWidget>(&list, ids::kLogicList);
            for (int r = 0; r < table->rowCount(); ++r) {
                rows.emplace_back();
                for (int c = 0; c < table->columnCount(); ++c) {
                    rows.back().push_back(table->item(r, c)->text().toStdString());
                }
            }
            table->selectRow(0);
            findControl<QPushButton>(&list, ids::kLogicDelete)->click();
            // The handler is connected before the download click so the list's closing is caught.
            // listClosed becomes true only when the list closes accepted.
            QObject::connect(&list, &QDialog::finished,
                             [&](int result) { listClosed = result == QDialog::Accepted; });
            findControl<QPushButton>(&list, ids::kLogicDownload)->click();
        },
        std::chrono::milliseconds(10000));
    findControl<QPushButton>(frame_->rightView(), ids::kReadLogic)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listClosed; }, 15000));

    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"1", "定时开关", "执行一次", "继电器:1", "2024-1-1 6:0:0  输出闭合"},
                        {"2", "定时开关", "每天循环", "继电器:2", "2024-1-1 6:15:0  输出断开"}}));
    EXPECT_TRUE(messages_.empty());
    // The board's second rule went back as its first, and nothing else was written.
    const std::string records = wire_.records();
    ASSERT_EQ(records.size(), 2 * kLogicRecordSize);
    const std::vector<std::string> commands = wire_.commands();
    // The four frames are the count read, two block reads and one block write.
    ASSERT_EQ(commands.size(), 4u); // the count, two reads, one write
    // This is the board's second record in hex, exactly as the board returned it.
    const std::string secondRule = common::toHex(
        reinterpret_cast<const std::uint8_t*>(records.data()) + kLogicRecordSize, kLogicRecordSize);
    // The surviving rule is written at index 00 00, the first slot.
    EXPECT_EQ(commands[3], "55 AA 00 00 " + secondRule + " AA 55 00 00");
}

TEST_F(LogicLink, AFailedRecordEndsTheDownloadWithItsMessage) {
    // The board does not answer the write of record 1.
    ASSERT_TRUE(connectBoard(false, {"--fault", "silent:record:1"}));
    for (int i = 0; i < 3; ++i) {
        frame_->logicTable().LogicAdd(workedExample());
    }
    EXPECT_EQ(download(), std::optional<bool>(false));
    EXPECT_EQ(messages_, std::vector<std::string>{"下载失败!"});
    EXPECT_EQ(styles_, std::vector<MessageBoxStyle>{MessageBoxStyle::Standard});
    // Records 0 and 1 went out, and record 2 was never sent.
    EXPECT_EQ(transferOnWire().blocks, 2) << "the records after the failed one are not sent";
    EXPECT_EQ(frame_->logicTable().LogicCount(), 3) << "the table is kept";
}

TEST_F(LogicLink, TheEraseAsksFirstThenSaysHowItWent) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        MessageBoxAnswer answer;
        std::vector<std::string> frames;
        std::vector<std::string> messages; // after the question
        std::vector<MessageBoxStyle> styles;
    } rows[] = {
        {"No sends nothing", {"--records", "3"}, MessageBoxAnswer::No, {}, {}, {}},
        {"Yes erases",
         {"--records", "3"},
         MessageBoxAnswer::Yes,
         {kErase},
         {"清空设备逻辑成功!"},
         {MessageBoxStyle::Plain}},
        {"a board that does not answer",
         {"--records", "3", "--fault", "silent:119"},
         MessageBoxAnswer::Yes,
         {kErase},
         {"清空设备逻辑失败!"},
         {MessageBoxStyle::Standard}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The erase is checked over the pty, with a fresh window for each row.
        ASSERT_TRUE(connectBoard(true, row.sim));
        // One record is placed in the table to show that the erase does not touch it.
        frame_->logicTable().LogicAdd(workedExample());
        answer_ = row.answer;
        // The question appears before click() returns, so the first message can be checked at
        // once.
        findControl<QPushButton>(frame_->rightView(), ids::kClearLogic)->click();
        ASSERT_FALSE(messages_.empty());
        EXPECT_EQ(messages_[0], "确定需要清除设备的逻辑记录吗？\n将会清除所有的逻辑数据!");
        EXPECT_EQ(styles_[0], MessageBoxStyle::YesNo);
        EXPECT_EQ(captions_[0], "重要提醒");
        auto* read = findControl<QPushButton>(frame_->rightView(), ids::kReadLogic);
        if (row.answer == MessageBoxAnswer::Yes) {
            // While the erase runs, the status bar shows its text, the wait cursor is set and the
            // read button is disabled.
            EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(), "正在清空设备逻辑...");
            EXPECT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_FALSE(read->isEnabled()) << "no other board request while the erase runs";
            // The second message is the erase's result.
            ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.size() == 2; }, 5000));
            EXPECT_EQ(captions_[1], "Zelkor");
        } else {
            // After No, the test waits a while to be sure no frame goes out later.
            QTest::qWait(300);
        }
        // Everything after the question is compared, with styles in the same order.
        EXPECT_EQ(std::vector<std::string>(messages_.begin() + 1, messages_.end()), row.messages);
        EXPECT_EQ(std::vector<MessageBoxStyle>(styles_.begin() + 1, styles_.end()), row.styles);
        EXPECT_EQ(wire_.commands(), row.frames);
        // The cursor set for the erase is removed once the result is known.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(frame_->logicTable().LogicCount(), 1) << "the table is not touched";
        EXPECT_TRUE(QTest::qWaitFor([&] { return read->isEnabled(); }, 1000));
    }
    // After a successful erase the board has no records left.
    ASSERT_TRUE(connectBoard(false, {"--records", "3"}));
    answer_ = MessageBoxAnswer::Yes;
    bool done = false;
    frame_->ClearDeviceLogic([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(messages_.size(), 2u);
    ASSERT_TRUE(upload());
    // The upload finds no records on the erased board.
    EXPECT_EQ(frame_->logicTable().LogicCount(), 0);

    // The question comes first; with the link gone by then, Yes erases nothing and says
    // nothing more.
    frame_->Disconnect();
    // The link must be fully idle before the next erase is tried.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame_->linkState() == CMainFrame::LinkState::Idle; }, 5000));
    messages_.clear();
    wire_.clear();
    done = false;
    frame_->ClearDeviceLogic([&] { done = true; });
    // With no link, done runs before ClearDeviceLogic returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(messages_,
              std::vector<std::string>{"确定需要清除设备的逻辑记录吗？\n将会清除所有的逻辑数据!"});
    // A short wait confirms that no frame goes out later.
    QTest::qWait(200);
    EXPECT_TRUE(wire_.commands().empty());
}

TEST_F(LogicLink, AnExitDuringALongUploadEndsWithinARecordAndLeavesNoThread) {
    // Qt starts threads of its own with the first window; they stay.
    ASSERT_TRUE(connectBoard(false));
    // Closing the first window leaves Qt's own threads running, so they are counted in the
    // baseline.
    frame_.reset();
    const int threadsBefore = threadCount();
    ASSERT_TRUE(connectBoard(false, {"--records", "100"}));
    bool done = false;
    frame_->UploadLogic(1, [&] { done = true; });
    // The exit has to land in the middle of the upload, after at least three block frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transferOnWire().blocks >= 3; }, 5000));
    QElapsedTimer clock;
    clock.start();
    // chooseExit is given the window while its upload is still running.
    chooseExit(*frame_);
    // One record: its 150 ms wait and its reply; far less than the 97 still to come.
    EXPECT_LT(clock.elapsed(), 1000);
    const long blocks = transferOnWire().blocks;
    // Fewer than 10 of the 100 block frames went out.
    EXPECT_LT(blocks, 10);
    EXPECT_EQ(frame_->progressDialog(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A 400 ms wait shows whether any frame or callback arrives after the exit.
    QTest::qWait(400);
    EXPECT_EQ(transferOnWire().blocks, blocks) << "nothing goes out after the exit";
    EXPECT_FALSE(done) << "nothing is posted after the exit";
    EXPECT_TRUE(messages_.empty());
    frame_.reset();
    // Once the window is gone, the process has no more threads than before the upload.
    EXPECT_LE(threadCount(), threadsBefore);
}

} // namespace
