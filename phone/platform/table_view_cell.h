// One row of a table screen (table_screen.h): a text at the left, an optional disclosure
// mark at the right, and whatever subviews the screen adds (found again by tag,
// view_tag.h). Clear background and grey text, as the settings screens draw them. A tap
// on the row (not on a field or button inside it) selects it: the row lights up until the
// screen deselects it, with a short fade when animated. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVariantAnimation;

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kFadeMs = 250;

    enum class Accessory { None, DisclosureIndicator };

    // An empty identifier: a cell that is never reused.
    explicit TableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    QString reuseIdentifier() const { return reuseIdentifier_; }
    QLabel* textLabel() const { return textLabel_; }
    void setAccessoryType(Accessory accessory);
    Accessory accessoryType() const { return accessory_; }

    bool isSelected() const { return selected_; }
    void setSelected(bool selected, bool animated);

signals:
    // A tap that began and ended on the row itself.
    void tapped(TableViewCell* cell);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeAccessory();

    QString reuseIdentifier_;
    QLabel* textLabel_ = nullptr;
    QLabel* accessoryView_ = nullptr;
    Accessory accessory_ = Accessory::None;
    bool selected_ = false;
    bool pressed_ = false;
    double highlight_ = 0; // 1 = fully lit
    QVariantAnimation* fade_ = nullptr;
};
