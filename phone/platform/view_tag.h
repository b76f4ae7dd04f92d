// Tags: the small integers the phone platform lets a screen put on a view and find it by
// again (the pad's buttons, a cell's subviews 100 to 102, the text fields 300 to 302).
// Kept as the widget's "tag" property. GUI thread only.
#pragma once

class QWidget;

void setViewTag(QWidget* view, int tag);
// -1 when the view has no tag.
int viewTag(const QWidget* view);
// `root` itself or its first descendant with `tag`, breadth first, as the platform finds
// them; nullptr when there is none.
QWidget* viewWithTag(QWidget* root, int tag);
