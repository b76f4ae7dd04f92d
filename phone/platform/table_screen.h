// A screen that is one grouped table: sections of rows, the phone's table view with its
// screen as data source and delegate. A subclass says how many sections and rows there
// are, gives the cell of each row and hears which row was tapped; the table asks for
// every row on each reloadData (all rows of the app's tables fit on the screen, so every
// reload draws every row), the first time when the screen is first shown.
//
// Cells are reused by identifier: a reload hands the cells it showed back to the table,
// and dequeueReusableCellWithIdentifier gives them out again, in the order they were
// shown, so a row gets back the cell it had (a field keeps its focus and cursor across
// a redraw). With none to give out, a prototype registered for the identifier makes a
// fresh one (the cells the phone's interface description lays out); without a prototype
// the answer is nullptr and the screen makes a plain cell. GUI thread only.
#pragma once

#include "phone/platform/screen.h"
#include "phone/platform/table_view_cell.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

struct IndexPath {
    int section = 0;
    int row = 0;
    bool operator==(const IndexPath&) const = default;
};

class TableScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int kSectionSpacing = 20;

    explicit TableScreen(const QString& title = {}, QWidget* parent = nullptr);
    ~TableScreen() override;

    // Asks the subclass for every section, row and cell again.
    void reloadData();
    // The subclass's cell for the identifier, reused or from its prototype, or nullptr.
    TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
    using CellPrototype = std::function<TableViewCell*()>;
    void registerCellPrototype(const QString& identifier, CellPrototype make);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);

    // The cell shown for a row, or nullptr; what a tap on it does, for tests and tools.
    TableViewCell* visibleCell(IndexPath indexPath) const;
    bool selectRow(IndexPath indexPath);
    // Reloads so far (the first one included).
    int reloadCount() const { return reloadCount_; }

    // Drawn behind the cells from the top left, at the points it was drawn for.
    void setBackgroundImage(const QPixmap& image);

protected:
    virtual int numberOfSectionsInTableView() { return 1; }
    virtual int numberOfRowsInSection(int section) = 0;
    // Never nullptr: return a plain TableViewCell when there is nothing to reuse.
    virtual TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) = 0;
    virtual void didSelectRowAtIndexPath(IndexPath indexPath) { (void)indexPath; }

    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        IndexPath indexPath;
        TableViewCell* cell;
    };
    void cellTapped(TableViewCell* cell);

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
    QHash<QString, QList<TableViewCell*>> reusable_;
    QHash<QString, CellPrototype> prototypes_;
    int reloadCount_ = 0;
};
