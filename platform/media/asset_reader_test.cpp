/*
 * Writes small movies into a temporary folder, reads them back through the asset and reader
 * classes, and compares the results with an independent decode, the file's own packets or known
 * numbers. One movie is made before the fixture's tests run and is shared by them, so they treat
 * it as read-only; damaged, cut or differently encoded variants go to separate paths. Most tests
 * go through a helper that opens a reader, adds one output, starts it, drains it and checks the
 * final status. Tests about refusal, cancelling or the moment of completion drive the reader
 * themselves, since the order of those calls is what they check.
 */
#include "platform/media/asset_reader.h"
#include "platform/media/compression_session.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_codecs.h"
#include "platform/media/probed_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testing/media_fixtures.h"

using namespace platform;
using vardelune_testing::TemporaryFolder;

namespace {

// Shares one source movie between its tests. The folder is a static pointer because the movie is
// written once for the suite, not once per test; a test that needs a changed file must write it
// under another name.
class AssetReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before moviePath() is called, because that function dereferences
    // folder_.
    folder_ = new TemporaryFolder;
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(moviePath(), {}, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string moviePath() { return folder_->file("source.mov"); }

  // Gives back a null asset when opening fails, after recording the failure with the error's text.
  // The EXPECT does not stop the caller, so tests assert on the result before they use it.
  static AssetRef openMovie() {
    std::shared_ptr<Error> error;
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(moviePath()), {}, &error);
    EXPECT_TRUE(asset) << (error ? error->localizedDescription() : "");
    return asset;
  }

  // Every sample of the asset's first track of a type, read with settings.
  static std::vector<SampleBufferRef> readAll(const AssetRef& asset, const std::string& type,
                                              std::optional<Dictionary> settings,
                                              MediaTimeRange range = kMediaTimeRangeInvalid,
                                              AssetReaderStatus* finalStatus = nullptr) {
    std::vector<SampleBufferRef> samples;
    auto reader = AssetReader::assetReaderWithAsset(asset);
    // at(0) throws when the asset has no track of this type, so callers pass types the asset is
    // known to have. Other tracks of the same type are not read.
    auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(type).at(0),
                                                                          std::move(settings));
    EXPECT_TRUE(reader->canAddOutput(output));
    reader->addOutput(output);
    // The range has to be set before startReading. The invalid default leaves the reader's own
    // default in place, which is the whole asset.
    if (MediaTimeRangeIsValid(range)) reader->setTimeRange(range);
    EXPECT_TRUE(reader->startReading());
    while (auto sample = output->copyNextSampleBuffer()) samples.push_back(sample);
    // A null sample means either the end or a failure, and the status alone tells them apart. A
    // caller that passes finalStatus judges the outcome itself; otherwise anything but Completed
    // fails the test, so a short read cannot pass for a full one.
    if (finalStatus)
      *finalStatus = reader->status();
    else {
      EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    }
    return samples;
  }

  static TemporaryFolder* folder_;
};

TemporaryFolder* AssetReaderTest::folder_ = nullptr;

TEST_F(AssetReaderTest, AssetListsTracksWithTheirProperties) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  auto video = asset->tracksWithMediaType(kAVMediaTypeVideo);
  auto audio = asset->tracksWithMediaType(kAVMediaTypeAudio);
  auto timecode = asset->tracksWithMediaType(kAVMediaTypeTimecode);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  ASSERT_EQ(timecode.size(), 1u);
  // The expected values describe the movie WriteTestMovie makes with default options: 320 by 180
  // at 25 pictures per second for 2 seconds, which gives the 50 pictures other tests count on.
  EXPECT_FLOAT_EQ(video[0]->nominalFrameRate(), 25.0f);
  EXPECT_EQ(video[0]->naturalSize().width, 320);
  EXPECT_EQ(video[0]->naturalSize().height, 180);
  EXPECT_NEAR(MediaTimeGetSeconds(video[0]->timeRange().duration), 2.0, 1e-9);
  EXPECT_TRUE(video[0]->isPlayable());
  ASSERT_EQ(video[0]->formatDescriptions().size(), 1u);
  EXPECT_EQ(video[0]->formatDescriptions()[0]->mediaSubType(), FourCharCode("avc1"));
  EXPECT_EQ(video[0]->formatDescriptions()[0]->extension(kFormatDescriptionExtension_YCbCrMatrix), "ITU_R_709_2");
  EXPECT_EQ(audio[0]->formatDescriptions()[0]->mediaSubType(), kAudioFormatMPEG4AAC);
  EXPECT_EQ(audio[0]->formatDescriptions()[0]->streamBasicDescription()->mSampleRate, 48000);
  EXPECT_EQ(audio[0]->formatDescriptions()[0]->channelLayout()->mChannelLayoutTag, kAudioChannelLayoutTag_Stereo);
  EXPECT_EQ(asset->startTimecode(), "01:00:00:00");
  ASSERT_EQ(timecode[0]->formatDescriptions().size(), 1u);
  EXPECT_EQ(timecode[0]->formatDescriptions()[0]->timeCodeDescription()->frameQuanta, 25u);
  // The link runs from the timecode track to the picture track it describes: its "tmcd"
  // association has to list exactly the video track's ID.
  EXPECT_EQ(timecode[0]->associatedTrackIDs("tmcd"), std::vector<int32_t>{video[0]->trackID()});
}

