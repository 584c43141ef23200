/*
 * Writes small movies and sound files through AssetWriter and checks the results by probing them,
 * reading them back with AssetReader or comparing packets. Synthetic pictures, tone and timecode
 * samples are built here from a frame or sample index, so the content and timing of each buffer
 * can be predicted. Each successful write adds the inputs, starts writing, appends, and then
 * finishes. Some tests append directly, while others let the writer call a feeder block on a
 * serial queue and wait on a semaphore until that feeder has marked its input finished.
 */
#include "platform/media/asset_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/media/asset_reader.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

using namespace platform;
using vardelune_testing::TemporaryFolder;

namespace {

constexpr int kWidth = 320, kHeight = 180;

// Packs a planar test picture into 2vuy, whose four bytes Cb, Y, Cr, Y cover two pixels. The
// source has one chroma sample per 2x2 block, so each chroma row is used for two picture rows.
PixelBufferRef MakePicture(int index) {
  auto picture = vardelune_testing::TestPicture(index, kWidth, kHeight);
  auto buffer = PixelBuffer::create(kWidth, kHeight, FourCharCode("2vuy"));
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (int y = 0; y < kHeight; ++y) {
    // Rows are found through bytesPerRow, because the buffer may pad each row beyond the 640 bytes
    // that the pixels need.
    uint8_t* row = base + static_cast<size_t>(y) * buffer->bytesPerRow();
    for (int x = 0; x < kWidth; x += 2) {
      // For y = 3 and x = 4 this gives 1 * 160 + 2 = 162, the same chroma sample as for y = 2. The
      // four bytes then go to offsets 8 to 11 of the row.
      const size_t c = static_cast<size_t>((y / 2) * (kWidth / 2) + x / 2);
      row[x * 2 + 0] = picture.cb[c];
      row[x * 2 + 1] = picture.y[static_cast<size_t>(y * kWidth + x)];
      row[x * 2 + 2] = picture.cr[c];
      row[x * 2 + 3] = picture.y[static_cast<size_t>(y * kWidth + x + 1)];
    }
  }
  buffer->unlockBaseAddress(0);
  // The matrix is attached to the buffer because the bytes alone do not say which YCbCr conversion
  // they follow.
  buffer->setAttachment(kPixelBufferYCbCrMatrixKey, kYCbCrMatrix_ITU_R_709_2);
  return buffer;
}

// Makes count stereo frames of 16-bit tone starting at frame first. That number sets both the
// timestamp and the position in the tone, so buffers made for adjoining ranges join without a gap
// or a jump.
SampleBufferRef MakePCM(int64_t first, int64_t count) {
  AudioStreamBasicDescription asbd;
  asbd.mSampleRate = 48000;
  asbd.mFormatID = kAudioFormatLinearPCM;
  asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  asbd.mBitsPerChannel = 16;
  asbd.mChannelsPerFrame = 2;
  // Two channels of two bytes make a 4-byte frame, and in linear PCM a packet is one frame. The
  // byte offsets below rely on this.
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = 4;
  asbd.mFramesPerPacket = 1;
  const AudioChannelLayout layout = AudioChannelLayoutWithTag(kAudioChannelLayoutTag_Stereo);
  Data bytes(static_cast<size_t>(count * 4));
  for (int64_t i = 0; i < count; ++i)
    for (int c = 0; c < 2; ++c) {
      const auto word = static_cast<int16_t>(vardelune_testing::TestToneSample(first + i, c, 48000) * 32767);
      // The low byte goes first, matching format flags that do not ask for big-endian. Frame 1 of
      // channel 1 lands at bytes 6 and 7.
      bytes[static_cast<size_t>(i * 4 + c * 2)] = static_cast<uint8_t>(word & 0xFF);
      bytes[static_cast<size_t>(i * 4 + c * 2 + 1)] = static_cast<uint8_t>((word >> 8) & 0xFF);
    }
  // One timing entry and one size describe the whole buffer: each of the count samples lasts
  // 1/48000 s and takes 4 bytes.
  return SampleBuffer::createWithData(FormatDescription::createAudio(asbd, &layout), std::move(bytes), count,
                                      {{MediaTimeMake(1, 48000), MediaTimeMake(first, 48000), kMediaTimeInvalid}}, {4});
}

// Wraps a frame number as a 32-bit timecode sample at 25 frames a second. The sample is placed at
// time zero whatever the number, since the number is the label and not the position.
SampleBufferRef MakeTimecode(int32_t frameNumber) {
  auto description = TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1, 25), 25,
                                                     kTimeCodeFlag_24HourMax);
  auto sample = TimeCodeSampleBufferCreate(description, TimeCodeBigEndianBytes(frameNumber),
                                           {MediaTimeMake(1, 25), MediaTimeMake(0, 25), kMediaTimeInvalid});
  return SampleBuffer::createWithTimeCodeSample(*sample);
}

