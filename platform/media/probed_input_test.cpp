/*
 * Checks, with files on disk, how probes are shared, refreshed and dropped while a path is held.
 * Each test starts from a freshly written movie, takes a hold, and mostly compares the pointers it
 * gets back: an equal pointer means the kept probe was reused, a different one that the file was
 * opened again. The held paths are counted for the whole process, so the exact counts expected
 * here rely on earlier holds having ended.
 */
#include "platform/media/probed_input.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "testing/media_fixtures.h"

using namespace platform::ffmpeg;

namespace {

class ProbedInputTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on the movie
  // existing.
  void SetUp() override {
    movie_ = folder_.path() + "/clip.mov";
    vardelune_testing::TestMovieOptions options;
    options.frameCount = 10;
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(movie_, options, &error)) << error;
  }

  vardelune_testing::TemporaryFolder folder_;
  std::string movie_;
};

TEST_F(ProbedInputTest, HeldPathSharesOneProbeUntilTheHoldEnds) {
  const ProbedInput unheld = ProbedInputFile(movie_);
  ASSERT_TRUE(unheld);
  // The first probe must still be alive for this comparison: once freed, its address could be
  // reused and the two pointers could compare equal.
  EXPECT_NE(ProbedInputFile(movie_), unheld) << "an unheld path keeps nothing";
  EXPECT_EQ(HeldProbedInputCount(), 0u);

  ProbedInput first;
  {
    const ProbedInputHold hold(movie_);
    ASSERT_TRUE(hold.holds());
    EXPECT_FALSE(HeldProbedInput(movie_)) << "a hold alone opens nothing";
    first = ProbedInputFile(movie_);
    ASSERT_TRUE(first);
    EXPECT_EQ(HeldProbedInput(movie_), first);
    EXPECT_EQ(first->nb_streams, unheld->nb_streams);
    {
      // Holds nest, and a path spelt differently is the same file.
      const ProbedInputHold again(folder_.path() + "/./x/../clip.mov");
      // The folder x need not exist, because the key is resolved in the text alone. Both spellings
      // reach one entry, held twice but counted once.
      EXPECT_EQ(ProbedInputFile(folder_.path() + "//clip.mov"), first);
      EXPECT_EQ(HeldProbedInputCount(), 1u);
    }
    EXPECT_EQ(ProbedInputFile(movie_), first) << "the outer hold still keeps the probe";
  }
  EXPECT_EQ(HeldProbedInputCount(), 0u);
  EXPECT_FALSE(HeldProbedInput(movie_));
  EXPECT_NE(ProbedInputFile(movie_), first);
  // A probe handed out stays usable after its hold ended.
  EXPECT_EQ(first->nb_streams, unheld->nb_streams);
}

TEST_F(ProbedInputTest, ChangedFileIsProbedAgain) {
  const ProbedInputHold hold(movie_);
  const ProbedInput before = ProbedInputFile(movie_);
  ASSERT_TRUE(before);

  // Another movie written over it, without sound and with another time.
  vardelune_testing::TestMovieOptions options;
  options.frameCount = 5;
  options.audioEncoder.clear();
  options.timecode.clear();
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(folder_.path() + "/other.mov", options));
  // Both files exist until the rename, so the new one brings its own inode and the recorded state
  // no longer matches.
  std::filesystem::rename(folder_.path() + "/other.mov", movie_);
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, movie_.c_str(), times, 0), 0);

  EXPECT_FALSE(HeldProbedInput(movie_)) << "the probe of the file as it was is stale";
  const ProbedInput after = ProbedInputFile(movie_);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_LT(after->nb_streams, before->nb_streams);
  EXPECT_EQ(ProbedInputFile(movie_), after);
}

TEST_F(ProbedInputTest, FailureIsKeptWithItsReason) {
  const std::string garbage = folder_.path() + "/garbage.mov";
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  const std::string missing = folder_.path() + "/missing.mov";
  // The two failures take different routes: the garbage file has a state, so its failure is kept
  // and repeated, while the missing one has none and is tried again on each call.
  for (const std::string& path : {garbage, missing}) {
    SCOPED_TRACE(path);
    const ProbedInputHold hold(path);
    std::string first, second;
    EXPECT_FALSE(ProbedInputFile(path, &first));
    EXPECT_FALSE(ProbedInputFile(path, &second));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, first);
  }
  EXPECT_EQ(HeldProbedInputCount(), 0u);
}

TEST_F(ProbedInputTest, HoldsAreBounded) {
  std::vector<std::unique_ptr<ProbedInputHold>> holds;
  // None of these files exists; a hold needs only a usable path, not a file.
  for (size_t i = 0; i < kMaximumHeldInputs; ++i) {
    holds.push_back(std::make_unique<ProbedInputHold>(folder_.path() + "/file" + std::to_string(i)));
    EXPECT_TRUE(holds.back()->holds());
  }
  const ProbedInputHold oneTooMany(movie_);
  EXPECT_FALSE(oneTooMany.holds());
  EXPECT_NE(ProbedInputFile(movie_), ProbedInputFile(movie_)) << "a hold beyond the bound keeps nothing";
  // A path already held may still be held again.
  const ProbedInputHold again(folder_.path() + "/file0");
  EXPECT_TRUE(again.holds());
  EXPECT_EQ(HeldProbedInputCount(), kMaximumHeldInputs);
  EXPECT_FALSE(ProbedInputHold("").holds());
}

TEST_F(ProbedInputTest, LooksSideBySideShareTheKeptProbe) {
  const ProbedInputHold hold(movie_);
  std::vector<ProbedInput> seen(8);
  std::vector<std::thread> threads;
  // The slots are allocated beforehand, so the references stay valid. Threads that open the file
  // at the same time still get the probe that was kept first.
  for (auto& slot : seen) threads.emplace_back([&slot, this] { slot = ProbedInputFile(movie_); });
  for (auto& thread : threads) thread.join();
  const ProbedInput kept = ProbedInputFile(movie_);
  ASSERT_TRUE(kept);
  for (const auto& input : seen) EXPECT_EQ(input, kept);
}

}  // namespace