TEST_F(AssetReaderTest, CodecTableDecidesPlayability) {
  // Playability is looked up by codec code alone, without a file. The last code stands for one the
  // table does not hold, which must come out as not playable, just like a codec that is listed but
  // refused.
  EXPECT_TRUE(MediaCodecIsPlatformPlayable(FourCharCode("apch")));
  EXPECT_TRUE(MediaCodecIsPlatformPlayable(FourCharCode("2vuy")));
  EXPECT_TRUE(MediaCodecIsPlatformPlayable(kAudioFormatAppleLossless));
  EXPECT_FALSE(MediaCodecIsPlatformPlayable(FourCharCode("vp09")));
  EXPECT_FALSE(MediaCodecIsPlatformPlayable(FourCharCode("zzzz")));
  // Every entry names a codec this FFmpeg knows.
  for (const auto& entry : MediaCodecTable())
    if (entry.mediaType != kMediaType_TimeCode) {
      // Timecode entries are left out of this lookup; for the others a misspelt codec name would
      // show up here as a null descriptor.
      EXPECT_NE(avcodec_descriptor_get_by_name(entry.ffmpegCodecName), nullptr) << entry.name;
    }
}

// Rec. 709 video-range Y'CbCr to 8-bit RGB, for checking converted pictures.
void Rec709ToRGB(int y, int cb, int cr, int rgb[3]) {
  // Video range puts black at 16 and white at 235 for luma, and centres chroma on 128 with a span
  // of 224. So y = 235 with cb = cr = 128 gives Y = 1 and no chroma, and all three outputs become
  // 255.
  const double Y = (y - 16) / 219.0, Pb = (cb - 128) / 224.0, Pr = (cr - 128) / 224.0;
  const double r = Y + 1.5748 * Pr, g = Y - 0.1873 * Pb - 0.4681 * Pr, b = Y + 1.8556 * Pb;
  const double v[3] = {r, g, b};
  // Some Y'CbCr triples lie outside the RGB cube. Clamping before scaling keeps the result within
  // 0 to 255, as an 8-bit converter has to.
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::lround(std::clamp(v[i], 0.0, 1.0) * 255));
}

TEST_F(AssetReaderTest, DecodesEveryFrameAs2vuyAndARGBMatchingADirectDecode) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  // The reference pictures come from a decode that bypasses the reader. They are planar 4:2:0,
  // with 320 luma and 160 chroma samples to a row.
  const auto direct = vardelune_testing::DecodeVideoDirectly(moviePath());
  ASSERT_EQ(direct.size(), 50u);
  for (uint32_t format : {FourCharCode("2vuy"), kPixelFormatType_32ARGB}) {
    SCOPED_TRACE(FourCharCodeString(format));
    auto samples = readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(format)}});
    ASSERT_EQ(samples.size(), 50u);
    int worst = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto& sample = samples[i];
      // Picture i has to carry time i/25, so a dropped, repeated or reordered picture is caught
      // even where neighbouring pictures look alike.
      EXPECT_EQ(MediaTimeCompare(sample->presentationTimeStamp(), MediaTimeMake(static_cast<int64_t>(i), 25)), 0);
      const PixelBufferRef& picture = sample->imageBuffer();
      ASSERT_TRUE(picture);
      ASSERT_EQ(picture->pixelFormatType(), format);
      ASSERT_EQ(picture->width(), 320u);
      ASSERT_EQ(picture->height(), 180u);
      const auto& expected = direct[i].picture;
      // The base address is fetched and used between lock and unlock; the read-only flag says that
      // the pixels are not changed.
      picture->lockBaseAddress(kPixelBufferLockReadOnly);
      const auto* base = static_cast<const uint8_t*>(picture->baseAddress());
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
          // Rows are stepped by bytesPerRow rather than by width times pixel size, because a
          // buffer may pad its rows.
          const uint8_t* row = base + static_cast<size_t>(y) * picture->bytesPerRow();
          const int Y = expected.y[static_cast<size_t>(y * 320 + x)];
          // One chroma sample covers a block of two by two pixels, so both coordinates are halved.
          // Pixel x = 5, y = 3 uses index 1 * 160 + 2 = 162.
          const int Cb = expected.cb[static_cast<size_t>((y / 2) * 160 + x / 2)];
          const int Cr = expected.cr[static_cast<size_t>((y / 2) * 160 + x / 2)];
          if (format == FourCharCode("2vuy")) {
            // In 2vuy the bytes run Cb Y0 Cr Y1, so the luma of pixel x sits at 2x + 1. Luma needs
            // no resampling between these formats and has to match exactly.
            ASSERT_EQ(row[x * 2 + 1], Y) << "frame " << i << " at " << x << "," << y;
            // An even pixel checks the Cb of its pair and the odd one the Cr. For x = 4 the offset
            // is 8, and for x = 5 it is 4 * 2 + 2 = 10, between the luma bytes at 9 and 11.
            const int chroma = row[(x & ~1) * 2 + ((x & 1) ? 2 : 0)];
            worst = std::max(worst, std::abs(chroma - ((x & 1) ? Cr : Cb)));
          } else {
            int rgb[3];
            Rec709ToRGB(Y, Cb, Cr, rgb);
            // Alpha is the first of the four bytes and must be opaque; red, green and blue follow
            // at offsets 1 to 3.
            ASSERT_EQ(row[x * 4], 255);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(row[x * 4 + 1 + c] - rgb[c]));
          }
        }
      picture->unlockBaseAddress(kPixelBufferLockReadOnly);
    }
    // Chroma is interpolated between rows of the 4:2:0 source.
    EXPECT_LE(worst, 12);
  }
}