// ffprobe's flat output: "streams.stream.0.codec_name" -> "prores".
std::map<std::string, std::string> Probe(const std::string& path) {
  return vardelune_testing::ProbeFlat(path, {"-show_streams", "-show_format"});
}

// Index of the probed stream with a codec type ("video", "audio", "data").
std::string StreamKey(const std::map<std::string, std::string>& probe, const std::string& type) {
  // Only the first eight stream indexes are tried, and the first match wins.
  for (int i = 0; i < 8; ++i) {
    const std::string key = "streams.stream." + std::to_string(i) + ".";
    auto it = probe.find(key + "codec_type");
    if (it != probe.end() && it->second == type) return key;
  }
  // No probed key starts with this prefix, so a later probe.at() throws and the test fails instead
  // of reading another stream's values.
  return "missing.";
}

// Runs a block on a serial queue until it says it is done, through the pull model.
struct Pull {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("pull queue");
  // Starts at zero, so a wait blocks until the feeder signals after marking its input finished.
  DispatchSemaphore done{0};
};

// One row of the table-driven write test: what to ask of the writer, and the codec names the probe
// must then report. With timecode set, a third track is written and checked.
struct WriteCase {
  const char* name;
  const char* fileType;
  const char* extension;
  const char* videoCodec;
  Dictionary audioSettings;
  const char* expectedVideo;
  const char* expectedAudio;
  bool timecode;
};

class AssetWriterTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so tests may reuse file names without
  // meeting each other's files.
  TemporaryFolder folder_;
};

