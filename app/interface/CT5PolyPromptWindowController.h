// Prompt windows: a message, up to three buttons and a "do not ask again"
// box. The typed prompt sets its buttons per prompt type and remembers, for
// this launch only, whether the user asked not to be asked again.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Confirms deleting presets: "Cancel" (primary), "Delete" (secondary).
inline constexpr int64_t kCT5PromptTypeDeletePresets = 1;

class CT5PromptWindowController : public QDialog {
 public:
  explicit CT5PromptWindowController(QWidget* parent = nullptr);

  std::string labelText() const { return label_->text().toStdString(); }
  void setLabelText(const std::string& text);
  bool doNotAskAgain() const { return doNotAskAgain_->isChecked(); }
  void setDoNotAskAgain(bool on) { doNotAskAgain_->setChecked(on); }
  QPushButton* primaryButton() const { return primaryButton_; }
  QPushButton* secondaryButton() const { return secondaryButton_; }
  QPushButton* tertiaryButton() const { return tertiaryButton_; }
  QCheckBox* doNotAskAgainBox() const { return doNotAskAgain_; }

  // Return chooses the primary button.
  void prepareForModalSession();

 private:
  QLabel* label_;
  QCheckBox* doNotAskAgain_;
  QPushButton* primaryButton_;
  QPushButton* secondaryButton_;
  QPushButton* tertiaryButton_;
};

class CT5PolyPromptWindowController : public CT5PromptWindowController {
 public:
  explicit CT5PolyPromptWindowController(QWidget* parent = nullptr);

  int64_t activePromptType() const { return activePromptType_; }
  int64_t lastIssuedResponse() const { return lastIssuedResponse_; }

  void prepareForModalSessionForPromptType(int64_t type, const std::string& message);
  bool userSpecifiedNotToAskAgainForPromptType(int64_t type);
  // The button actions: 1 primary, 2 secondary, 3 tertiary; each ends the
  // modal run with its number as the code.
  void primaryOptionSelected();
  void secondaryOptionSelected();
  void tertiaryOptionSelected();
  static bool responseTranslatesToCanceled(int64_t response, int64_t type);
  // Escape or the window's close button answer as the primary (default)
  // button, so a prompt closed without a choice never confirms anything.
  void reject() override { primaryOptionSelected(); }

 private:
  void endWithResponse(int64_t response);

  std::optional<std::map<int64_t, bool>> commandDoNotAskAgainRegistry_;
  int64_t activePromptType_ = 0;
  int64_t lastIssuedResponse_ = 0;
};
