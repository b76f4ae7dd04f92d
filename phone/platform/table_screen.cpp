/*
 * Builds the table as a frameless scroll area whose content widget holds one vertical layout of
 * section spacings and cells. reloadData empties that layout, parks the cells it showed in
 * reusable_ by identifier, and asks the subclass again for counts and cells;
 * dequeueReusableCellWithIdentifier hands parked cells out before turning to the registered
 * prototypes. rows_ ties each shown cell to its index path, so a cell's tapped signal reaches
 * cellTapped and becomes didSelectRowAtIndexPath. showEvent does the first reload only when none
 * has happened yet.
 */
#include "phone/platform/table_screen.h"

#include "common/log.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr const char* kTag = "TableScreen";
constexpr double kImageScale = 2.0;
} // namespace

TableScreen::TableScreen(const QString& title, QWidget* parent) : Screen(title, parent) {
    // With the widget resizable and the horizontal bar off, the content follows the viewport's
    // width, so rows never scroll sideways.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    content_ = new QWidget;
    // Clear, so that the background image shows between and behind the rows.
    content_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(content_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    scroll_->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
}

TableScreen::~TableScreen() = default;

void TableScreen::setBackgroundImage(const QPixmap& image) {
    QWidget* viewport = scroll_->viewport();
    viewport->setAutoFillBackground(true);
    QPalette palette = viewport->palette();
    // The app's images are drawn at twice their size in points.
    QPixmap scaled = image;
    scaled.setDevicePixelRatio(kImageScale);
    palette.setBrush(QPalette::Window, QBrush(scaled));
    viewport->setPalette(palette);
}

void TableScreen::showEvent(QShowEvent* event) {
    Screen::showEvent(event);
    // Only the first showing reloads: a later show keeps the rows as they are, and a screen that
    // called reloadData before being shown is not reloaded again here.
    if (reloadCount_ == 0) {
        reloadData();
    }
}

void TableScreen::registerCellPrototype(const QString& identifier, CellPrototype make) {
    prototypes_.insert(identifier, std::move(make));
}

TableViewCell* TableScreen::dequeueReusableCellWithIdentifier(const QString& identifier) {
    // operator[] makes an empty list for an identifier seen for the first time; takeFirst hands
    // out the cell shown earliest.
    QList<TableViewCell*>& spare = reusable_[identifier];
    if (!spare.isEmpty()) {
        return spare.takeFirst();
    }
    const auto prototype = prototypes_.constFind(identifier);
    // A prototype registered as an empty function counts as none.
    if (prototype == prototypes_.constEnd() || !*prototype) {
        return nullptr;
    }
    return (*prototype)();
}

void TableScreen::reloadData() {
    ++reloadCount_;
    // The cells shown so far go back for reuse, in the order they were shown.
    for (const Row& row : rows_) {
        rowsLayout_->removeWidget(row.cell);
        disconnect(row.cell, &TableViewCell::tapped, this, nullptr);
        row.cell->hide();
        // An unnamed cell is deleted later rather than now, because a reload may run from inside
        // that cell's own tapped signal, via cellTapped and didSelectRowAtIndexPath.
        if (row.cell->reuseIdentifier().isEmpty()) {
            row.cell->deleteLater();
        } else {
            reusable_[row.cell->reuseIdentifier()].append(row.cell);
        }
    }
    rows_.clear();
    // The cells are already out of the layout, so only the section spacings and the final stretch
    // are left to delete.
    while (QLayoutItem* spacing = rowsLayout_->takeAt(0)) {
        delete spacing;
    }

    const int sections = numberOfSectionsInTableView();
    for (int section = 0; section < sections; ++section) {
        // Each section opens with a gap: two sections of 3 and 1 rows lay out as gap, 3 cells,
        // gap, 1 cell, stretch.
        rowsLayout_->addSpacing(kSectionSpacing);
        const int count = numberOfRowsInSection(section);
        for (int row = 0; row < count; ++row) {
            const IndexPath indexPath{section, row};
            TableViewCell* cell = cellForRowAtIndexPath(indexPath);
            if (cell == nullptr) {
                common::logLine(kTag, "no cell for section %d row %d", section, row);
                // The fallback cell has an empty identifier, so the next reload deletes it instead
                // of parking it.
                cell = new TableViewCell(QString());
            }
            // A cell given out twice in one reload would be shown in one place only.
            for (QList<TableViewCell*>& spare : reusable_) {
                spare.removeAll(cell);
            }
            cell->setParent(content_);
            // A reused cell may still be lit from the tap that led here, so its selection is
            // cleared without a fade.
            cell->setSelected(false, false);
            rowsLayout_->addWidget(cell);
            cell->show();
            connect(cell, &TableViewCell::tapped, this, &TableScreen::cellTapped);
            rows_.push_back({indexPath, cell});
        }
    }
    // The stretch keeps the rows at the top when they do not fill the viewport.
    rowsLayout_->addStretch(1);
}

TableViewCell* TableScreen::visibleCell(IndexPath indexPath) const {
    for (const Row& row : rows_) {
        if (row.indexPath == indexPath) {
            return row.cell;
        }
    }
    return nullptr;
}

bool TableScreen::selectRow(IndexPath indexPath) {
    TableViewCell* cell = visibleCell(indexPath);
    if (cell == nullptr) {
        return false;
    }
    // Lights the cell and takes the same path a tap would; a row that is not shown gives false and
    // selects nothing.
    cell->setSelected(true, false);
    cellTapped(cell);
    return true;
}

void TableScreen::deselectRowAtIndexPath(IndexPath indexPath, bool animated) {
    if (TableViewCell* cell = visibleCell(indexPath)) {
        cell->setSelected(false, animated);
    }
}

void TableScreen::cellTapped(TableViewCell* cell) {
    for (const Row& row : rows_) {
        if (row.cell == cell) {
            // A copy: the screen may reload, and so replace rows_, from inside.
            const IndexPath indexPath = row.indexPath;
            didSelectRowAtIndexPath(indexPath);
            return;
        }
    }
}