// A sound track that has run more than a second beyond the picture track
// waits for it, so that neither the file reader nor the muxer holds a whole
// clip's worth of the slower track; a picture track whose feeder asks for
// data holds the sound at the start until its first picture; a timecode
// track or a finished track holds nothing back.
TEST_F(AssetWriterTest, ATrackFarAheadOfAnotherWaitsForIt) {
  const std::string path = folder_.file("interleaved.mov");
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeQuickTimeMovie, nullptr);
  ASSERT_TRUE(writer);
  auto video = AssetWriterInput::assetWriterInputWithMediaType(
      kAVMediaTypeVideo, Dictionary{{kAVVideoCodecKey, Value(kAVVideoCodecAppleProRes422)},
                                    {kAVVideoWidthKey, Value(kWidth)},
                                    {kAVVideoHeightKey, Value(kHeight)}});
  auto audio = AssetWriterInput::assetWriterInputWithMediaType(
      kAVMediaTypeAudio,
      Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)}, {kAVLinearPCMBitDepthKey, Value(16)}});
  auto timecode = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeTimecode, std::nullopt);
  auto adaptor =
      AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(video, std::nullopt);
  ASSERT_TRUE(video && audio && timecode && adaptor);
  writer->addInput(video);
  writer->addInput(audio);
  writer->addInput(timecode);
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(kMediaTimeZero);

  // A feeder that asks for pictures and gives none yet.
  auto quiet = DispatchQueue::serial("quiet picture feeder");
  // The empty block is enough to register the picture track as one that is being fed, which is
  // what makes the sound wait for it before any picture exists.
  video->requestMediaDataWhenReadyOnQueue(quiet, [] {});
  // 24000 frames at 48000 Hz are 0.5 s of sound.
  ASSERT_TRUE(audio->appendSampleBuffer(MakePCM(0, 24000)));
  EXPECT_TRUE(audio->isReadyForMoreMediaData()) << "half a second ahead";
  // Appends up to frame 72000, so the sound now ends at 1.5 s. The append itself succeeds; only
  // the readiness changes afterwards.
  ASSERT_TRUE(audio->appendSampleBuffer(MakePCM(24000, 48000)));
  EXPECT_FALSE(audio->isReadyForMoreMediaData()) << "a second and a half before the first picture";

  // Checks that hold only while the picture track counts as moving: a
  // machine that stalls for the better part of a second lets the sound go.
  int frame = 0;
  // Continues from the shared frame counter, so a second call adds only the missing pictures.
  // ASSERT_TRUE returns from the lambda alone, and the test body goes on after a failed append.
  auto appendPicturesUntil = [&](int end) {
    for (; frame < end; ++frame) ASSERT_TRUE(adaptor->appendPixelBuffer(MakePicture(frame), MediaTimeMake(frame, 25)));
  };
  // Readiness also depends on real time here, so the clock starts before the first picture. The
  // states are stored first and judged only if less than 500 ms have passed, which keeps a slow
  // machine from failing the test.
  const auto moving = std::chrono::steady_clock::now();
  appendPicturesUntil(1);
  // One picture covers 0.04 s against 1.5 s of sound, a lead of well over a second.
  const bool behindFirstPicture = !audio->isReadyForMoreMediaData();
  // Fourteen pictures reach 14/25 = 0.56 s, which cuts the lead to 0.94 s and should release the
  // sound.
  appendPicturesUntil(14);
  const bool behindHalfASecond = !audio->isReadyForMoreMediaData();
  const bool picturesReady = video->isReadyForMoreMediaData();
  if (std::chrono::steady_clock::now() - moving < std::chrono::milliseconds(500)) {
    EXPECT_TRUE(behindFirstPicture);
    EXPECT_FALSE(behindHalfASecond) << "the sound is within a second of the pictures again";
    EXPECT_TRUE(picturesReady) << "the slower track is never held back";
  }

  ASSERT_TRUE(timecode->appendSampleBuffer(MakeTimecode(0)));
  // Sound now ends at 120000 / 48000 = 2.5 s while the pictures still end at 0.56 s, so the lead
  // is over a second again.
  ASSERT_TRUE(audio->appendSampleBuffer(MakePCM(72000, 48000)));
  if (std::chrono::steady_clock::now() - moving < std::chrono::milliseconds(500)) {
    EXPECT_FALSE(audio->isReadyForMoreMediaData()) << "two seconds beyond half a second of pictures";
  }
  video->markAsFinished();
  // The timecode track is still open here with a single sample at zero, so this also shows that a
  // timecode track does not hold the sound back.
  EXPECT_TRUE(audio->isReadyForMoreMediaData()) << "a finished track holds nothing back";
  audio->markAsFinished();
  timecode->markAsFinished();
  EXPECT_TRUE(writer->finishWriting());
}

