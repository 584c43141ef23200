// Test support of the interface: the QApplication of a test program (with
// the main queue on its event loop) and fakes of the control services.
#pragma once

#include <QApplication>
#include <QDialog>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/interface/CT5ApplicationEntry.h"
#include "app/interface/CT5InterfaceServices.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

// The test program's application, made on first use.
inline QApplication& CT5TestApplication() {
  // QApplication keeps using argc and argv for as long as it lives, so these are static rather
  // than locals. The closing null pointer is not counted in argc.
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  // The static's initialiser runs once, and the application is never deleted, so its destructor
  // cannot run among those of other statics at exit. Make the first call on the test's main
  // thread, since Qt ties the application to the thread that makes it.
  static QApplication* application = [] {
    auto* app = new QApplication(argc, argv);
    CT5InstallMainQueueOnQtEventLoop();
    return app;
  }();
  return *application;
}

// Runs the event loop (and with it the main queue) until the condition holds
// or the time is up; answers the condition.
inline bool CT5RunEventsUntil(const std::function<bool()>& condition, double seconds = 5) {
  // Makes the application if the test has not done so yet, since there are no events to process
  // without one.
  CT5TestApplication();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that already holds answers true even with
  // `seconds` at 0, and one met during the last pass still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // The 10 ms bound one pass over pending events; with none pending the call returns at once, so
    // this loop polls. A handler that blocks can overrun the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs what the main queue holds now, and what that adds, until it is empty.
inline void CT5DrainEvents() {
  // Bounded at 20 rounds, so work that keeps queueing more work cannot hang the test. Qt events go
  // first in a round, since handling them may put new blocks on the main queue.
  for (int round = 0; round < 20; ++round) {
    QCoreApplication::processEvents();
    // Zero means that the main queue had nothing left to run in this round; another answer leads
    // to a new round, as the blocks just run may have added events or blocks.
    if (platform::DrainMainQueue() == 0) {
      QCoreApplication::processEvents();
      return;
    }
  }
}

// Records every call as a line of text.
class CT5CallLog {
 public:
  // Locked, so that calls can be recorded on one thread while another reads the list.
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Answers a copy, which the caller can go through without the lock while further calls are
  // added.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Writes the indexes in the set's order without spaces: 0 and 2 give "[0,2]", an empty set "[]".
// Expected log lines have to match this form exactly.
inline std::string CT5IndexText(const CT5IndexSet& indexes) {
  std::string text = "[";
  for (size_t i = 0; i < indexes.size(); ++i) {
    text += (i ? "," : "") + std::to_string(indexes[i]);
  }
  return text + "]";
}

// Keeps the order given, unsorted: 3 then 1 gives "[3,1]".
inline std::string CT5StatusListText(const std::vector<int64_t>& statuses) {
  std::string text = "[";
  for (size_t i = 0; i < statuses.size(); ++i) {
    text += (i ? "," : "") + std::to_string(statuses[i]);
  }
  return text + "]";
}

// A transcode manager over lists the test sets; completions and counts run
// on a serial queue of its own, as the manager's would.
class CT5FakeTranscodeQueue : public CT5TranscodeQueueSource {
 public:
  CT5CallLog log;
  // The lock covers these two lists only inside the getters and setLists. Use setLists instead of
  // direct assignment once another thread may be reading them.
  std::vector<CT5QueueItemSnapshot> queued;
  std::vector<CT5ConfigurationItemSnapshot> waiting;
  bool idle = true;
  int64_t relatedMergeSeries = 0;
  std::function<void()> idleObserver;

  // The same object that post sends with a notification, so an observer registered for this object
  // receives it.
  std::shared_ptr<void> notificationObject() override { return object_; }
  std::vector<CT5QueueItemSnapshot> queuedTranscodes() override {
    std::lock_guard lock(mutex_);
    return queued;
  }
  std::vector<CT5ConfigurationItemSnapshot> itemsToConfigure() override {
    std::lock_guard lock(mutex_);
    return waiting;
  }
  // Replaces both lists under one lock but posts nothing; a test that wants observers to react
  // calls post afterwards.
  void setLists(std::vector<CT5QueueItemSnapshot> newQueued, std::vector<CT5ConfigurationItemSnapshot> newWaiting) {
    std::lock_guard lock(mutex_);
    queued = std::move(newQueued);
    waiting = std::move(newWaiting);
  }
  void post(const std::string& name) {
    platform::NotificationCenter::defaultCenter()->postNotificationName(name, object_);
  }
  bool isIdle() override { return idle; }
  void setIsIdleObserver(std::function<void()> observer) override { idleObserver = std::move(observer); }
  void asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(int64_t status,
                                                                  std::function<void(uint64_t)> handler) override {
    // Takes the lock inside the getter, so the caller must not hold mutex_ here.
    auto items = queuedTranscodes();
    // The items are captured by value, so the count describes the list at the time of the request,
    // whatever setLists does later. With statuses 1, 2, 1 and a request for 1, the handler gets 2.
    // It is called unchecked, so it must not be empty.
    queue_->async([items, status, handler] {
      uint64_t count = 0;
      for (const auto& item : items) {
        count += item.status == status;
      }
      handler(count);
    });
  }
  void removeAllTranscodes() override { log.add("removeAllTranscodes"); }
  // Leaves the lists as they are; a test that expects the items to change sets new lists itself.
  void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, std::function<void()> completion) override {
    log.add("cancelTranscodesAtIndexes " + CT5IndexText(indexes));
    // The log line is written before this block is queued, so a test woken by the completion finds
    // it there.
    queue_->async([completion] {
      if (completion) {
        completion();
      }
    });
  }
  void cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completion) override {
    log.add("cancelAllTranscodesWithStatus " + std::to_string(status));
    queue_->async([completion] {
      if (completion) {
        completion();
      }
    });
  }
  void removeAllTranscodesWithStatuses(const std::vector<int64_t>& statuses) override {
    log.add("removeAllTranscodesWithStatuses " + CT5StatusListText(statuses));
  }
  void removeAllTranscodesAtIndexes(const CT5IndexSet& indexes) override {
    log.add("removeAllTranscodesAtIndexes " + CT5IndexText(indexes));
  }
  void removeTranscodes(const CT5IndexSet& rows) override { log.add("removeTranscodes " + CT5IndexText(rows)); }
  // Index 1 with restart is logged as "forceProcessing [1] restart", and without it as
  // "forceProcessing [1] waiting".
  void forceProcessingOfPendingTranscodesAtIndexes(const CT5IndexSet& indexes, bool restart) override {
    log.add("forceProcessing " + CT5IndexText(indexes) + (restart ? " restart" : " waiting"));
  }
  void reprocessFinishedItemsAtIndexes(const CT5IndexSet& indexes) override {
    log.add("reprocessFinished " + CT5IndexText(indexes));
  }
  void reprocessSuccessfulItemsAtIndexes(const CT5IndexSet& indexes) override {
    log.add("reprocessSuccessful " + CT5IndexText(indexes));
  }
  void reprocessPrematurelyFinishedItemsAtIndexes(const CT5IndexSet& indexes) override {
    log.add("reprocessPrematurelyFinished " + CT5IndexText(indexes));
  }
  void configurationInterfaceIsReadyForProcessing(uint64_t entry) override {
    log.add("ready " + std::to_string(entry));
  }
  void removeConfigurationInterfaces(const CT5IndexSet& entries) override {
    log.add("removeConfigurationInterfaces " + CT5IndexText(entries));
  }
  void createMergeSeriesForListOfConfigurationInterfaces(const CT5IndexSet& entries) override {
    log.add("merge " + CT5IndexText(entries));
  }
  void createMergeSeriesForAllRelatedConfigurationInterfaces(std::function<void(int64_t)> handler) override {
    log.add("mergeRelated");
    // Read on the calling thread, so a test may change the member afterwards without affecting or
    // racing with this answer.
    const int64_t made = relatedMergeSeries;
    queue_->async([handler, made] { handler(made); });
  }
  void removeTranscodeFileInterfacesFromGroupConfigurationInterface(uint64_t entry, const CT5IndexSet& files,
                                                                    bool createIndependent) override {
    log.add("removeFromGroup " + std::to_string(entry) + " " + CT5IndexText(files) +
            (createIndependent ? " independent" : " dropped"));
  }

 private:
  std::mutex mutex_;
  // Only the identity of this object matters; its value is not used.
  std::shared_ptr<void> object_ = std::make_shared<int>(0);
  // Serial, so completions run one at a time in the order requested. The blocks put on it capture
  // values and not the fake itself.
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("processing queue");
};

