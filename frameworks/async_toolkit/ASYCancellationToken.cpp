/*
 * Implements a cancellation flag as one atomic status, with shared cancelled and immortal tokens
 * and keyed archiving of the status. Cancelling goes through a compare-and-exchange, while
 * decoding and the shared tokens set the status directly.
 */
#include "frameworks/async_toolkit/ASYCancellationToken.h"

#include "platform/foundation/keyed_archive.h"

namespace {
// Part of the archive format: an archive without this key decodes as an alive token.
constexpr const char* kInternalStatusKey = "internalStatus";
}  // namespace

std::shared_ptr<ASYCancellationToken> ASYCancellationToken::aliveToken() {
  return std::make_shared<ASYCancellationToken>();
}

std::shared_ptr<ASYCancellationToken> ASYCancellationToken::canceledToken() {
  // A function-local static is initialized once even when several threads make the first call.
  static const auto token = [] {
    auto made = std::make_shared<ASYCancellationToken>();
    made->setInternalStatus(kASYCancellationTokenCanceled);
    return made;
  }();
  return token;
}

std::shared_ptr<ASYCancellationToken> ASYCancellationToken::immortalToken() {
  static const auto token = [] {
    auto made = std::make_shared<ASYCancellationToken>();
    made->setInternalStatus(kASYCancellationTokenImmortal);
    return made;
  }();
  return token;
}

void ASYCancellationToken::cancel() noexcept {
  int64_t expected = kASYCancellationTokenAlive;
  // Swaps only if the status is still alive (0). An immortal token (1) fails the comparison and
  // keeps its status, with no gap between check and change.
  status_.compare_exchange_strong(expected, kASYCancellationTokenCanceled);
}

bool ASYCancellationToken::initWithCoder(platform::KeyedUnarchiver& coder) {
  platform::Value status = coder.decodeObjectForKey(kInternalStatusKey);
  if (status.isNull()) {
    setInternalStatus(kASYCancellationTokenAlive);
    // An absent status is fine by itself, but not when the coder has already failed.
    return !coder.failed();
  }
  if (!status.isNumber()) {
    coder.failWithReason("ASYCancellationToken: \"internalStatus\" is not a number");
    return false;
  }
  setInternalStatus(status.integerValue());
  return true;
}

void ASYCancellationToken::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject(platform::Value(internalStatus()), kInternalStatusKey);
}

void ASYCancellationToken::registerArchiveClass() {
  static const bool registered = [] {
    platform::RegisterArchivableClass<ASYCancellationToken>("ASYCancellationToken");
    return true;
  }();
  (void)registered;
}

namespace {
// The library registers its archivable class when it is loaded.
const bool kRegisteredAtLoad = (ASYCancellationToken::registerArchiveClass(), true);
}  // namespace