// Feeds pictures and sound from two queues at once, as a client of the pull model would, and then
// checks the finished file. Both tracks last two seconds: 50 pictures at 25 a second and 96000
// samples at 48000 Hz.
TEST_F(AssetWriterTest, WritesPicturesAndPCMThroughThePullModel) {
  const WriteCase cases[] = {
      {"ProRes 422 movie", kAVFileTypeQuickTimeMovie, "mov", kAVVideoCodecAppleProRes422,
       Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)}, {kAVLinearPCMBitDepthKey, Value(16)}}, "prores",
       "pcm_s16le", true},
      {"H.264 MPEG-4", kAVFileTypeMPEG4, "mp4", kAVVideoCodecH264,
       Dictionary{{kAVFormatIDKey, Value(kAudioFormatMPEG4AAC)},
                  {kAVSampleRateKey, Value(48000.0)},
                  {kAVNumberOfChannelsKey, Value(2)}},
       "h264", "aac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.file(std::string("out.") + c.extension);
    std::shared_ptr<Error> error;
    auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), c.fileType, &error);
    ASSERT_TRUE(writer) << (error ? error->localizedDescription() : "");
    auto video = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeVideo,
                                                                 Dictionary{{kAVVideoCodecKey, Value(c.videoCodec)},
                                                                            {kAVVideoWidthKey, Value(kWidth)},
                                                                            {kAVVideoHeightKey, Value(kHeight)}});
    auto audio = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, c.audioSettings);
    ASSERT_TRUE(video && audio);
    auto adaptor =
        AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(video, std::nullopt);
    ASSERT_TRUE(adaptor);
    ASSERT_TRUE(writer->canAddInput(video));
    writer->addInput(video);
    writer->addInput(audio);
    // Stays null in the case without timecode, and the picture feeder tests it before use.
    AssetWriterInputRef timecode;
    if (c.timecode) {
      timecode = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeTimecode, std::nullopt);
      writer->addInput(timecode);
      ASSERT_TRUE(video->canAddTrackAssociationWithTrackOfInput(timecode, kAVTrackAssociationTypeTimecode));
      video->addTrackAssociationWithTrackOfInput(timecode, kAVTrackAssociationTypeTimecode);
    }
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(kMediaTimeZero);
    // The set of inputs is fixed once writing has started, so even a plain audio input is turned
    // down.
    EXPECT_FALSE(writer->canAddInput(AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, std::nullopt)));

    Pull videoPull, audioPull;
    // Lives outside the block because the writer may call the block many times. Each call resumes
    // at the next picture, and once 50 are written a further call does nothing.
    int frame = 0;
    video->requestMediaDataWhenReadyOnQueue(videoPull.queue, [&] {
      // Readiness is asked again before each picture, since one append can be enough to make the
      // track wait for the sound.
      while (video->isReadyForMoreMediaData() && frame < 50) {
        ASSERT_TRUE(adaptor->appendPixelBuffer(MakePicture(frame), MediaTimeMake(frame, 25)));
        if (++frame == 50) {
          video->markAsFinished();
          // The picture feeder also supplies the timecode track. Frame 90000 at 25 a second is
          // 90000 / 25 = 3600 s, the 01:00:00:00 expected below.
          if (timecode) {
            ASSERT_TRUE(timecode->appendSampleBuffer(MakeTimecode(90000)));
            timecode->markAsFinished();
          }
          // Signalled last, so that once the wait returns both the picture and the timecode inputs
          // are finished.
          videoPull.done.signal();
        }
      }
    });
    int64_t sample = 0;
    audio->requestMediaDataWhenReadyOnQueue(audioPull.queue, [&] {
      while (audio->isReadyForMoreMediaData() && sample < 96000) {
        // The sound goes in 96 pieces of 1000 frames. The minimum would shorten the last piece if
        // the total were not a multiple of 1000.
        const int64_t count = std::min<int64_t>(1000, 96000 - sample);
        ASSERT_TRUE(audio->appendSampleBuffer(MakePCM(sample, count)));
        sample += count;
        if (sample == 96000) {
          audio->markAsFinished();
          audioPull.done.signal();
        }
      }
    });
    // Both feeders must be done before finishing, as they append from their own queues and use
    // locals of this loop by reference.
    ASSERT_TRUE(videoPull.done.wait(120));
    ASSERT_TRUE(audioPull.done.wait(120));
    DispatchSemaphore finished(0);
    // Finishing is asynchronous in this form, so the status and the file are looked at only after
    // the handler has signalled.
    writer->finishWritingWithCompletionHandler([&] { finished.signal(); });
    ASSERT_TRUE(finished.wait(120));
    ASSERT_EQ(writer->status(), AssetWriterStatus::Completed) << writer->error()->localizedDescription();

    const auto probe = Probe(path);
    const std::string v = StreamKey(probe, "video"), a = StreamKey(probe, "audio");
    EXPECT_EQ(probe.at(v + "codec_name"), c.expectedVideo);
    EXPECT_EQ(probe.at(v + "width"), "320");
    EXPECT_EQ(probe.at(v + "height"), "180");
    EXPECT_EQ(probe.at(v + "r_frame_rate"), "25/1");
    EXPECT_EQ(probe.at(v + "nb_frames"), "50");
    // 50 pictures of 1/25 s each give exactly 2 s.
    EXPECT_NEAR(std::stod(probe.at(v + "duration")), 2.0, 1e-6);
    if (std::string(c.expectedVideo) == "prores") {
      // The codec name covers the whole ProRes family; the tag tells the 422 variant from the
      // others.
      EXPECT_EQ(probe.at(v + "codec_tag_string"), "apcn");
    }
    EXPECT_EQ(probe.at(a + "codec_name"), c.expectedAudio);
    EXPECT_EQ(probe.at(a + "channels"), "2");
    EXPECT_EQ(probe.at(a + "channel_layout"), "stereo");
    EXPECT_EQ(probe.at(a + "sample_rate"), "48000");
    // An AAC packet holds 1024 samples, about 0.0213 s at 48000 Hz, so the tolerance allows for a
    // little more than one packet of rounding at the end.
    EXPECT_NEAR(std::stod(probe.at(a + "duration")), 2.0, 0.025);
    if (std::string(c.expectedAudio) == "pcm_s16le") {
      // The project's own ProRes + PCM movie reads back to its last sample.
      auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
      ASSERT_TRUE(asset);
      auto reader = AssetReader::assetReaderWithAsset(asset);
      auto pcm = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
          asset->tracksWithMediaType(kAVMediaTypeAudio).at(0), std::nullopt);
      auto pictures = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
          asset->tracksWithMediaType(kAVMediaTypeVideo).at(0),
          Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}});
      reader->addOutput(pcm);
      reader->addOutput(pictures);
      // An infinite duration from zero covers the whole movie. The range is set before reading
      // starts.
      reader->setTimeRange(MediaTimeRangeMake(kMediaTimeZero, kMediaTimePositiveInfinity));
      ASSERT_TRUE(reader->startReading());
      int64_t frames = 0, pictureCount = 0;
      while (auto s = pcm->copyNextSampleBuffer()) frames += s->numSamples();
      while (pictures->copyNextSampleBuffer()) ++pictureCount;
      // The outputs are drained one after the other, sound first, so the reader must still deliver
      // every picture after the sound has ended.
      EXPECT_EQ(frames, 96000);
      EXPECT_EQ(pictureCount, 50);
      EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    }
    if (c.timecode) {
      const std::string t = StreamKey(probe, "data");
      // The probe lists a timecode track as a data stream, and the tag identifies it as timecode.
      EXPECT_EQ(probe.at(t + "codec_tag_string"), "tmcd");
      EXPECT_EQ(probe.at(t + "tags.timecode"), "01:00:00:00");
    } else {
      // Pictures and sound take indexes 0 and 1, so an entry at index 2 would be a track nobody
      // asked for.
      EXPECT_EQ(probe.count("streams.stream.2.codec_type"), 0u);
    }
  }
}