TEST_F(AssetReaderTest, TimeRangeLimitsDecodedFrames) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  // The range starts at 2/5 s, which is picture 10 at 25 per second, and lasts 4/5 s, or 20
  // pictures. Its end at 1.2 s is exclusive: picture 30 starts there and is left out, so the last
  // one is 29.
  auto samples =
      readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}},
              MediaTimeRangeMake(MediaTimeMake(2, 5), MediaTimeMake(4, 5)));
  ASSERT_EQ(samples.size(), 20u);
  EXPECT_EQ(MediaTimeCompare(samples.front()->presentationTimeStamp(), MediaTimeMake(10, 25)), 0);
  EXPECT_EQ(MediaTimeCompare(samples.back()->presentationTimeStamp(), MediaTimeMake(29, 25)), 0);
}

TEST_F(AssetReaderTest, AudioComesAsRequestedLinearPCM) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  // The cases vary one demand or two at a time: sample size, float in separate channel planes, and
  // a rate that differs from the 48000 Hz source and so needs resampling.
  struct Case {
    int bits;
    bool isFloat;
    bool nonInterleaved;
    int sampleRate;
  } cases[] = {
      {16, false, false, 48000}, {24, false, false, 48000}, {32, true, true, 48000}, {16, false, false, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Dictionary settings{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)},
                        {kAVLinearPCMBitDepthKey, Value(c.bits)},
                        {kAVLinearPCMIsFloatKey, Value(c.isFloat)},
                        {kAVLinearPCMIsNonInterleaved, Value(c.nonInterleaved)},
                        {kAVSampleRateKey, Value(static_cast<double>(c.sampleRate))},
                        {kAVNumberOfChannelsKey, Value(2)}};
    auto samples = readAll(asset, kAVMediaTypeAudio, settings);
    ASSERT_FALSE(samples.empty());
    // Counts the frames delivered so far, which is also the time at which the next buffer has to
    // begin.
    int64_t frames = 0;
    double energy = 0;
    for (const auto& sample : samples) {
      // Comparing against the running count demands that buffers join without gap or overlap,
      // starting at zero, in units of the requested rate.
      EXPECT_EQ(MediaTimeCompare(sample->presentationTimeStamp(), MediaTimeMake(frames, c.sampleRate)), 0);
      frames += sample->numSamples();
      const auto* asbd = sample->formatDescription()->streamBasicDescription();
      ASSERT_TRUE(asbd);
      EXPECT_EQ(asbd->mBitsPerChannel, static_cast<uint32_t>(c.bits));
      // A frame holds one value for each of the two channels, and 24-bit values are packed in
      // three bytes. With 1024 frames that makes 1024 * 2 * 24 / 8 = 6144 bytes. Separate channel
      // planes change the order of the bytes but not their total.
      ASSERT_EQ(sample->dataBuffer().size(), static_cast<size_t>(sample->numSamples() * 2 * c.bits / 8));
      if (c.bits == 16) {
        const auto* words = reinterpret_cast<const int16_t*>(sample->dataBuffer().data());
        for (int64_t i = 0; i < sample->numSamples() * 2; ++i) energy += (words[i] / 32768.0) * (words[i] / 32768.0);
      }
    }
    // Two seconds are 96000 frames at 48 kHz and 88200 at 44.1 kHz. The two frames of tolerance
    // leave room for rounding in the resampler, but not for encoder padding left in the sound.
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * c.sampleRate, 2);
    if (c.bits == 16) {
      // The sum covers both channels, hence the division by twice the frame count. The expected
      // value, about 0.177, is the root mean square of a sine with peak 0.25, so silence, wrong
      // scaling or swapped bytes would miss it.
      EXPECT_NEAR(std::sqrt(energy / (2.0 * static_cast<double>(frames))), 0.25 / std::sqrt(2.0), 0.01);
    }
  }
}

