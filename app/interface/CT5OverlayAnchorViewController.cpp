/*
 * Builds nine checkable buttons and keeps the picked one lit. A click goes through
 * anchorButtonPressed, which turns the button into its position in anchorButtonList_, and on to
 * highlightButtonAtIndex, which sets the checked states and calls the delegate. Those checked
 * states are the only record of the choice, and highlightedIndex reads it back from them. Placing
 * a view in a container is separate and takes its frame from AVMImage.
 */
#include "app/interface/CT5OverlayAnchorViewController.h"

#include <QGridLayout>
#include <algorithm>

#include "media/time_imaging/image/AVMImage.h"

CT5CropAnchorButton::CT5CropAnchorButton(QWidget* parent) : QPushButton(parent) {
  setCheckable(true);
  setFixedSize(24, 24);
}

void CT5PlaceViewInContainer(QWidget* view, QWidget* container, int64_t anchorType, int32_t padding) {
  if (!view || !container) return;
  if (view->parentWidget() != container) view->setParent(container);
  const QSize size = view->size().isEmpty() ? view->sizeHint() : view->size();
  const platform::Rect frame = AVMImage::properlyPositionedOverlayFrame(
      platform::RectMake(0, 0, size.width(), size.height()),
      platform::RectMake(0, 0, container->width(), container->height()), anchorType, padding);
  view->setGeometry(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y), size.width(), size.height());
  // setParent hides the widget it moves, so the view has to be shown again.
  view->show();
}

CT5OverlayAnchorViewController::CT5OverlayAnchorViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("CT5OverlayAnchorView");
  auto* grid = new QGridLayout(this);
  grid->setSpacing(2);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int cell = 0; cell < 9; ++cell) {
    auto* button = new CT5CropAnchorButton(this);
    button->setObjectName(QString("anchorCell%1").arg(cell));
    grid->addWidget(button, cell / 3, cell % 3);
    connect(button, &QPushButton::clicked, this, [this, button] { anchorButtonPressed(button); });
    anchorButtonList_.push_back(button);
  }
  adjustSize();
}

void CT5OverlayAnchorViewController::addAnchorViewToSuperView(QWidget* container, int64_t anchorType) {
  adjustSize();
  CT5PlaceViewInContainer(this, container, anchorType, 5);
}

QPushButton* CT5OverlayAnchorViewController::anchorButtonForIndex(uint64_t index) const {
  // A position from 9 up, kCT5AnchorButtonNotFound included, gives element 4, the cell in row 1
  // and column 1.
  if (index >= anchorButtonList_.size()) return anchorButtonList_[4];
  return anchorButtonList_[index];
}

void CT5OverlayAnchorViewController::highlightButtonAtIndex(uint64_t index, bool callDelegate) {
  QPushButton* on = anchorButtonForIndex(index);
  for (QPushButton* button : anchorButtonList_) {
    if (button != on) button->setChecked(false);
  }
  // Qt flips a checkable button before it emits clicked, so pressing the lit button arrives here
  // with it off; this line lights it again.
  on->setChecked(true);
  // The delegate gets the index as it was passed in: 12 lights cell 4 but is reported as 12.
  if (callDelegate && delegate_) delegate_->buttonSelectedAtIndex(index, this);
}

void CT5OverlayAnchorViewController::anchorButtonPressed(QObject* sender) {
  const auto found = std::find(anchorButtonList_.begin(), anchorButtonList_.end(), sender);
  const uint64_t index =
      found == anchorButtonList_.end() ? kCT5AnchorButtonNotFound : uint64_t(found - anchorButtonList_.begin());
  highlightButtonAtIndex(index, true);
}

uint64_t CT5OverlayAnchorViewController::highlightedIndex() const {
  // Until the first highlight no button is checked, and the loop finds nothing.
  for (size_t cell = 0; cell < anchorButtonList_.size(); ++cell) {
    if (anchorButtonList_[cell]->isChecked()) return cell;
  }
  return kCT5AnchorButtonNotFound;
}