// Checks a track made of a single picture whose length comes only from its stated duration, along
// with a non-square pixel shape and a 30000/1001 drop-frame timecode.
TEST_F(AssetWriterTest, OneLongPictureWithADropFrameTimecode) {
  const std::string path = folder_.file("blank.mov");
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeQuickTimeMovie);
  // Sizes given as real numbers, as callers holding frame dimensions do.
  auto video = AssetWriterInput::assetWriterInputWithMediaType(
      kAVMediaTypeVideo, Dictionary{{kAVVideoCodecKey, Value(kAVVideoCodecAppleProRes422)},
                                    {kAVVideoWidthKey, Value(320.0)},
                                    {kAVVideoHeightKey, Value(180.0)},
                                    {kAVVideoPixelAspectRatioKey,
                                     Value(Dictionary{{kAVVideoPixelAspectRatioHorizontalSpacingKey, Value(4)},
                                                      {kAVVideoPixelAspectRatioVerticalSpacingKey, Value(3)}})}});
  auto timecode = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeTimecode, std::nullopt);
  writer->addInput(video);
  writer->addInput(timecode);
  video->addTrackAssociationWithTrackOfInput(timecode, kAVTrackAssociationTypeTimecode);
  ASSERT_TRUE(writer->startWriting());
  auto black = PixelBuffer::create(kWidth, kHeight, FourCharCode("2vuy"));
  // The timing gives a duration of 3 s at time zero, and the probed track must last just that long
  // with one frame.
  ASSERT_TRUE(video->appendSampleBuffer(
      SampleBuffer::createForImageBuffer(black, {MediaTimeMake(3, 1), kMediaTimeZero, kMediaTimeZero})));
  video->markAsFinished();
  auto description = TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1001, 30000), 30,
                                                     kTimeCodeFlag_DropFrame | kTimeCodeFlag_24HourMax);
  // Drop-frame skips two numbers each minute except every tenth. An hour has 60 * 1800 = 108000
  // numbers less 2 * 54 = 108, which leaves 107892.
  auto sample = TimeCodeSampleBufferCreate(description, TimeCodeBigEndianBytes(107892),  // 01:00:00;00
                                           {MediaTimeMake(1001, 30000), kMediaTimeZero, kMediaTimeInvalid});
  ASSERT_TRUE(timecode->appendSampleBuffer(SampleBuffer::createWithTimeCodeSample(*sample)));
  timecode->markAsFinished();
  ASSERT_TRUE(writer->finishWriting());
  const auto probe = Probe(path);
  const std::string v = StreamKey(probe, "video"), t = StreamKey(probe, "data");
  EXPECT_EQ(probe.at(v + "nb_frames"), "1");
  EXPECT_NEAR(std::stod(probe.at(v + "duration")), 3.0, 1e-6);
  // The semicolon before the frames marks drop-frame counting, so the flag must survive as well as
  // the number.
  EXPECT_EQ(probe.at(t + "tags.timecode"), "01:00:00;00");
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  ASSERT_TRUE(asset);
  const auto& extensions =
      asset->tracksWithMediaType(kAVMediaTypeVideo).at(0)->formatDescriptions().at(0)->extensions();
  // The 4:3 pixel shape is read from the format description of the reopened movie, which shows it
  // was stored in the file and not just kept by the input.
  const Dictionary* aspect = extensions.dictionaryForKey(kFormatDescriptionExtension_PixelAspectRatio);
  ASSERT_TRUE(aspect);
  EXPECT_EQ(aspect->integerForKey("HorizontalSpacing"), 4);
  EXPECT_EQ(aspect->integerForKey("VerticalSpacing"), 3);
}