TEST_F(AssetReaderTest, StoredSamplesAreThePacketsOfTheFile) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  auto samples = readAll(asset, kAVMediaTypeVideo, std::nullopt);
  const auto packets = vardelune_testing::ReadPacketsDirectly(moviePath(), "video");
  ASSERT_EQ(samples.size(), packets.size());
  // Comparing in index order also checks that stored samples come in the order of the file's
  // packets, without being sorted by presentation time.
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i]->dataBuffer(), packets[i]) << i;
  EXPECT_TRUE(samples.front()->isSync());
  EXPECT_EQ(samples.front()->formatDescription()->mediaSubType(), FourCharCode("avc1"));

  auto timecode = readAll(asset, kAVMediaTypeTimecode, std::nullopt);
  ASSERT_EQ(timecode.size(), 1u);
  ASSERT_EQ(timecode[0]->dataBuffer().size(), 4u);
  const auto& bytes = timecode[0]->dataBuffer();
  // The timecode sample is a big-endian 32-bit frame number. One hour at 25 frames per second is
  // 3600 * 25 = 90000, which is the movie's start of 01:00:00:00.
  EXPECT_EQ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], 3600 * 25);
}

TEST_F(AssetReaderTest, V210PicturesComeOutAndGoBackIn) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  // A range of 1/25 s from zero holds exactly one picture. The same picture is read in two formats
  // so that the 8-bit one can vouch for the 10-bit one.
  auto v210 =
      readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("v210"))}},
              MediaTimeRangeMake(kMediaTimeZero, MediaTimeMake(1, 25)));
  auto uyvy =
      readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}},
              MediaTimeRangeMake(kMediaTimeZero, MediaTimeMake(1, 25)));
  ASSERT_EQ(v210.size(), 1u);
  ASSERT_EQ(uyvy.size(), 1u);
  const PixelBufferRef& packed = v210[0]->imageBuffer();
  ASSERT_EQ(packed->pixelFormatType(), FourCharCode("v210"));
  // v210 rows are padded to blocks of 48 pixels in 128 bytes. For 320 pixels, (320 + 47) / 48 is 7
  // in whole numbers, and 7 * 128 gives 896 bytes.
  ASSERT_EQ(packed->bytesPerRow(), (320u + 47) / 48 * 128);
  // Every group of six pixels: words of three 10-bit samples, Cb Y Cr / Y Cb Y / Cr Y Cb / Y Cr Y.
  const auto* row = static_cast<const uint8_t*>(packed->baseAddress());
  const auto* reference = static_cast<const uint8_t*>(uyvy[0]->imageBuffer()->baseAddress());
  // Assembles a 32-bit word from its bytes in little-endian order, as v210 stores it, whatever the
  // byte order of the machine.
  auto word = [&](int i) {
    return row[i * 4] | (row[i * 4 + 1] << 8) | (row[i * 4 + 2] << 16) | (row[i * 4 + 3] << 24);
  };
  // Word 0 holds Cb, Y0 and Cr from its low bits up, so Y0 starts at bit 10. Dropping two bits
  // brings ten bits down to eight; a 10-bit 400 becomes 100. The tolerance of 1 covers rounding
  // between the two conversions.
  EXPECT_NEAR((word(0) >> 10 & 0x3FF) >> 2, reference[1], 1);  // Y0
  EXPECT_NEAR((word(1) & 0x3FF) >> 2, reference[3], 1);        // Y1

  // Declared ahead of the session because the callback writes to it by reference: it has to
  // outlive the session.
  Data encoded;
  auto session =
      CompressionSession::create(320, 180, FourCharCode("v210"), {}, [&](void*, int, uint32_t, SampleBufferRef sample) {
        if (sample) encoded = sample->dataBuffer();
      });
  ASSERT_EQ(session->encodeFrame(packed, kMediaTimeZero, MediaTimeMake(1, 25), nullptr), 0);
  // Frames may still be in the encoder when encodeFrame returns; completeFrames has to come before
  // the encoded bytes are looked at.
  ASSERT_EQ(session->completeFrames(), 0);
  ASSERT_EQ(encoded.size(), packed->bytesPerRow() * 180);
  // Packing v210 into v210 must not change a byte, row padding included, so the whole 896 * 180
  // bytes are compared.
  EXPECT_EQ(std::memcmp(encoded.data(), row, encoded.size()), 0);
}

TEST_F(AssetReaderTest, RegisteredConverterIsUsedForPairsItKnows) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  int calls = 0;
  // The function captures the local counter by reference, so it must be unregistered before this
  // test returns. That is why the checks on the results wait until after the reset, where a failed
  // ASSERT can no longer skip it.
  SetPixelBufferConversionFunction([&](const PixelBufferRef& source, uint32_t format) -> PixelBufferRef {
    ++calls;
    // Declining a pair by returning null must lead to the built-in conversion, not to a missing
    // picture. The call is counted before this point, so declined requests count too.
    if (format != FourCharCode("BGRA")) return nullptr;
    auto converted = PixelBuffer::create(source->width(), source->height(), format);
    // The attachment marks the buffer as the hook's own. Its pixels are left unfilled, since the
    // test looks at the mark and not at the picture.
    converted->setAttachment("ConvertedBy", "hook");
    return converted;
  });
  auto hooked =
      readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("BGRA"))}});
  auto fallback =
      readAll(asset, kAVMediaTypeVideo, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(kPixelFormatType_32ARGB)}});
  SetPixelBufferConversionFunction(nullptr);
  ASSERT_EQ(hooked.size(), 50u);
  EXPECT_EQ(hooked[0]->imageBuffer()->attachment("ConvertedBy"), "hook");
  ASSERT_EQ(fallback.size(), 50u);
  EXPECT_EQ(fallback[0]->imageBuffer()->pixelFormatType(), kPixelFormatType_32ARGB);
  // 50 BGRA pictures plus 50 declined ARGB ones: the hook is asked again for each picture, even
  // after it has turned the pair down.
  EXPECT_EQ(calls, 100);
}

