// The 3 by 3 grid of push buttons with which an overlay's anchor cell is
// picked (cells 0 to 8, row by row from the top left), and the empty button
// class of the video tab's crop-anchor grid. The grid highlights one cell
// and tells its delegate which cell was picked.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class CT5OverlayAnchorViewController;

class CT5OverlayAnchorViewDelegate {
 public:
  virtual ~CT5OverlayAnchorViewDelegate() = default;
  virtual void buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController* controller) = 0;
};

// A push button with an on and an off state; draws as the plain button.
class CT5CropAnchorButton : public QPushButton {
 public:
  explicit CT5CropAnchorButton(QWidget* parent = nullptr);
};

// The position a sender that is not one of the grid's buttons gets.
inline constexpr uint64_t kCT5AnchorButtonNotFound = static_cast<uint64_t>(INT64_MAX);

// Places a view inside its container with the shared anchor rule (edge
// padding `padding`) over the container's whole size.
void CT5PlaceViewInContainer(QWidget* view, QWidget* container, int64_t anchorType, int32_t padding);

class CT5OverlayAnchorViewController : public QWidget {
 public:
  explicit CT5OverlayAnchorViewController(QWidget* parent = nullptr);

  // The host outlives its grid.
  void setDelegate(CT5OverlayAnchorViewDelegate* delegate) { delegate_ = delegate; }
  CT5OverlayAnchorViewDelegate* delegate() const { return delegate_; }
  const std::vector<QPushButton*>& anchorButtonList() const { return anchorButtonList_; }

  void addAnchorViewToSuperView(QWidget* container, int64_t anchorType);
  // The centre button for a cell not below the number of buttons.
  QPushButton* anchorButtonForIndex(uint64_t index) const;
  void highlightButtonAtIndex(uint64_t index) { highlightButtonAtIndex(index, false); }
  void highlightButtonAtIndex(uint64_t index, bool callDelegate);
  void anchorButtonPressed(QObject* sender);
  // The cell whose button is on; kCT5AnchorButtonNotFound when none is.
  uint64_t highlightedIndex() const;

 private:
  std::vector<QPushButton*> anchorButtonList_;
  CT5OverlayAnchorViewDelegate* delegate_ = nullptr;
};