// Copies a movie without decoding: samples leave the reader as stored and enter the writer
// unchanged. Each track has its own feeder, and the packets of both files are compared at the end.
TEST_F(AssetWriterTest, PassThroughCopyKeepsEveryPacketByteForByte) {
  const std::string source = folder_.file("source.mov"), copy = folder_.file("copy.mov");
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(source, {}, &reason)) << reason;
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(source));
  ASSERT_TRUE(asset);
  auto reader = AssetReader::assetReaderWithAsset(asset);
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(copy), kAVFileTypeQuickTimeMovie);
  ASSERT_TRUE(reader && writer);
  std::vector<std::pair<AssetReaderTrackOutputRef, AssetWriterInputRef>> pairs;
  for (const char* type : {kAVMediaTypeVideo, kAVMediaTypeAudio}) {
    auto track = asset->tracksWithMediaType(type).at(0);
    auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, std::nullopt);
    // Without output settings the input stores samples as they come, so the source track's format
    // description is passed along to say what they are.
    auto input = AssetWriterInput::assetWriterInputWithMediaType(type, std::nullopt, track->formatDescriptions().at(0));
    reader->addOutput(output);
    writer->addInput(input);
    pairs.emplace_back(output, input);
  }
  ASSERT_TRUE(reader->startReading());
  ASSERT_TRUE(writer->startWriting());
  // The blocks keep raw pointers to these objects. Holding each one through unique_ptr keeps its
  // address fixed while the vector grows.
  std::vector<std::unique_ptr<Pull>> pulls;
  // Atomic because both feeder queues may count a refusal at the same moment.
  std::atomic<int> refused{0};
  for (auto& [output, input] : pairs) {
    pulls.push_back(std::make_unique<Pull>());
    Pull* pull = pulls.back().get();
    // Plain copies are needed because structured bindings cannot be captured by a lambda before
    // C++20.
    auto out = output;
    auto in = input;
    in->requestMediaDataWhenReadyOnQueue(pull->queue, [out, in, pull, &refused] {
      while (in->isReadyForMoreMediaData()) {
        auto sample = out->copyNextSampleBuffer();
        // A null sample is taken as the end of the track. The reader's status is checked after the
        // copy, which tells a real end from a read error.
        if (!sample) {
          in->markAsFinished();
          pull->done.signal();
          return;
        }
        // Refusals are counted and the loop goes on, so the feeder still reaches the end and
        // signals instead of leaving the test waiting.
        if (!in->appendSampleBuffer(sample)) ++refused;
      }
    });
  }
  for (auto& pull : pulls) ASSERT_TRUE(pull->done.wait(120));
  ASSERT_TRUE(writer->finishWriting()) << writer->error()->localizedDescription();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
  for (const char* type : {"video", "audio"}) {
    const auto original = vardelune_testing::ReadPacketsDirectly(source, type);
    const auto copied = vardelune_testing::ReadPacketsDirectly(copy, type);
    // Two empty lists would compare equal, so an empty source is ruled out first. The size check
    // that follows keeps copied[i] within range.
    ASSERT_FALSE(original.empty());
    ASSERT_EQ(copied.size(), original.size()) << type;
    for (size_t i = 0; i < original.size(); ++i) ASSERT_TRUE(copied[i] == original[i]) << type << " packet " << i;
  }
}

