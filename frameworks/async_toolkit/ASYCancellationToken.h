#pragma once

#include "platform/foundation/value.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform

// The token's states as stored in "internalStatus".
enum : int64_t {
  kASYCancellationTokenAlive = 0,
  kASYCancellationTokenImmortal = 1,
  kASYCancellationTokenCanceled = 2,
};

// A flag shared between the one who may cancel work and the work itself.
// Only an alive token can be cancelled; immortal and cancelled are final.
class ASYCancellationToken : public platform::Archivable {
 public:
  ASYCancellationToken() = default;

  // A new alive token.
  static std::shared_ptr<ASYCancellationToken> aliveToken();
  // One shared token per process, made on first use.
  static std::shared_ptr<ASYCancellationToken> canceledToken();
  static std::shared_ptr<ASYCancellationToken> immortalToken();

  bool isCanceled() const noexcept { return status_.load() == kASYCancellationTokenCanceled; }
  // Alive becomes cancelled; an immortal or cancelled token stays as it is.
  void cancel() noexcept;

  int64_t internalStatus() const noexcept { return status_.load(); }
  // Sets the status as given, past the rules of cancel().
  void setInternalStatus(int64_t status) noexcept { status_.store(status); }

  // Archive: the status as an integer number under "internalStatus".
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"ASYCancellationToken", "NSObject"}; }
  // Registers the class with the unarchiver (also done when the library
  // loads); safe to call again.
  static void registerArchiveClass();

 private:
  std::atomic<int64_t> status_{kASYCancellationTokenAlive};
};
