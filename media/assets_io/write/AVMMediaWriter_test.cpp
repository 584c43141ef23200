/*
 * Checks the base writer and input classes through their public interface: output naming, the two
 * factories, the neutral answers of the base methods, and the readiness loop on a real queue. Only
 * the loop test involves a second thread; in the others every callback is expected to have run by
 * the time the call returns. No file is written, as the paths serve only to compare URLs.
 */
#include "media/assets_io/write/AVMMediaWriter.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMMediaKeys.h"

namespace {

// Adds nothing to its base; it exists so that the factory test can tell a requested subclass from
// the plain fallback.
class CustomURLWriter : public AVMMediaURLWriter {};

struct NamingCase {
  const char* name;
  std::optional<std::string> extension;     // nullopt: no options
  std::optional<std::string> expectedLast;  // nullopt: refused
};

// Each row names an output in /tmp/out and gives either the expected last path component or a
// refusal. Path parts are tried in the name and in the extension separately, since either could
// lead out of the directory.
TEST(AVMMediaURLWriterTest, OutputNameTable) {
  const NamingCase cases[] = {
      {"clip", std::nullopt, "clip.mov"},
      {"clip", "mxf", "clip.mxf"},
      {"", std::nullopt, std::nullopt},
      {"../escape", std::nullopt, std::nullopt},
      {"sub/clip", std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt},
      {"clip", "mov/../../x", std::nullopt},
      {"clip", "..", std::nullopt},
      {"clip", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Dictionary options;
    if (c.extension) options.set(kAVMPreferredExtensionKey, *c.extension);
    // A row without an extension passes a null dictionary, which exercises the default; a row with
    // one always goes through the option lookup.
    auto url = AVMMediaURLWriter::mediaURLToBeWrittenAtDirectory("/tmp/out", c.name, c.extension ? &options : nullptr);
    if (!c.expectedLast) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->lastPathComponent(), *c.expectedLast);
    // The whole path is compared too, so a right file name in a wrong directory fails.
    EXPECT_EQ(url->path(), "/tmp/out/" + *c.expectedLast);
  }
  EXPECT_FALSE(AVMMediaURLWriter::mediaURLToBeWrittenAtDirectory("", "clip", nullptr).has_value());
}

TEST(AVMMediaWriterTest, FactoryPicksURLWriterClassAndCopiesOptions) {
  const auto url = platform::URL::fileURLWithPath("/tmp/out/a.mov");
  platform::Dictionary options{{"k", 1}};
  auto plain = AVMMediaWriter::mediaWriterWithURL<AVMMediaWriter>(url, &options);
  ASSERT_TRUE(plain);
  // Binding a reference first gives typeid a plain polymorphic object, whose dynamic type it
  // reports, without evaluating the smart pointer's operator inside typeid.
  const AVMMediaWriter& plainWriter = *plain;
  EXPECT_EQ(typeid(plainWriter), typeid(AVMMediaURLWriter));
  EXPECT_EQ(plain->mediaURL(), url);
  EXPECT_EQ(plain->options().integerForKey("k"), 1);

  // With null options the factory skips the merge, so the new writer's dictionary stays empty.
  auto custom = AVMMediaWriter::mediaWriterWithURL<CustomURLWriter>(url, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<CustomURLWriter>(custom), nullptr);
  EXPECT_TRUE(custom->options().empty());
  EXPECT_TRUE(platform::MediaTimeIsInvalid(custom->knownDurationOfMediaSource()));
}

TEST(AVMMediaWriterTest, BaseAnswersNeutralValuesAndCountsActiveInputs) {
  AVMMediaURLWriter writer;
  auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType("vide", nullptr);
  EXPECT_FALSE(writer.canAddInput(input));
  EXPECT_FALSE(writer.addWriterInput(input));
  EXPECT_FALSE(writer.beginWritingMedia());
  EXPECT_EQ(writer.unattachedWriterInputsForMediaType("vide", nullptr), nullptr);
  // Still 0 after addWriterInput(), because the base refuses the input and registers nothing.
  EXPECT_EQ(writer.activeMediaWriterInputs(), 0u);

  int calls = 0;
  writer.finishMediaWritingWithCompletionHandler([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // synchronously, before returning
  writer.finishMediaWritingWithCompletionHandler(nullptr);
}

TEST(AVMMediaWriterInputTest, FactoryFinishAndBasePull) {
  platform::Dictionary settings{{"a", "b"}};
  auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType("soun", &settings);
  EXPECT_EQ(input->mediaType(), "soun");
  EXPECT_EQ(input->outputSettings().stringForKey("a"), "b");
  EXPECT_EQ(input->additionalFramesNeeded(), 0);
  EXPECT_FALSE(input->isFinished());

  int pulls = 0, completions = 0;
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
      [&]() -> AVMMediaBufferRef {
        ++pulls;
        return nullptr;
      },
      [&] { ++completions; });
  // The base must not touch the source: a single pull here would mean a buffer taken and lost.
  EXPECT_EQ(pulls, 0);
  EXPECT_EQ(completions, 1);
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(nullptr, nullptr);

  int finished = 0;
  input->markInputAsFinishedWithCompletionHandler([&] { ++finished; });
  EXPECT_TRUE(input->isFinished());
  EXPECT_EQ(finished, 1);
  // Tries to reopen the input; the finished state must survive it.
  input->setIsFinished(false);
  EXPECT_TRUE(input->isFinished());
}

// The block finishes the input on its third call, so the loop must stop at exactly 3.
TEST(AVMMediaWriterInputTest, ReadinessLoopRunsUntilFinished) {
  auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType("vide", nullptr);
  auto queue = platform::DispatchQueue::serial("test queue");
  platform::DispatchSemaphore done(0);
  int calls = 0;
  input->requestInputMediaDataWhenReadyOnQueue(queue, [&] {
    if (++calls == 3) {
      input->markInputAsFinished();
      done.signal();
    }
  });
  ASSERT_TRUE(done.wait(5.0));
  // The queue is serial, so this empty task runs only after the loop's task has returned. Without
  // it, the count could be read before a faulty fourth call, and the locals captured by reference
  // could go out of scope while the loop still runs.
  queue->sync([] {});
  EXPECT_EQ(calls, 3);
}

}  // namespace