// Covers requests turned down before any sample is written: unknown types and codecs, unusable
// paths, and a track the container cannot hold.
TEST_F(AssetWriterTest, RefusesWhatItCannotWrite) {
  std::shared_ptr<Error> error;
  EXPECT_FALSE(AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("a.mov")), "public.unknown", &error));
  EXPECT_TRUE(error);
  const std::string existing = folder_.file("existing.mov");
  // The temporary stream closes at the end of the statement, so the text is on disk when the
  // writer looks at the path. A file with content must not be overwritten.
  std::ofstream(existing) << "user data";
  EXPECT_FALSE(AssetWriter::assetWriterWithURL(URL::fileURLWithPath(existing), kAVFileTypeQuickTimeMovie));
  // An existing but empty file is accepted, so a caller may reserve a name first and write to it
  // later.
  std::ofstream(folder_.file("reserved.mov")).close();
  EXPECT_TRUE(
      AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("reserved.mov")), kAVFileTypeQuickTimeMovie));
  EXPECT_FALSE(AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("no/such/folder.mov")),
                                               kAVFileTypeQuickTimeMovie));
  EXPECT_FALSE(AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeVideo,
                                                               Dictionary{{kAVVideoCodecKey, Value("zzzz")}}));
  EXPECT_FALSE(AssetWriterInput::assetWriterInputWithMediaType("text", std::nullopt));
  // An audio file takes no video track.
  auto wave = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("a.wav")), kAVFileTypeWAVE);
  EXPECT_FALSE(wave->canAddInput(AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeVideo, std::nullopt)));
}