TEST_F(AssetReaderTest, OutputsAreRefusedOnceReadingStarted) {
  auto asset = openMovie();
  ASSERT_TRUE(asset);
  auto reader = AssetReader::assetReaderWithAsset(asset);
  auto video = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(kAVMediaTypeVideo)[0],
                                                                       std::nullopt);
  auto again = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(kAVMediaTypeVideo)[0],
                                                                       std::nullopt);
  auto audio = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(kAVMediaTypeAudio)[0],
                                                                       std::nullopt);
  reader->addOutput(video);
  // Refused because the first output already holds this track, although reading has not started
  // yet.
  EXPECT_FALSE(reader->canAddOutput(again));
  ASSERT_TRUE(reader->startReading());
  // The audio track has no output so far, so the start of reading is the one reason left to refuse
  // it.
  EXPECT_FALSE(reader->canAddOutput(audio));
  EXPECT_TRUE(video->copyNextSampleBuffer());
  reader->cancelReading();
  EXPECT_EQ(reader->status(), AssetReaderStatus::Cancelled);
  // After cancelling, the output gives null even though the movie has more pictures. The status
  // stays what tells this apart from a normal end.
  EXPECT_FALSE(video->copyNextSampleBuffer());
}

TEST_F(AssetReaderTest, DamagedFilesFailCleanly) {
  const auto size = std::filesystem::file_size(moviePath());
  // Each case writes its damaged file to the path it is given and reports whether that worked, so
  // a failure to prepare a file is not taken for a result of the reader.
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
  } cases[] = {
      {"garbage", [](const std::string& p) { return vardelune_testing::WriteGarbageFile(p, 100000); }},
      {"garbage after ftyp",
       [](const std::string& p) {
         // The length of 20 is passed explicitly because the header contains zero bytes, at which
         // a plain C string would end. The literal is split after \x14 because the f of ftyp is a
         // hex digit and would be taken into the escape.
         return vardelune_testing::WriteGarbageFile(p, 100000,
                                                    std::string("\0\0\0\x14"
                                                                "ftypqt  \0\0\0\0qt  ",
                                                                20));
       }},
      {"empty", [](const std::string& p) { return vardelune_testing::WriteGarbageFile(p, 0); }},
      {"truncated",
       [&](const std::string& p) { return vardelune_testing::WriteTruncatedCopy(moviePath(), p, size / 2); }},
      {"damaged media data",
       [&](const std::string& p) {
         std::filesystem::copy_file(moviePath(), p, std::filesystem::copy_options::overwrite_existing);
         std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites one byte in every 997, from offset 64 up to three quarters of the file. The
         // last quarter stays as it was.
         for (size_t at = 64; at < size * 3 / 4; at += 997) {
           file.seekp(static_cast<std::streamoff>(at));
           // The value is the low byte of the offset times 31, so the damage is the same for the
           // same file size. At offset 64 the product is 1984, which leaves 0xC0.
           file.put(static_cast<char>(at * 31));
         }
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_->file(std::string("damaged-") + c.name + ".mov");
    ASSERT_TRUE(c.make(path));
    std::shared_ptr<Error> error;
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(path), {}, &error);
    // Refusing to open is a valid outcome for a damaged file, but it must come with an error in
    // the expected domain. A file that does open goes on to be read.
    if (!asset) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), kAVFoundationErrorDomain);
      continue;
    }
    for (const auto& track : asset->tracks()) {
      std::optional<Dictionary> settings;
      if (track->mediaType() == kAVMediaTypeVideo)
        settings = Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}};
      if (track->mediaType() == kAVMediaTypeAudio)
        settings = Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)}};
      AssetReaderStatus status;
      // Passing the status keeps readAll from demanding Completed. How many samples come out is
      // left open; what counts is that reading ends, and in one of the two final states.
      readAll(asset, track->mediaType(), settings, kMediaTimeRangeInvalid, &status);
      EXPECT_TRUE(status == AssetReaderStatus::Completed || status == AssetReaderStatus::Failed);
    }
  }
}

