// The pull-down header above the pad's table: the user drags the table down past the top,
// lets go, and the pad refreshes (asks the module for its switch states).
//
//   pulled down 65 points or less   "Pull down to refresh..."
//   pulled down beyond 65 points    "Release to refresh..."
//   let go beyond 65 points         the delegate's refreshTableHeaderDidTriggerRefresh, and
//                                   "Loading..." with 60 points of the header kept in view
//   refreshScrollViewDataSourceDidFinishedLoading
//                                   slides the header away and records the time
//
// Release triggers exactly when the header says "Release to refresh...": a release at 65
// points or less, or while a refresh is running (the header's own, or one the delegate
// reports through refreshTableHeaderDataSourceIsLoading), triggers nothing.
//
// The second line shows "Last Updated: <time>" for the last finished refresh, kept in the
// user defaults under "RefreshTableView_LastRefresh" as seconds since 1970-01-01 UTC (a
// double), so it survives a restart; empty until the first refresh ever finishes.
//
// The host lays the header out above its scroll area and feeds it the drag: either
// through the phone-style scroll callbacks (refreshScrollViewDidScroll with the content
// offset, refreshScrollViewDidEndDragging) or with RefreshDragTracker below, which turns a
// mouse drag on a scroll area into those calls. The header's height follows the pull, so
// the table moves down with the finger. GUI thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractScrollArea;
class QLabel;
class QVariantAnimation;
class RefreshTableHeaderView;

// Implemented by the screen that owns the table (the pad).
class RefreshTableHeaderDelegate {
public:
    virtual ~RefreshTableHeaderDelegate() = default;

    virtual void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView* header) = 0;
    // True while the screen's refresh runs: a new pull then starts nothing.
    virtual bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView* header) = 0;
    // The time to record when a refresh finishes (normally now).
    virtual QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView* header) = 0;

protected:
    RefreshTableHeaderDelegate() = default;
    RefreshTableHeaderDelegate(const RefreshTableHeaderDelegate&) = default;
    RefreshTableHeaderDelegate& operator=(const RefreshTableHeaderDelegate&) = default;
};

class RefreshTableHeaderView : public QWidget {
    Q_OBJECT
public:
    enum class State { Normal, Pulling, Loading };

    static constexpr double kTriggerDistance = 65.0; // points
    static constexpr double kLoadingInset = 60.0;    // points kept in view while loading
    static constexpr const char* kLastRefreshKey = "RefreshTableView_LastRefresh";

    explicit RefreshTableHeaderView(QWidget* parent = nullptr);
    ~RefreshTableHeaderView() override;

    // Not owned; must outlive the header or be unset first.
    void setDelegate(RefreshTableHeaderDelegate* delegate) { delegate_ = delegate; }
    RefreshTableHeaderDelegate* delegate() const { return delegate_; }

    // The host's scroll view moved while the user drags it: `contentOffset` is the
    // vertical content offset in points, negative when the table is pulled down past its
    // top (-70 = pulled down 70 points).
    void refreshScrollViewDidScroll(double contentOffset);
    // The user let go of the table.
    void refreshScrollViewDidEndDragging();
    // The refresh the header triggered is done.
    void refreshScrollViewDataSourceDidFinishedLoading();

    // The same drag in plain terms: pulled down `points` (0 = at the top), then let go.
    void setPullDistance(double points) { refreshScrollViewDidScroll(-points); }
    void release() { refreshScrollViewDidEndDragging(); }

    State state() const { return state_; }
    double pullDistance() const { return pull_; }
    // The part of the header in view once the current drag or animation settles: the pull
    // while dragging, at least 60 points while loading, 0 otherwise.
    double visibleHeight() const;
    QString statusText() const;
    QString lastUpdatedText() const;
    // Rereads the recorded time of the last finished refresh.
    void refreshLastUpdatedDate();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setState(State state);
    void applyHeight();

    RefreshTableHeaderDelegate* delegate_ = nullptr;
    State state_ = State::Normal;
    double pull_ = 0;
    QWidget* panel_ = nullptr;
    QLabel* arrow_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* lastUpdated_ = nullptr;
    QVariantAnimation* slide_ = nullptr;
};

// Turns a vertical mouse drag on a scroll area into the header's scroll callbacks, the way
// a finger drags the phone's table: the drag scrolls the content, and what is left over
// once the content is at its top pulls the header down. Watches the area's viewport (where
// unhandled presses on the content land); a press on a button stays the button's. Lives as
// a child of the area.
class RefreshDragTracker : public QObject {
    Q_OBJECT
public:
    RefreshDragTracker(QAbstractScrollArea* area, RefreshTableHeaderView* header);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* area_;
    // Compared with, never called through: see eventFilter.
    QWidget* const viewport_;
    QPointer<RefreshTableHeaderView> header_;
    bool dragging_ = false;
    double startY_ = 0;
    int startValue_ = 0;
};
