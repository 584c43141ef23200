/*
 * Checks the movie writer against real files in temporary folders. The tests cover which inputs
 * are taken and in what order they are registered, how the file type is chosen, which codecs each
 * container accepts, and how failures show: as a null writer at creation, or as an error that is
 * set by the time the finishing completion runs.
 */
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "testing/media_fixtures.h"

namespace {

TEST(AVMFoundationMediaURLWriterTest, RegistersInputsInOrderAndRefusesOthers) {
  vardelune_testing::TemporaryFolder folder;
  auto writer =
      AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("a.mov")), nullptr);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->activeMediaWriterInputs(), 0u);

  // An input of the base class has no platform input behind it, so the writer's cast fails and
  // nothing may reach the registry.
  auto foreign = AVMMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeAudio, nullptr);
  EXPECT_FALSE(writer->canAddInput(foreign));
  EXPECT_FALSE(writer->addWriterInput(foreign));
  EXPECT_TRUE(writer->writerInputRegistry().empty());

  auto first = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, nullptr);
  auto second = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, nullptr);
  ASSERT_TRUE(writer->addWriterInput(first));
  ASSERT_TRUE(writer->addWriterInput(second));
  // The registry is keyed by the order of adding, starting at 0, so the first input must be found
  // at 0 and the second at 1.
  const auto registry = writer->writerInputRegistry();
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.at(0), first);
  EXPECT_EQ(registry.at(1), second);
  EXPECT_EQ(writer->inputs().size(), 2u);
  // Adding also links the input back to its writer, which the input needs later to reach the asset
  // writer.
  EXPECT_EQ(std::static_pointer_cast<AVMFoundationMediaWriterInput>(first)->parentWriter(), writer);
  EXPECT_EQ(writer->activeMediaWriterInputs(), 2u);
  // Finished inputs stay registered but no longer count as active, so the count goes from 2 to 0.
  first->markInputAsFinished();
  second->markInputAsFinished();
  EXPECT_EQ(writer->activeMediaWriterInputs(), 0u);
}

TEST(AVMFoundationMediaURLWriterTest, FileTypeFromOptionsElseQuickTime) {
  vardelune_testing::TemporaryFolder folder;
  // The .mp4 name is deliberate: with no options the type must still be QuickTime, which shows
  // that the extension is not consulted.
  const std::string path = folder.file("named.mp4");
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->avAssetWriter()->outputFileType(), platform::kAVFileTypeQuickTimeMovie);
  platform::Dictionary mp4{{kAVMFileTypeKey, platform::kAVFileTypeMPEG4}};
  // The reverse case: a .mov name with the MPEG-4 option gives an MPEG-4 file, and the option
  // stays readable on the writer.
  auto other =
      AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("b.mov")), &mp4);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->avAssetWriter()->outputFileType(), platform::kAVFileTypeMPEG4);
  EXPECT_EQ(other->options().stringForKey(kAVMFileTypeKey), platform::kAVFileTypeMPEG4);
}