TEST_F(AssetReaderTest, FileEndingBeforeItsLastSampleFailsTheReader) {
  vardelune_testing::TestMovieOptions options;
  // With the index ahead of the media data, cutting the end off leaves the index whole. The file
  // still opens and promises samples it no longer holds.
  options.indexFirst = true;
  const std::string whole = folder_->file("index-first.mov"), cut = folder_->file("index-first-cut.mov");
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(whole, options, &reason)) << reason;
  // Where the last sample of the file starts: cutting there ends the file
  // cleanly at a sample boundary.
  int64_t lastSample = 0;
  // Remembers which stream owns that last sample, since cutting there shortens this stream alone.
  int lastStream = -1;
  {
    const auto context = platform::ffmpeg::OpenInputFile(whole, nullptr, platform::ffmpeg::InputProbe::HeaderOnly);
    ASSERT_TRUE(context);
    const platform::ffmpeg::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(context.get(), packet.get()) >= 0) {
      // Keeps the highest file position seen rather than that of the last packet read, because
      // packets need not be read in the order they are stored.
      if (packet->pos > lastSample) {
        lastSample = packet->pos;
        lastStream = packet->stream_index;
      }
      // The one packet is reused for each read, so its data has to be released before the next
      // call fills it.
      av_packet_unref(packet.get());
    }
  }
  for (size_t keep : {static_cast<size_t>(std::filesystem::file_size(whole) / 2), static_cast<size_t>(lastSample)})
    for (const char* type : {kAVMediaTypeVideo, kAVMediaTypeAudio}) {
      SCOPED_TRACE(std::string(type) + " cut at " + std::to_string(keep));
      ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(whole, cut, keep));
      auto asset = Asset::assetWithURL(URL::fileURLWithPath(cut));
      ASSERT_TRUE(asset);  // the index is whole
      std::optional<Dictionary> settings;
      if (std::string(type) == kAVMediaTypeVideo)
        settings = Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}};
      // Cut in the middle every track is short; cut before the last sample
      // only that sample's track is, and the other one reads whole.
      const bool complete = keep == static_cast<size_t>(lastSample) &&
                            asset->tracksWithMediaType(type).at(0)->streamIndex() != lastStream;
      // Half the file is too short for both tracks. With only the last sample gone, the track that
      // owned it must fail while the other must complete.
      const auto expected = complete ? AssetReaderStatus::Completed : AssetReaderStatus::Failed;
      // A range that reaches past what the file holds fails the same way.
      for (const MediaTimeRange range :
           {kMediaTimeRangeInvalid, MediaTimeRangeMake(kMediaTimeZero, kMediaTimePositiveInfinity),
            MediaTimeRangeMake(MediaTimeMake(1, 2), MediaTimeMake(100, 1))}) {
        SCOPED_TRACE(MediaTimeRangeIsValid(range) ? "with a range" : "without a range");
        AssetReaderStatus status;
        auto samples = readAll(asset, type, settings, range, &status);
        EXPECT_EQ(status, expected) << samples.size() << " samples";
        // Stored samples bypass the decoder, so this shows that the shortage is noticed in reading
        // the file and not merely through a decoder error.
        auto stored = readAll(asset, type, std::nullopt, range, &status);
        EXPECT_EQ(status, expected) << stored.size() << " samples as stored";
      }
    }
}

// QuickTime and AVI count PCM in samples, not packets: files the `ffmpeg`
// command made read to their last sample, decoded and as stored, and the
// same files cut short fail.
TEST_F(AssetReaderTest, PCMInQuickTimeAndAVIReadsEverySample) {
  struct Case {
    const char* name;
    const char* video;
    int channels;
  };
  // The cases combine both containers with different picture codecs, and one has four channels,
  // which would expose a count that mixes up samples and frames.
  const Case cases[] = {{"prores.mov", "prores_ks", 2}, {"mjpeg-4ch.mov", "mjpeg", 4}, {"mjpeg.avi", "mjpeg", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_->file(c.name);
    vardelune_testing::FFmpegMovieOptions options;
    options.videoCodec = c.video;
    options.channels = c.channels;
    options.seconds = 4;
    std::string reason;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(path, options, &reason)) << reason;
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
    ASSERT_TRUE(asset);
    for (const MediaTimeRange range :
         {kMediaTimeRangeInvalid, MediaTimeRangeMake(kMediaTimeZero, kMediaTimePositiveInfinity)}) {
      // Rate and channel count are not given, and the frame count expected below is at the 48000
      // Hz of the source.
      const Dictionary pcm{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)},
                           {kAVLinearPCMBitDepthKey, 16},
                           {kAVLinearPCMIsFloatKey, false}};
      int64_t decodedFrames = 0, storedFrames = 0;
      for (const auto& sample : readAll(asset, kAVMediaTypeAudio, pcm, range)) decodedFrames += sample->numSamples();
      for (const auto& sample : readAll(asset, kAVMediaTypeAudio, std::nullopt, range))
        storedFrames += sample->numSamples();
      // numSamples counts one per moment in time, not one per channel, so the four-channel file
      // also gives 4 * 48000 = 192000. The 100 pictures further down are 4 seconds at 25 per
      // second.
      EXPECT_EQ(decodedFrames, 4 * 48000);
      EXPECT_EQ(storedFrames, 4 * 48000);
      EXPECT_EQ(readAll(asset, kAVMediaTypeVideo,
                        Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}}, range)
                    .size(),
                100u);
    }
    // Cut at 60 %: the audio that is missing makes it a failure, not an end.
    const std::string cut = folder_->file(std::string("cut-") + c.name);
    ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(path, cut, std::filesystem::file_size(path) * 6 / 10));
    // A container whose index was in the part cut off may not open at all. That is accepted here,
    // and the check applies to cut files that still open.
    if (auto shortAsset = Asset::assetWithURL(URL::fileURLWithPath(cut))) {
      AssetReaderStatus status;
      readAll(shortAsset, kAVMediaTypeAudio, std::nullopt,
              MediaTimeRangeMake(kMediaTimeZero, kMediaTimePositiveInfinity), &status);
      EXPECT_EQ(status, AssetReaderStatus::Failed);
    }
  }
}

