/*
 * Checks which states cancel can change, which tokens are shared, and how a status survives
 * archiving. Archives are made in memory and read back through RoundTrip, either from real tokens
 * or from HandMadeToken, which poses as the same class to produce contents that a real token would
 * not write.
 */
#include "frameworks/async_toolkit/ASYCancellationToken.h"

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(ASYCancellationToken, CancelMovesOnlyAnAliveToken) {
  struct Case {
    const char* name;
    std::shared_ptr<ASYCancellationToken> token;
    bool canceledBefore;
    bool canceledAfter;
    int64_t statusAfter;
  };
  // The shared immortal and cancelled tokens can be used here because cancel leaves both as they
  // were, so other tests in the process see them unchanged.
  const Case cases[] = {
      {"alive", ASYCancellationToken::aliveToken(), false, true, kASYCancellationTokenCanceled},
      {"immortal", ASYCancellationToken::immortalToken(), false, false, kASYCancellationTokenImmortal},
      {"canceled", ASYCancellationToken::canceledToken(), true, true, kASYCancellationTokenCanceled},
      {"plain", std::make_shared<ASYCancellationToken>(), false, true, kASYCancellationTokenCanceled},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(testCase.token->isCanceled(), testCase.canceledBefore);
    testCase.token->cancel();
    EXPECT_EQ(testCase.token->isCanceled(), testCase.canceledAfter);
    EXPECT_EQ(testCase.token->internalStatus(), testCase.statusAfter);
  }
}

TEST(ASYCancellationToken, SharedTokensAreOnePerProcessAndAliveTokensAreNew) {
  EXPECT_EQ(ASYCancellationToken::canceledToken(), ASYCancellationToken::canceledToken());
  EXPECT_EQ(ASYCancellationToken::immortalToken(), ASYCancellationToken::immortalToken());
  // Both temporaries live until the end of the statement, so the second cannot reuse the address
  // of the first.
  EXPECT_NE(ASYCancellationToken::aliveToken(), ASYCancellationToken::aliveToken());
}

TEST(ASYCancellationToken, SetterBypassesTheRulesOfCancel) {
  auto token = ASYCancellationToken::aliveToken();
  token->setInternalStatus(kASYCancellationTokenImmortal);
  // The token was alive when made, but the setter has turned it immortal, so this call has no
  // effect.
  token->cancel();
  EXPECT_FALSE(token->isCanceled());
  token->setInternalStatus(kASYCancellationTokenCanceled);
  EXPECT_TRUE(token->isCanceled());
  // The setter can even take a token back from cancelled to alive, which cancel never does.
  token->setInternalStatus(kASYCancellationTokenAlive);
  EXPECT_FALSE(token->isCanceled());
}

// Gives nullptr when the token refuses the archive, as the wrong-kind case below shows.
std::shared_ptr<ASYCancellationToken> RoundTrip(const platform::Data& archive) {
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<ASYCancellationToken>("ASYCancellationToken", archive);
}

TEST(ASYCancellationToken, ArchivesItsStatusAndDecodesANewToken) {
  for (auto status : {kASYCancellationTokenAlive, kASYCancellationTokenImmortal, kASYCancellationTokenCanceled}) {
    SCOPED_TRACE(status);
    auto token = ASYCancellationToken::aliveToken();
    // Set directly, since cancel could not produce the immortal status.
    token->setInternalStatus(status);
    auto decoded = RoundTrip(platform::KeyedArchiver::archivedDataWithRootObject(token));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->internalStatus(), status);
  }
  auto decoded = RoundTrip(platform::KeyedArchiver::archivedDataWithRootObject(ASYCancellationToken::canceledToken()));
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isCanceled());
  // Decoding makes a separate object even for the shared token's status, so code must ask
  // isCanceled and not compare pointers.
  EXPECT_NE(decoded, ASYCancellationToken::canceledToken());
}

// Writes a token archive by hand: the status under a key of choice, as a
// number or a text.
class HandMadeToken : public platform::Archivable {
 public:
  HandMadeToken(std::string key, platform::Value status) : key_(std::move(key)), status_(std::move(status)) {}
  // The archive carries the real token's class names, so unarchiving creates an
  // ASYCancellationToken and runs its initWithCoder.
  std::vector<std::string> archiveClassNames() const override { return {"ASYCancellationToken", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override { coder.encodeObject(status_, key_); }

 private:
  std::string key_;
  platform::Value status_;
};

TEST(ASYCancellationToken, MissingStatusGivesAnAliveTokenAndAWrongKindIsRefused) {
  // The value 2 would mean cancelled under the right key. Ending up alive shows that the other key
  // is not read.
  auto missing = RoundTrip(platform::KeyedArchiver::archivedDataWithRootObject(
      std::make_shared<HandMadeToken>("otherKey", platform::Value(int64_t{2}))));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->internalStatus(), kASYCancellationTokenAlive);

  platform::ScopedLogCapture log;
  // The text "2" is not converted to a number; decoding fails, and the logged reason names the
  // key.
  auto wrongKind = RoundTrip(platform::KeyedArchiver::archivedDataWithRootObject(
      std::make_shared<HandMadeToken>("internalStatus", platform::Value(std::string("2")))));
  EXPECT_EQ(wrongKind, nullptr);
  EXPECT_TRUE(log.contains("internalStatus"));
}

}  // namespace