// An input the container cannot hold is refused up front, not at the header.
TEST(AVMFoundationMediaURLWriterTest, InputsTheContainerCannotHoldAreRefused) {
  // Interleaved 16-bit little-endian integer PCM, which the table expects QuickTime to take and
  // MPEG-4 to refuse.
  const platform::Dictionary pcm{{platform::kAVFormatIDKey, platform::kAudioFormatLinearPCM},
                                 {platform::kAVSampleRateKey, 48000.0},
                                 {platform::kAVNumberOfChannelsKey, 2},
                                 {platform::kAVLinearPCMBitDepthKey, 16},
                                 {platform::kAVLinearPCMIsFloatKey, false},
                                 {platform::kAVLinearPCMIsBigEndianKey, false},
                                 {platform::kAVLinearPCMIsNonInterleaved, false}};
  const platform::Dictionary aac{{platform::kAVFormatIDKey, platform::kAudioFormatMPEG4AAC},
                                 {platform::kAVSampleRateKey, 48000.0},
                                 {platform::kAVNumberOfChannelsKey, 2}};
  const platform::Dictionary prores{
      {platform::kAVVideoCodecKey, "apch"}, {platform::kAVVideoWidthKey, 320}, {platform::kAVVideoHeightKey, 180}};
  const platform::Dictionary h264{
      {platform::kAVVideoCodecKey, "avc1"}, {platform::kAVVideoWidthKey, 320}, {platform::kAVVideoHeightKey, 180}};
  struct Case {
    const char* fileType;
    const char* mediaType;
    const platform::Dictionary* settings;
    bool accepted;
  };
  // Each refused MPEG-4 row has an accepted partner with the same settings in QuickTime and
  // another with the same media type but a different codec, so a refusal can be put down to the
  // pairing of codec and container.
  const Case cases[] = {
      {platform::kAVFileTypeMPEG4, platform::kAVMediaTypeAudio, &pcm, false},
      {platform::kAVFileTypeMPEG4, platform::kAVMediaTypeAudio, &aac, true},
      {platform::kAVFileTypeMPEG4, platform::kAVMediaTypeVideo, &prores, false},
      {platform::kAVFileTypeMPEG4, platform::kAVMediaTypeVideo, &h264, true},
      {platform::kAVFileTypeQuickTimeMovie, platform::kAVMediaTypeAudio, &pcm, true},
      {platform::kAVFileTypeQuickTimeMovie, platform::kAVMediaTypeVideo, &prores, true},
  };
  vardelune_testing::TemporaryFolder folder;
  int n = 0;
  for (const Case& c : cases) {
    // The trace names the row by its number before n is raised below, so the number matches the
    // file name, c0 to c5.
    SCOPED_TRACE(std::string(c.fileType) + " " + c.mediaType + " " + std::to_string(n));
    platform::Dictionary options{{kAVMFileTypeKey, c.fileType}};
    auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(
        platform::URL::fileURLWithPath(folder.file("c" + std::to_string(n++))), &options);
    ASSERT_TRUE(writer);
    // Ready platform settings without an output essence skip the encoders, so the platform input
    // receives exactly the settings of the row.
    platform::Dictionary settings{{kAVMAVAssetWriterInputSettingsKey, *c.settings}};
    auto input = writer->unattachedWriterInputsForMediaType(c.mediaType, &settings);
    ASSERT_TRUE(input);
    EXPECT_EQ(writer->canAddInput(input), c.accepted);
    // Adding must agree with the earlier question, since addWriterInput asks canAddInput itself
    // before it touches the platform writer.
    EXPECT_EQ(writer->addWriterInput(input), c.accepted);
  }
}

TEST(AVMFoundationMediaURLWriterTest, RefusedURLOrTypeGivesNil) {
  vardelune_testing::TemporaryFolder folder;
  // The folder "missing" was never made, so the platform cannot create the file and no writer
  // comes back.
  EXPECT_EQ(AVMFoundationMediaURLWriter::mediaWriterWithURL(
                platform::URL::fileURLWithPath(folder.file("missing/x.mov")), nullptr),
            nullptr);
  // Here the folder exists and the type is unknown, so the refusal comes from the type alone.
  platform::Dictionary bad{{kAVMFileTypeKey, "no.such.type"}};
  EXPECT_EQ(AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("x.mov")), &bad),
            nullptr);
}

TEST(AVMFoundationMediaURLWriterTest, FailedFileReachesTheCompletion) {
  // Writing was never begun: the platform cannot complete the file, and the
  // completion sees the error.
  vardelune_testing::TemporaryFolder folder;
  auto writer =
      AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("f.mov")), nullptr);
  ASSERT_TRUE(writer);
  // The completion may run on another thread, so the test waits for the signal before it reads
  // sawError.
  platform::DispatchSemaphore done(0);
  bool sawError = false;
  writer->finishMediaWritingWithCompletionHandler([&] {
    sawError = writer->error() != nullptr;
    done.signal();
  });
  // The time limit turns a completion that never comes into a failed test instead of a hang.
  ASSERT_TRUE(done.wait(30));
  EXPECT_TRUE(sawError);
}

}  // namespace