TEST_F(AssetWriterTest, FailuresAreReportedAsFailures) {
  // A picture given to an input that stores samples as they are.
  const std::string path = folder_.file("failed.mov");
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeQuickTimeMovie);
  auto input = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeVideo, std::nullopt);
  writer->addInput(input);
  ASSERT_TRUE(writer->startWriting());
  auto picture =
      SampleBuffer::createForImageBuffer(MakePicture(0), {MediaTimeMake(1, 25), kMediaTimeZero, kMediaTimeInvalid});
  // The refused picture fails the whole writer, not just this append: the input stops being ready,
  // finishing returns false and no file remains at the path.
  EXPECT_FALSE(input->appendSampleBuffer(picture));
  EXPECT_EQ(writer->status(), AssetWriterStatus::Failed);
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(writer->finishWriting());
  EXPECT_FALSE(std::filesystem::exists(path));

  // Nothing appended at all.
  auto empty =
      AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("empty.mov")), kAVFileTypeQuickTimeMovie);
  empty->addInput(AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, std::nullopt));
  ASSERT_TRUE(empty->startWriting());
  // A started writer with an input but no samples has nothing to store, so finishing counts as a
  // failure and sets an error.
  EXPECT_FALSE(empty->finishWriting());
  EXPECT_EQ(empty->status(), AssetWriterStatus::Failed);
  ASSERT_TRUE(empty->error());

  // Appends after the end are refused.
  auto wave = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder_.file("tone.wav")), kAVFileTypeWAVE);
  auto pcm = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, std::nullopt);
  wave->addInput(pcm);
  ASSERT_TRUE(wave->startWriting());
  EXPECT_TRUE(pcm->appendSampleBuffer(MakePCM(0, 4800)));
  pcm->markAsFinished();
  // Unlike the refused picture above, an append after markAsFinished leaves the writer healthy,
  // and the file still completes.
  EXPECT_FALSE(pcm->appendSampleBuffer(MakePCM(4800, 4800)));
  EXPECT_TRUE(wave->finishWriting());
  EXPECT_EQ(wave->status(), AssetWriterStatus::Completed);
}

// Writes the same tone in two buffers to each audio file type and expects the identical bytes
// back. The input is left unmarked, so finishWriting must also cope with a track that is still
// open.
TEST_F(AssetWriterTest, AudioFilesRoundTrip) {
  for (const char* fileType : {kAVFileTypeWAVE, kAVFileTypeAIFF, kAVFileTypeCoreAudioFormat}) {
    SCOPED_TRACE(fileType);
    // The name has no extension, so it gives the reader no hint of the file type. The hash keeps
    // the three names apart.
    const std::string path = folder_.file(std::string("tone-") + std::to_string(std::hash<std::string>{}(fileType)));
    auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), fileType);
    auto input = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, std::nullopt);
    writer->addInput(input);
    ASSERT_TRUE(writer->startWriting());
    ASSERT_TRUE(input->appendSampleBuffer(MakePCM(0, 4800)));
    ASSERT_TRUE(input->appendSampleBuffer(MakePCM(4800, 4800)));
    ASSERT_TRUE(writer->finishWriting());
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
    ASSERT_TRUE(asset);
    auto reader = AssetReader::assetReaderWithAsset(asset);
    auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        asset->tracksWithMediaType(kAVMediaTypeAudio).at(0),
        Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)}, {kAVLinearPCMBitDepthKey, Value(16)}});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    Data all;
    while (auto sample = output->copyNextSampleBuffer())
      all.insert(all.end(), sample->dataBuffer().begin(), sample->dataBuffer().end());
    // One buffer of 9600 frames equals the two written ones joined, because the tone depends on
    // the absolute frame number. Both sides hold 9600 * 4 = 38400 bytes.
    Data expected = MakePCM(0, 9600)->dataBuffer();
    EXPECT_TRUE(all == expected) << all.size() << " bytes read of " << expected.size();
  }
}

}  // namespace
