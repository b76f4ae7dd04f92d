/*
 * Shows a table of three sections with one row each, whose texts come from a table indexed by
 * section. A tap on the second or third section pushes a new set-up screen onto the navigation
 * stack.
 */
#include "phone/provisioning/introduction_view_controller.h"

#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/provisioning/add_new_view_controller.h"
#include "phone/provisioning/ap_view_controller.h"

#include <QLabel>

IntroductionViewController::IntroductionViewController(QWidget* parent)
    : TableScreen(QString::fromUtf8("添加设备"), parent) {
    // Registers how cells are made, so the dequeue below can hand out "Cell" cells.
    registerCellPrototype(kCellIdentifier, [] { return new TableViewCell(kCellIdentifier); });
}

void IntroductionViewController::viewDidLoad() {
    setBackgroundImage(imageNamed("blankBackGround.png"));
}

int IntroductionViewController::numberOfRowsInSection(int section) {
    // Any section outside 0 to 2 has no rows.
    return section >= 0 && section < kSectionCount ? 1 : 0;
}

TableViewCell* IntroductionViewController::cellForRowAtIndexPath(IndexPath indexPath) {
    TableViewCell* cell = dequeueReusableCellWithIdentifier(kCellIdentifier);
    // A null dequeue result falls back to a freshly made cell.
    if (cell == nullptr) {
        cell = new TableViewCell(kCellIdentifier);
    }
    static constexpr const char* kTexts[kSectionCount] = {kCaption, kSoftApRow, kOneKeyRow};
    // An out-of-range section shows the caption text rather than reading past kTexts.
    const int section = indexPath.section >= 0 && indexPath.section < kSectionCount
                            ? indexPath.section
                            : kCaptionSection;
    cell->textLabel()->setText(QString::fromUtf8(kTexts[section]));
    cell->textLabel()->setAlignment(Qt::AlignCenter);
    return cell;
}

void IntroductionViewController::didSelectRowAtIndexPath(IndexPath indexPath) {
    NavigationStack* stack = navigationStack();
    // Without a navigation stack, a tap does nothing.
    if (stack == nullptr) {
        return;
    }
    // A new screen every time; the row stays selected, as the chooser always left it.
    switch (indexPath.section) {
    case kSoftApSection:
        stack->push(new APViewController);
        return;
    case kOneKeySection:
        stack->push(new AddNewViewController);
        return;
    default:
        return; // the caption
    }
}