// Records requests without a lock, so make and read the calls on one thread.
class CT5FakeAnalysis : public CT5FormatAnalysisSink {
 public:
  struct Call {
    // No value is kept apart from an empty list, so a test can tell which of the two was passed.
    std::optional<std::vector<std::string>> paths;
    int64_t discoveryType = 0;
  };
  std::vector<Call> calls;
  bool idle = true;
  std::function<void()> idleObserver;

  void analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths,
                                       int64_t discoveryType) override {
    calls.push_back({paths, discoveryType});
  }
  bool isIdle() override { return idle; }
  void setIsIdleObserver(std::function<void()> observer) override { idleObserver = std::move(observer); }
};

// Answers modal runs from a script: `onModal` acts on the dialog (clicks a
// button) and the code it ended with is answered; alerts are recorded.
class CT5FakePresenter : public CT5ModalPresenter {
 public:
  std::function<void(QDialog&)> onModal;
  std::vector<std::string> alerts;
  int modalRuns = 0;

  // The dialog is not executed here and no nested event loop runs, so `onModal` has to end it
  // before returning.
  int runModal(QDialog& dialog) override {
    ++modalRuns;
    // Clears a code left by an earlier run. If `onModal` is unset or does not end the dialog, the
    // answer is therefore 0, which is QDialog::Rejected.
    dialog.setResult(0);
    if (onModal) {
      onModal(dialog);
    }
    return dialog.result();
  }
  // Keeps the text as "title: message", leaves the button titles out and answers 0 whatever they
  // are.
  int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
    alerts.push_back(title + ": " + message);
    return 0;
  }
};