// A consumer that knows how much a file holds stops once it has it: the
// reader completes as soon as every output has given its last sample, for
// PCM in QuickTime and AVI as for other files, and not before.
TEST_F(AssetReaderTest, ReadingCompletesOnceEveryOutputHasGivenItsLastSample) {
  for (const char* name : {"last-pcm.mov", "last-pcm.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = folder_->file(name);
    vardelune_testing::FFmpegMovieOptions options;
    options.seconds = 2;
    std::string reason;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(path, options, &reason)) << reason;
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
    ASSERT_TRUE(asset);
    for (bool decoded : {true, false}) {
      auto reader = AssetReader::assetReaderWithAsset(asset);
      std::optional<Dictionary> pictures, sound;
      if (decoded) {
        pictures = Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}};
        sound = Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)}, {kAVLinearPCMBitDepthKey, 16}};
      }
      auto video = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
          asset->tracksWithMediaType(kAVMediaTypeVideo).at(0), pictures);
      auto audio = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
          asset->tracksWithMediaType(kAVMediaTypeAudio).at(0), sound);
      reader->addOutput(video);
      reader->addOutput(audio);
      ASSERT_TRUE(reader->startReading());
      int64_t samples = 0;
      // Stops by its own count and does not ask for the null that would mark the end. The whole
      // sound is taken before the first picture, so the reader has to keep the pictures available
      // meanwhile.
      while (samples < 2 * 48000) {
        auto sample = audio->copyNextSampleBuffer();
        ASSERT_TRUE(sample) << samples << " samples";
        samples += sample->numSamples();
      }
      // The loop would also stop on going past the total, so this checks that the last buffer ends
      // exactly at frame 96000.
      EXPECT_EQ(samples, 2 * 48000);
      for (int frame = 0; frame < 50; ++frame) {
        // Audio has given everything by now, yet the status must stay Reading while a picture is
        // outstanding. It is checked before each of the 50 pictures, so completing one picture
        // early would show.
        EXPECT_EQ(reader->status(), AssetReaderStatus::Reading) << "frame " << frame << " is still to come";
        ASSERT_TRUE(video->copyNextSampleBuffer()) << "frame " << frame;
      }
      // Checked straight after the last picture, with no further call: the reader must know that
      // nothing follows without being asked for another sample. The calls after it must return
      // null and leave the status alone.
      EXPECT_EQ(reader->status(), AssetReaderStatus::Completed) << (decoded ? "decoded" : "as stored");
      EXPECT_EQ(video->copyNextSampleBuffer(), nullptr);
      EXPECT_EQ(audio->copyNextSampleBuffer(), nullptr);
      EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    }
  }
}

// MXF keeps its start timecode in the file's metadata, not in a track.
TEST_F(AssetReaderTest, MXFStartTimecodeIsRead) {
  const std::string path = folder_->file("xdcam.mxf");
  vardelune_testing::FFmpegMovieOptions options;
  options.videoCodec = "mpeg2video";
  options.audioCodec.clear();
  options.seconds = 1;
  // Differs from the 01:00:00:00 of the shared movie, so a value fixed in the code could not
  // satisfy both tests.
  options.timecode = "10:00:00:00";
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(path, options, &reason)) << reason;
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->startTimecode(), "10:00:00:00");
}

