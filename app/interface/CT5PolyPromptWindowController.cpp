/*
 * Lays out a modal prompt and turns each way of answering it into a number that ends the modal
 * run. A caller first asks userSpecifiedNotToAskAgainForPromptType, then prepares the prompt for
 * its type, runs it, and passes the result to responseTranslatesToCanceled. The active type set
 * while preparing decides whether the secondary button records the box in the registry.
 */
#include "app/interface/CT5PolyPromptWindowController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CT5PromptWindowController::CT5PromptWindowController(QWidget* parent) : QDialog(parent) {
  setObjectName("CT5PromptWindow");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setWordWrap(true);
  doNotAskAgain_ = new QCheckBox("Do not ask again", this);
  primaryButton_ = new QPushButton(this);
  secondaryButton_ = new QPushButton(this);
  tertiaryButton_ = new QPushButton(this);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(doNotAskAgain_);
  buttons->addStretch();
  buttons->addWidget(tertiaryButton_);
  buttons->addWidget(secondaryButton_);
  buttons->addWidget(primaryButton_);
  layout->addWidget(label_);
  layout->addLayout(buttons);
}

void CT5PromptWindowController::setLabelText(const std::string& text) { label_->setText(QString::fromStdString(text)); }

void CT5PromptWindowController::prepareForModalSession() {
  for (QPushButton* button : {primaryButton_, secondaryButton_, tertiaryButton_}) {
    button->setDefault(button == primaryButton_);
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Return; clearing the flag on the other two keeps Return on the primary button.
    button->setAutoDefault(button == primaryButton_);
  }
}

CT5PolyPromptWindowController::CT5PolyPromptWindowController(QWidget* parent) : CT5PromptWindowController(parent) {
  // The window is built here, so the registry starts empty now.
  commandDoNotAskAgainRegistry_.emplace();
  QObject::connect(primaryButton(), &QPushButton::clicked, this, [this] { primaryOptionSelected(); });
  QObject::connect(secondaryButton(), &QPushButton::clicked, this, [this] { secondaryOptionSelected(); });
  QObject::connect(tertiaryButton(), &QPushButton::clicked, this, [this] { tertiaryOptionSelected(); });
}

void CT5PolyPromptWindowController::prepareForModalSessionForPromptType(int64_t type, const std::string& message) {
  prepareForModalSession();
  // The window is reused between prompts, so a tick left from the last one would otherwise count
  // as an answer to this one.
  setDoNotAskAgain(false);
  activePromptType_ = type;
  setLabelText(message);
  // Other types change only the message and the active type; texts and visible buttons stay as the
  // last prompt left them.
  if (type == kCT5PromptTypeDeletePresets) {
    primaryButton()->setText("Cancel");
    secondaryButton()->setText("Delete");
    primaryButton()->setVisible(true);
    secondaryButton()->setVisible(true);
    tertiaryButton()->setVisible(false);
  }
}

bool CT5PolyPromptWindowController::userSpecifiedNotToAskAgainForPromptType(int64_t type) {
  if (!commandDoNotAskAgainRegistry_) {
    commandDoNotAskAgainRegistry_.emplace();
  }
  // Looked up with find, so that asking does not add an entry. A missing entry and a stored false
  // both mean that the prompt is shown.
  auto found = commandDoNotAskAgainRegistry_->find(type);
  return found != commandDoNotAskAgainRegistry_->end() && found->second;
}

void CT5PolyPromptWindowController::endWithResponse(int64_t response) {
  // Stored before done, which ends the modal run and emits the dialog's signals, so that code
  // reacting to them reads the new response.
  lastIssuedResponse_ = response;
  done(int(response));
}

void CT5PolyPromptWindowController::primaryOptionSelected() { endWithResponse(1); }

void CT5PolyPromptWindowController::secondaryOptionSelected() {
  // Only Delete records the box. If Cancel did so too, a ticked box would make later deletions go
  // ahead without a question.
  if (activePromptType_ == kCT5PromptTypeDeletePresets) {
    if (!commandDoNotAskAgainRegistry_) {
      commandDoNotAskAgainRegistry_.emplace();
    }
    (*commandDoNotAskAgainRegistry_)[activePromptType_] = doNotAskAgain();
  }
  endWithResponse(2);
}

void CT5PolyPromptWindowController::tertiaryOptionSelected() { endWithResponse(3); }

bool CT5PolyPromptWindowController::responseTranslatesToCanceled(int64_t response, int64_t type) {
  // In the delete prompt 1 is Cancel, although it equals QDialog::Accepted, so answers have to be
  // judged here and not by the dialog's accepted state.
  return response == 1 && type == kCT5PromptTypeDeletePresets;
}