// A reader of a file whose probe is held takes the probe's stream
// information instead of decoding the file's first packets again, and reads
// the same samples as a reader of the file alone.
TEST(AssetReaderHeldProbe, ReadsWhatAFreshReaderReadsWithoutReadingTheStreamsAgain) {
  struct Case {
    const char* name;
    vardelune_testing::TestMovieOptions options;
  };
  // The three containers store stream details differently, and the codecs are varied along with
  // them, so the comparison does not rest on QuickTime alone.
  std::vector<Case> cases(3);
  cases[0] = {"source.mov", {}};
  cases[1] = {"source.ts", {}};
  cases[1].options.container = "mpegts";
  cases[1].options.audioEncoder = "ac3";
  cases[1].options.timecode.clear();
  cases[2] = {"source.mxf", {}};
  cases[2].options.container = "mxf";
  cases[2].options.videoEncoder = "mpeg2video";
  cases[2].options.audioEncoder = "pcm_s16le";
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, c.options, &error)) << error;
    // Every sample of every track: its time and its picture or sound bytes.
    const auto samplesOf = [&](const AssetRef& asset) {
      std::vector<std::pair<double, std::vector<uint8_t>>> samples;
      auto reader = AssetReader::assetReaderWithAsset(asset);
      std::vector<AssetReaderTrackOutputRef> outputs;
      for (const auto& track : asset->tracks()) {
        std::optional<Dictionary> settings;
        // Pictures are decoded to 2vuy so that the decoder setup is exercised too; the other
        // tracks are compared as stored.
        if (track->hasMediaType(kAVMediaTypeVideo))
          settings = Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}};
        outputs.push_back(AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings));
        reader->addOutput(outputs.back());
      }
      EXPECT_TRUE(reader->startReading());
      // Drains one output completely before the next, so the list is grouped by track and two runs
      // over the same file can be compared index by index.
      for (const auto& output : outputs) {
        while (auto sample = output->copyNextSampleBuffer()) {
          std::vector<uint8_t> bytes = sample->dataBuffer();
          if (const PixelBufferRef& picture = sample->imageBuffer()) {
            picture->lockBaseAddress(kPixelBufferLockReadOnly);
            const auto* base = static_cast<const uint8_t*>(picture->baseAddress());
            // Copies width * 2 bytes of each row, the size of a 2vuy row without padding. Padding
            // bytes carry no picture and could differ between runs that are otherwise equal.
            for (size_t y = 0; y < picture->height(); ++y)
              bytes.insert(bytes.end(), base + y * picture->bytesPerRow(),
                           base + y * picture->bytesPerRow() + picture->width() * 2);
            picture->unlockBaseAddress(kPixelBufferLockReadOnly);
          }
          samples.emplace_back(MediaTimeGetSeconds(sample->presentationTimeStamp()), std::move(bytes));
        }
      }
      EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
      return samples;
    };
    // The baseline is read before the hold below exists, so it cannot profit from a held probe.
    const auto alone = samplesOf(Asset::assetWithURL(URL::fileURLWithPath(path), {}, nullptr));
    // The pictures alone make 50 samples, so a larger count shows that at least one other track
    // was read as well.
    ASSERT_GT(alone.size(), 50u);

    // The hold must stay in scope while the asset is opened and read; the second pass depends on
    // it.
    const platform::ffmpeg::ProbedInputHold hold(path);
    const auto asset = Asset::assetWithURL(URL::fileURLWithPath(path), {}, nullptr);
    ASSERT_TRUE(asset);
    // Taken after the asset is open, so the difference covers just the creation of the reader and
    // its reading.
    const uint64_t before = platform::ffmpeg::StreamInformationReads();
    const auto held = samplesOf(asset);
    EXPECT_EQ(platform::ffmpeg::StreamInformationReads(), before);
    ASSERT_EQ(held.size(), alone.size());
    for (size_t i = 0; i < held.size(); ++i) {
      // Both times come from the same conversion of the same timestamps, so they are compared
      // exactly, without a tolerance.
      EXPECT_EQ(held[i].first, alone[i].first) << i;
      // Compares inside EXPECT_TRUE so that a mismatch prints the index and not the bytes of two
      // whole pictures.
      EXPECT_TRUE(held[i].second == alone[i].second) << i;
    }
  }
}

TEST(AssetTest, RefusesWhatIsNotALocalMediaFile) {
  std::shared_ptr<Error> error;
  EXPECT_FALSE(Asset::assetWithURL(URL(), {}, &error));
  EXPECT_TRUE(error);
  // Cleared so that the check after the second call proves that this call set an error itself, and
  // not that the first one's is still there.
  error.reset();
  EXPECT_FALSE(Asset::assetWithURL(URL::fileURLWithPath("/nonexistent/folder/movie.mov"), {}, &error));
  EXPECT_TRUE(error);
}

}  // namespace

TEST(AssetTrackRates, PicturesLeftOutOfABaseRateKeepThatRate) {
  // A 30 fps phone clip whose camera dropped pictures 40 to 59 plays at 30,
  // not at its average of 85 pictures in 3.5 s.
  TemporaryFolder folder;
  const std::string path = folder.file("phone.mp4");
  std::string error;
  // Needs an ffmpeg command with libx264. At 30 per second, 3.5 s are 105 pictures, and select
  // drops 20 of them. The passthrough mode keeps the remaining timestamps, leaving a real gap
  // instead of filling it with repeats. The backslashes keep the commas inside the expression from
  // being read as separators between filters.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=s=64x48:r=30:d=3.5", "-vf", "select='not(between(n\\,40\\,59))'", "-fps_mode",
       "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p", path},
      &error))
      << error;
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  ASSERT_TRUE(asset);
  const auto video = asset->tracksWithMediaType(kAVMediaTypeVideo);
  ASSERT_EQ(video.size(), 1u);
  // Dividing 85 pictures by 3.5 s would give about 24.3, so a rate worked out as an average fails
  // here.
  EXPECT_FLOAT_EQ(video[0]->nominalFrameRate(), 30.0f);
}
