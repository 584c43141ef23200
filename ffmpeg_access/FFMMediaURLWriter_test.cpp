/*
 * Exercises the URL writer end to end with GoogleTest: names are reserved and files written in a
 * temporary folder made for each test, then read back through the project's reader, a decoder or
 * ffprobe. Several tests go through Transcode, which pulls the fixture movie's buffers and feeds
 * them to a new writer in the order the writer needs: inputs added, header begun, buffers
 * consumed, inputs marked finished, file finished. Other tests build platform PCM buffers by hand,
 * or pull from two inputs at once. The expected counts and durations (50 pictures, 2 s) follow
 * from the fixture, so replacing it means changing them too.
 */
#include "ffmpeg_access/FFMMediaURLWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaBuffer.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::TemporaryFolder;

// The path starts from the source directory fixed at build time, so the tests find the fixture
// whatever directory they are run from.
platform::URL Source() {
  return platform::URL::fileURLWithPath(std::string(VARDELUNE_SOURCE_DIR) +
                                        "/testing/fixtures/ffmpeg_access/mpeg4_pcm_2s.mov");
}

// A descriptor exists for a codec even when this FFmpeg build has no encoder for it, so callers
// still ask avcodec_find_encoder before they use the id. An unknown name gives AV_CODEC_ID_NONE.
AVCodecID Codec(const char* name) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name);
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

// The five bytes written matter: the writer removes a refused URL's file only when it is empty, so
// a touched file counts as someone's content.
void Touch(const std::string& path) { std::ofstream(path) << "taken"; }

// The csv form with p=0 prints bare values without section names, one line per stream or format.
// Only standard output is returned, so a probe that fails shows up in the caller's comparison as
// missing text. Counting packets makes ffprobe read the file through, which nb_read_packets
// depends on.
std::string Probe(const std::string& path, const std::string& entries, bool countPackets = false) {
  std::vector<std::string> arguments{"-v", "error", "-show_entries", entries, "-of", "csv=p=0", path};
  if (countPackets) arguments.insert(arguments.begin(), "-count_packets");
  return platform::RunAndCapture("/usr/bin/ffprobe", arguments, std::nullopt, 60).standardOutput;
}

TEST(FFMMediaURLWriterTest, FreeNamesAreNumberedFromTwoAndReserved) {
  TemporaryFolder folder;
  // The plain name is taken before the first search, so the numbering has to start.
  Touch(folder.file("clip.mov"));
  const platform::Dictionary mov{{kAVMPreferredExtensionKey, "mov"}};
  auto second = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &mov);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->lastPathComponent(), "clip-2.mov");
  // The name is reserved at once: the next search does not hand it out again.
  auto third = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &mov);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->lastPathComponent(), "clip-3.mov");

  // A codec number alone does not lead to an extension, so no name is handed out.
  const platform::Dictionary noExtension{{kAVMVideoFormatKey, 13}};
  EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &noExtension));
  // "../clip" and ".." point above the folder and "a/b" into a subfolder; a name has to stay a
  // single path component.
  for (const char* name : {"../clip", "a/b", ".."})
    EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), name, &mov)) << name;
  // The extension is checked as well as the name: appended to "clip" this one gives
  // "clip.mov/../../x", which resolves to "x" beside the folder instead of inside it.
  const platform::Dictionary badExtension{{kAVMPreferredExtensionKey, "mov/../../x"}};
  EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &badExtension));
}

TEST(FFMMediaURLWriterTest, MuxersComeFromTheExtensionAndTheCodec) {
  TemporaryFolder folder;
  // The options carry the project's own codec numbers, not AVCodecID values, hence the conversion.
  const int32_t mpeg4 = FFMNumberForCodecID(AV_CODEC_ID_MPEG4);
  const platform::Dictionary xyz{{kAVMPreferredExtensionKey, "xyz"}, {kAVMVideoFormatKey, mpeg4}};
  // Reserving a name does not ask whether a muxer exists for the extension. That is found out only
  // when the writer is made, two lines further on.
  auto url = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &xyz);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->lastPathComponent(), "clip.xyz");
  EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(*url, &xyz));

  // av_guess_format returns a pointer to FFmpeg's shared description, so a writer that stored its
  // codec there would change what this pointer shows. The default is noted before the writer
  // exists and compared afterwards.
  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  const AVCodecID sharedDefault = mp4->video_codec;
  const platform::Dictionary options{{kAVMVideoFormatKey, mpeg4}};
  auto writer =
      FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("clip.mp4")), &options);
  ASSERT_TRUE(writer);
  EXPECT_STREQ(writer->formatContext()->oformat->name, "mp4");
  EXPECT_EQ(writer->videoCodec(), AV_CODEC_ID_MPEG4);
  // FFmpeg's own muxer description is left as it was.
  EXPECT_EQ(mp4->video_codec, sharedDefault);

  // A muxer without video takes no video input.
  auto wav = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("sound.wav")), nullptr);
  ASSERT_TRUE(wav);
  auto input = wav->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, nullptr);
  EXPECT_FALSE(wav->addWriterInput(input));
}

// What one Transcode run reported. When no writer could be made the fields keep their defaults,
// and error is then null too, so a null error means success only together with inputsAdded and
// headerWritten.
struct WriteResult {
  bool inputsAdded = false;
  bool headerWritten = false;
  std::shared_ptr<platform::Error> error;
  int completions = 0;
};

// Takes the place of a picture of the source on its way to the writer.
using PictureSwap = std::function<std::shared_ptr<AVMMediaBuffer>(int index, std::shared_ptr<AVMMediaBuffer>)>;

// Reads the 2 s test movie with the pull reader and writes it with the codecs.
WriteResult Transcode(const std::string& path, AVCodecID video, AVCodecID audio, int sampleRate = 0,
                      const PictureSwap& swap = nullptr, const platform::Dictionary& writerOptions = {}) {
  WriteResult result;
  // This reader serves only the stream parameters from which the essences are built; the buffers
  // come from a second reader below. The two stream pointers belong to its context, so it has to
  // live as long as they are used.
  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), nullptr);
  const AVStream* videoStream = FFMBase::firstVideoStreamInContext(reader->formatContext());
  const AVStream* audioStream = FFMBase::firstAudioStreamInContext(reader->formatContext());
  // A copy, so that the codec numbers can join the caller's options, such as a start timecode,
  // without changing them.
  platform::Dictionary options = writerOptions;
  if (video != AV_CODEC_ID_NONE) options.set(kAVMVideoFormatKey, FFMNumberForCodecID(video));
  if (audio != AV_CODEC_ID_NONE) options.set(kAVMAudioFormatKey, FFMNumberForCodecID(audio));
  auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), &options);
  if (!writer) return result;

  std::shared_ptr<FFMMediaWriterInput> videoInput, audioInput;
  bool added = true;
  if (video != AV_CODEC_ID_NONE) {
    // The video input is told both what it will receive and what it should produce, while the
    // audio input below is given only its output essence.
    platform::Dictionary settings{
        {kAVMOutputEssenceKey, FFMBase::outputMediaEssenceBasedOnVideoInputStream(videoStream, video)},
        {kAVMInputEssenceKey, FFMMediaEssence::mediaEssenceFromStream(videoStream)}};
    videoInput = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
    added = added && writer->addWriterInput(videoInput);
  }
  if (audio != AV_CODEC_ID_NONE) {
    auto essence = FFMBase::outputMediaEssenceBasedOnAudioInputStream(audioStream, audio);
    // A rate of 0 keeps what the source stream gave. The change comes before the validity check,
    // so the check sees the rate that will really be used.
    if (sampleRate) essence->setSampleRate(sampleRate);
    FFMBase::ensureAudioMediaEssenceIsValid(essence);
    platform::Dictionary settings{{kAVMOutputEssenceKey, essence}};
    audioInput = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &settings));
    // The short circuit means that after a refused video input the audio input is not offered to
    // the writer at all; inputsAdded is false either way.
    added = added && writer->addWriterInput(audioInput);
  }
  result.inputsAdded = added;
  // The header describes every stream of the file, so it can only be written once all inputs have
  // been added.
  result.headerWritten = writer->beginWritingMedia();

  const platform::Dictionary pull{{kAVMBufferSupplyParadigmKey, 1}};
  auto pullReader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), &pull);
  auto videoOutputs = pullReader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
  auto audioOutputs = pullReader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
  // Both outputs are attached even when only one medium is written.
  pullReader->addOutput(videoOutputs[0]);
  pullReader->addOutput(audioOutputs[0]);
  pullReader->beginReading();
  int pictures = 0;
  // The loop also runs for files with sound only; their pictures are pulled and dropped. Sound is
  // asked for again after each picture and once more after the last, so a null from the audio
  // output is not taken for its end.
  while (auto buffer = videoOutputs[0]->nextMediaBuffer()) {
    // The swap sees the index before it is raised, so pictures count from 0 and index 10 is the
    // eleventh.
    if (swap) buffer = swap(pictures, buffer);
    ++pictures;
    if (videoInput) videoInput->consumeMediaBuffer(buffer);
    if (audioInput)
      while (auto sound = audioOutputs[0]->nextMediaBuffer()) audioInput->consumeMediaBuffer(sound);
  }
  if (audioInput)
    while (auto sound = audioOutputs[0]->nextMediaBuffer()) audioInput->consumeMediaBuffer(sound);
  if (videoInput) videoInput->markInputAsFinished();
  if (audioInput) audioInput->markInputAsFinished();
  // Finishing twice checks that the second call, with the file already closed, still runs its
  // completion: a finished run ends with completions at 2, after a failure too.
  writer->finishMediaWritingWithCompletionHandler([&] { ++result.completions; });
  writer->finishMediaWritingWithCompletionHandler([&] { ++result.completions; });
  // Read only after finishing, because a failure of the trailer is noted there.
  result.error = writer->error();
  return result;
}

// Checks the file packet by packet: every picture present exactly once, and the sound reaching the
// full length.
TEST(FFMMediaURLWriterTest, AnMP4OfFiftyFramesAndTheSoundReopensWhole) {
  TemporaryFolder folder;
  const std::string path = folder.file("clip.mp4");
  // The 8000 Hz source is resampled for the 48000 Hz encoder.
  const WriteResult result = Transcode(path, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 48000);
  ASSERT_TRUE(result.inputsAdded && result.headerWritten);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.completions, 2);

  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(reader->formatContext());
  const AVStream* video = FFMBase::firstVideoStreamInContext(reader->formatContext());
  const AVStream* audio = FFMBase::firstAudioStreamInContext(reader->formatContext());
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(audio->codecpar->sample_rate, 48000);
  std::vector<int64_t> frameNumbers;
  int64_t audioEnd = 0;
  AVPacket* packet = av_packet_alloc();
  // The length of one picture at 25 per second in the track's own ticks. With a time base of
  // 1/12800, for example, it is 512, and a packet at 5120 is picture 10.
  const int64_t frameTicks = av_rescale_q(1, AVRational{1, 25}, video->time_base);
  while (av_read_frame(reader->formatContext(), packet) >= 0) {
    if (packet->stream_index == video->index) frameNumbers.push_back(packet->pts / frameTicks);
    // AAC codes 1024 samples per packet, so 2 s at 48000 Hz (96000 samples) fill 93.75 packets. If
    // the partial last one were lost, the sound would end at 93 * 1024 / 48000 = 1.984 s and miss
    // the limit below.
    if (packet->stream_index == audio->index) audioEnd = std::max(audioEnd, packet->pts + packet->duration);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Packets arrive in decoding order, which need not be the order of display, so the numbers are
  // sorted before they are compared.
  std::sort(frameNumbers.begin(), frameNumbers.end());
  // Has to stop the test on a mismatch, since the loop after it indexes 50 entries. Together they
  // rule out both missing and doubled pictures.
  ASSERT_EQ(frameNumbers.size(), 50u);
  for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(frameNumbers[size_t(i)], i);
  // All 2 s of sound, the last partial frame included.
  EXPECT_GE(double(audioEnd) * av_q2d(audio->time_base), 2.0);
}

TEST(FFMMediaURLWriterTest, EveryOfferedEncoderWritesAFileFFprobeAccepts) {
  struct Case {
    const char* codec;
    bool video;
    const char* extension;
  };
  const Case cases[] = {{"mpeg4", true, "mov"}, {"dnxhd", true, "mov"},      {"mpeg2video", true, "mov"},
                        {"mjpeg", true, "mov"}, {"h264", true, "mov"},       {"prores", true, "mov"},
                        {"aac", false, "mov"},  {"pcm_s16le", false, "mov"}, {"alac", false, "mov"},
                        {"ac3", false, "mov"}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    const AVCodecID id = Codec(c.codec);
    // Encoders depend on how FFmpeg was built. A codec without one is passed over silently, so a
    // passing run does not prove that every row was tried.
    if (!avcodec_find_encoder(id)) continue;
    const std::string path = folder.file(std::string(c.codec) + "." + c.extension);
    // Each file gets a single track: the other medium is AV_CODEC_ID_NONE, for which Transcode
    // makes no input.
    const WriteResult result = c.video ? Transcode(path, id, AV_CODEC_ID_NONE) : Transcode(path, AV_CODEC_ID_NONE, id);
    EXPECT_TRUE(result.inputsAdded && result.headerWritten) << c.codec;
    EXPECT_FALSE(result.error) << c.codec;
    // Only the codec name is checked. The packet count is there for the failure message, and
    // counting makes ffprobe go through all the packets.
    const std::string probed = Probe(path, "stream=codec_name,nb_read_packets", true);
    EXPECT_NE(probed.find(c.codec), std::string::npos) << c.codec << ": " << probed;
  }
}

// The start timecode the writer is given is in every container of the
// FFmpeg road, where ffprobe finds it: a timecode track (QuickTime, MPEG-4),
// the timecode component (MXF), the MPEG-2 GOP headers (.mpg), the SMPTE
// field (AVI), an attribute (ASF). One the pictures' rate cannot count
// leaves the file without a timecode, not without pictures.
TEST(FFMMediaURLWriterTest, TheStartTimecodeIsInEveryContainerThatKeepsOne) {
  constexpr AVMVideoFrameRate k25p = 0x70019;
  const AVMVideoFrameRate k2997DropFrame = AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, true);
  // Guards the last two rows of the table: they test a refused timecode only if this rate really
  // counts in drop-frame.
  ASSERT_TRUE(AVMFrameRate::isDropframe(k2997DropFrame));
  struct Case {
    const char* extension;
    const char* video;
    const char* audio;
    const char* timecode;
    AVMVideoFrameRate rate;  // of the timecode; 0: none of its own
    const char* probed;      // what ffprobe finds
  };
  const Case cases[] = {
      {"mp4", "mpeg4", "aac", "10:00:00:00", k25p, "10:00:00:00"},
      {"mov", "jpeg2000", "pcm_s16le", "01:02:03:04", k25p, "01:02:03:04"},
      {"mpg", "mpeg2video", "mp2", "23:59:59:24", k25p, "23:59:59:24"},
      {"mxf", "dnxhd", "pcm_s16le", "06:00:00:00", k25p, "06:00:00:00"},
      {"avi", "mjpeg", "pcm_s16le", "01:00:00:00", 0, "01:00:00:00"},
      {"wmv", "wmv2", "wmav2", "01:00:00:00", k25p, "01:00:00:00"},
      // A drop-frame count cannot be kept at 25 frames per second (MPEG-2
      // pictures then count from 00:00:00:00, as they do without one).
      {"mp4", "mpeg4", "aac", "01:00:00;02", k2997DropFrame, ""},
      {"mpg", "mpeg2video", "mp2", "01:00:00;02", k2997DropFrame, "00:00:00:00"},
  };
  TemporaryFolder folder;
  // Numbers the files, because mp4 and mpg each occur twice in the table and must not share a
  // path. Skipped rows do not raise it.
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + c.timecode);
    const AVCodecID video = Codec(c.video), audio = Codec(c.audio);
    if (!avcodec_find_encoder(video) || !avcodec_find_encoder(audio)) continue;
    const std::string path = folder.file("clip" + std::to_string(++made) + "." + c.extension);
    // The text is packed into the BCD form the option expects; a semicolon before the frames is
    // the usual mark of a drop-frame count. A rate of 0 is passed on as it is.
    const platform::Dictionary timecode{
        {kAVMTimecodeEncodedStartTime, AVMTimeCode::bcdTimecodeFromTextualTimecode(c.timecode)},
        {kAVMTimecodeFrameRateKey, c.rate}};
    // The sound is resampled to 48000 Hz in every row, as MPEG layer II has no 8000 Hz rate to
    // keep the source's.
    const WriteResult result = Transcode(path, video, audio, 48000, nullptr, timecode);
    ASSERT_TRUE(result.inputsAdded && result.headerWritten);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(vardelune_testing::ProbeStartTimecode(path), c.probed);
    // Checked in every row, above all for the drop-frame ones, where a timecode that cannot be
    // kept must not cost the file its pictures.
    EXPECT_NE(Probe(path, "stream=codec_name").find(c.video), std::string::npos) << "the pictures are written";
  }
}

// Both inputs encode at the same time here, so their packets reach the one output context
// concurrently and the writer has to put them in turn.
TEST(FFMMediaURLWriterTest, TwoInputsFedFromTheirPullQueuesAtOnceWriteAWholeFile) {
  TemporaryFolder folder;
  const std::string path = folder.file("clip.mov");
  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), nullptr);
  const AVStream* videoStream = FFMBase::firstVideoStreamInContext(reader->formatContext());
  const AVStream* audioStream = FFMBase::firstAudioStreamInContext(reader->formatContext());
  // Every buffer of the source, read first.
  const platform::Dictionary pull{{kAVMBufferSupplyParadigmKey, 1}};
  auto source = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), &pull);
  auto videoOutput = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr)[0];
  auto audioOutput = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr)[0];
  source->addOutput(videoOutput);
  source->addOutput(audioOutput);
  // Both lists are filled completely before the inputs start. From then on each is used by one
  // pull block only, so the blocks share no list and need no lock.
  std::deque<AVMMediaBufferRef> pictures, sound;
  while (auto buffer = videoOutput->nextMediaBuffer()) pictures.push_back(buffer);
  while (auto buffer = audioOutput->nextMediaBuffer()) sound.push_back(buffer);
  ASSERT_EQ(pictures.size(), 50u);

  const platform::Dictionary options{{kAVMVideoFormatKey, FFMNumberForCodecID(AV_CODEC_ID_MPEG4)},
                                     {kAVMAudioFormatKey, FFMNumberForCodecID(AV_CODEC_ID_PCM_S16LE)}};
  auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), &options);
  ASSERT_TRUE(writer);
  const platform::Dictionary videoSettings{
      {kAVMOutputEssenceKey, FFMBase::outputMediaEssenceBasedOnVideoInputStream(videoStream, AV_CODEC_ID_MPEG4)},
      {kAVMInputEssenceKey, FFMMediaEssence::mediaEssenceFromStream(videoStream)}};
  const platform::Dictionary audioSettings{
      {kAVMOutputEssenceKey, FFMBase::outputMediaEssenceBasedOnAudioInputStream(audioStream, AV_CODEC_ID_PCM_S16LE)}};
  auto video = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &videoSettings);
  auto audio = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &audioSettings);
  ASSERT_TRUE(writer->addWriterInput(video) && writer->addWriterInput(audio));
  ASSERT_TRUE(writer->beginWritingMedia());
  // Starts at 0 and is signalled once per input, so two waits return only when both are done, in
  // whichever order.
  platform::DispatchSemaphore done(0);
  // Makes the block an input pulls from. The inner lambda's reference is bound to the caller's
  // deque, not to this lambda's frame, so it stays valid after popper returns; the deque must
  // outlive the pull.
  auto popper = [](std::deque<AVMMediaBufferRef>& list) {
    return [&list]() -> AVMMediaBufferRef {
      // Null stands for the end of the buffers, as it does for nextMediaBuffer in the loops above.
      if (list.empty()) return nullptr;
      auto buffer = list.front();
      list.pop_front();
      return buffer;
    };
  };
  // Both pulls are started before the first wait; waiting in between would run them one after the
  // other and test nothing of their overlap.
  video->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(popper(pictures), [&] { done.signal(); });
  audio->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(popper(sound), [&] { done.signal(); });
  ASSERT_TRUE(done.wait(60));
  ASSERT_TRUE(done.wait(60));
  // Must come after both waits: finishing drains the encoders and closes the file, so no input may
  // still be delivering.
  writer->finishMediaWritingWithCompletionHandler(nullptr);
  EXPECT_FALSE(writer->error());
  // The video input was added first, so its line comes first. "mpeg4,50" and its line break are
  // exactly the 9 characters compared.
  EXPECT_EQ(Probe(path, "stream=codec_name,nb_read_packets", true).substr(0, 9), "mpeg4,50\n");
  // A text search with some slack: 2.000000 passes, and so does 2.048000.
  EXPECT_NE(Probe(path, "format=duration").find("2.0"), std::string::npos);
}

// A platform audio buffer of 16-bit interleaved PCM at 8000 Hz.
std::shared_ptr<AVMMediaBuffer> PlatformSound(uint32_t channelsPerFrame, std::optional<uint32_t> layoutTag,
                                              int64_t samples, int64_t start) {
  platform::AudioStreamBasicDescription asbd;
  asbd.mSampleRate = 8000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = 0xC;
  asbd.mBitsPerChannel = 16;
  asbd.mChannelsPerFrame = channelsPerFrame;
  // For PCM a packet is one frame, so both sizes are two bytes per channel: 4 for two channels, 2
  // for one.
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = 2 * channelsPerFrame;
  asbd.mFramesPerPacket = 1;
  platform::AudioChannelLayout layout;
  if (layoutTag) layout.mChannelLayoutTag = *layoutTag;
  auto description = platform::FormatDescription::createAudio(asbd, layoutTag ? &layout : nullptr);
  // The low 16 bits of a layout tag hold its channel count: (101 << 16 | 2) & 0xFFFF is 2. The
  // byte count follows the tag when there is one, so data and layout agree.
  const size_t channels = layoutTag ? (*layoutTag & 0xFFFF) : channelsPerFrame;
  // Silence is enough, as the test looks only at channels and duration. 4000 samples in two
  // channels take 16000 bytes.
  platform::Data bytes(size_t(samples) * channels * 2, uint8_t(0));
  platform::SampleTimingInfo timing;
  // The start counts samples at 8000 Hz, so 4000 is 0.5 s; the duration is that of a single
  // sample.
  timing.presentationTimeStamp = platform::MediaTimeMake(start, 8000);
  timing.duration = platform::MediaTimeMake(1, 8000);
  auto sample = platform::SampleBuffer::createWithData(description, bytes, samples, {timing});
  return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
}

TEST(FFMMediaURLWriterTest, PlatformSoundTakesItsChannelsFromTheLayoutTag) {
  struct Case {
    uint32_t channelsPerFrame;
    std::optional<uint32_t> tag;
    const char* expected;
  };
  // The stereo tag (101 << 16 | 2) gives 2 channels; without a layout the
  // channels per frame count.
  for (const Case& c : {Case{2, (101u << 16) | 2u, "2"}, Case{1, std::nullopt, "1"}}) {
    TemporaryFolder folder;
    const std::string path = folder.file("sound.wav");
    // Without options the codec is the muxer's own choice, so the essence below takes it from the
    // writer instead of naming one.
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
    ASSERT_TRUE(writer);
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setFFCodecId(writer->audioCodec());
    essence->setChannels(std::stoi(c.expected));
    essence->setSampleRate(8000);
    essence->setSampleFormat(AV_SAMPLE_FMT_S16);
    const platform::Dictionary settings{{kAVMOutputEssenceKey, essence}};
    auto input = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &settings));
    ASSERT_TRUE(writer->addWriterInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    input->consumeMediaBuffer(PlatformSound(c.channelsPerFrame, c.tag, 4000, 0));
    // Begins at sample 4000, just where the first buffer ends, so the two join without a hole or
    // an overlap.
    input->consumeMediaBuffer(PlatformSound(c.channelsPerFrame, c.tag, 4000, 4000));
    writer->finishMediaWritingWithCompletionHandler(nullptr);
    EXPECT_FALSE(writer->error());
    // Both buffers, 8000 samples: one second.
    const std::string probed = Probe(path, "stream=channels:format=duration");
    // The stream's line comes before the format's: for the stereo row "2", then "1.000000".
    EXPECT_EQ(probed, std::string(c.expected) + "\n1.000000\n") << probed;
  }
}

// Linear PCM as platform readers deliver it, in every word layout: each
// reaches the encoder with its samples' values.
TEST(FFMMediaURLWriterTest, PlatformSoundOfEveryWordLayoutKeepsItsValues) {
  // The meaningful bits and the bytes that hold them are separate, because a 24-bit sample may
  // take 3 bytes or 4.
  struct Layout {
    const char* name;
    uint32_t flags;
    uint32_t bits;
    uint32_t bytes;
  };
  constexpr uint32_t kSigned = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  constexpr uint32_t kFloat = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked;
  constexpr uint32_t kBig = platform::kAudioFormatFlagIsBigEndian;
  const Layout layouts[] = {
      {"16-bit", kSigned, 16, 2},
      {"16-bit big-endian", kSigned | kBig, 16, 2},
      {"24-bit in 3 bytes", kSigned, 24, 3},
      {"24-bit in 4 bytes", kSigned, 24, 4},
      {"32-bit", kSigned, 32, 4},
      {"32-bit float", kFloat, 32, 4},
      {"64-bit float big-endian", kFloat | kBig, 64, 8},
      {"signed 8-bit", kSigned, 8, 1},
  };
  // All four are exact in every layout, 8 bits included (64, -32, 96, -64), and differ in sign or
  // size, so a wrong byte order or word size shows up as a wrong value.
  const double values[] = {0.5, -0.25, 0.75, -0.5};
  constexpr int64_t kSamples = 800;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    platform::AudioStreamBasicDescription asbd;
    asbd.mSampleRate = 8000;
    asbd.mFormatID = platform::kAudioFormatLinearPCM;
    asbd.mFormatFlags = layout.flags;
    asbd.mBitsPerChannel = layout.bits;
    asbd.mChannelsPerFrame = 1;
    asbd.mBytesPerFrame = asbd.mBytesPerPacket = layout.bytes;
    asbd.mFramesPerPacket = 1;
    platform::Data bytes;
    for (int64_t i = 0; i < kSamples; ++i) {
      const double value = values[i % 4];
      // Collects the sample's bits at the low end of 64, whatever its format, so that one loop
      // below can write out every layout.
      uint64_t word = 0;
      if (layout.flags & platform::kAudioFormatFlagIsFloat) {
        if (layout.bits == 32) {
          // The value has to become a float first: the 4 bytes of a float are not a part of the 8
          // bytes of a double. memcpy then takes the bit pattern unconverted.
          const float f = float(value);
          uint32_t raw;
          std::memcpy(&raw, &f, 4);
          word = raw;
        } else {
          std::memcpy(&word, &value, 8);
        }
      } else {
        // Full scale is 2^(bits-1): 0.5 in 16 bits is 16384 (0x4000), and -0.25 in 24 bits is
        // -2097152, whose low 24 bits are 0xE00000. The values stay below 1, so none overflows its
        // word.
        word = uint64_t(int64_t(std::llround(value * double(int64_t{1} << (layout.bits - 1)))));
      }
      for (uint32_t b = 0; b < layout.bytes; ++b) {
        // Big-endian takes the highest byte first: 0x4000 becomes 40 00, otherwise 00 40. In the
        // 4-byte layout of 24 bits the extra top byte repeats the sign, so -0.25 is written 00 00
        // E0 FF.
        const uint32_t shift = (layout.flags & kBig) ? 8 * (layout.bytes - 1 - b) : 8 * b;
        bytes.push_back(uint8_t(word >> shift));
      }
    }
    auto description = platform::FormatDescription::createAudio(asbd, nullptr);
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::MediaTimeMake(0, 8000);
    timing.duration = platform::MediaTimeMake(1, 8000);
    auto sample = platform::SampleBuffer::createWithData(description, bytes, kSamples, {timing});

    TemporaryFolder folder;
    const std::string path = folder.file("sound.wav");
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
    ASSERT_TRUE(writer);
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setFFCodecId(writer->audioCodec());
    essence->setChannels(1);
    essence->setSampleRate(8000);
    essence->setSampleFormat(AV_SAMPLE_FMT_S16);
    const platform::Dictionary settings{{kAVMOutputEssenceKey, essence}};
    auto input = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &settings));
    ASSERT_TRUE(writer->addWriterInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    input->consumeMediaBuffer(AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true));
    writer->finishMediaWritingWithCompletionHandler(nullptr);
    EXPECT_FALSE(writer->error());
    const std::vector<float> decoded = vardelune_testing::DecodeSoundWithFFmpeg(path, 0);
    ASSERT_EQ(decoded.size(), size_t(kSamples));
    // The step of 97 leaves a remainder of 1 when divided by 4, so the checks at 0, 97, 194 and
    // 291 meet all four values in turn. The tolerance is far below 0.25, the smallest distance
    // between two of them.
    for (size_t i = 0; i < decoded.size(); i += 97) EXPECT_NEAR(decoded[i], values[i % 4], 0.01) << "sample " << i;
  }
}

// A picture of another size in the middle of the stream cannot be encoded:
// the later pictures are still tried, but the writer ends with an error and
// leaves no file under the output's name.
TEST(FFMMediaURLWriterTest, APictureOfAnotherSizeMidStreamFailsTheFile) {
  TemporaryFolder folder;
  const std::string path = folder.file("clip.mp4");
  const PictureSwap smaller = [](int index, std::shared_ptr<AVMMediaBuffer> buffer) -> std::shared_ptr<AVMMediaBuffer> {
    auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
    // Only picture 10 is replaced; a buffer that is not an FFmpeg one, or has no frame, passes
    // through unchanged.
    if (index != 10 || !ff || !ff->bufferFrame()) return buffer;
    const AVFrame* source = ff->bufferFrame();
    AVFrame* frame = av_frame_alloc();
    frame->width = source->width / 2;
    frame->height = source->height / 2;
    frame->format = source->format;
    // Format and time are kept, so that the size is what sets this picture apart from its
    // neighbours.
    frame->pts = source->pts;
    // av_frame_get_buffer works out the planes from width, height and format, so these are set
    // first. If it fails, the original picture goes on and the test fails for want of an error.
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      return buffer;
    }
    auto swapped = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1, 25}, true);
    av_frame_free(&frame);
    return swapped;
  };
  ::testing::internal::CaptureStderr();
  const WriteResult result = Transcode(path, AV_CODEC_ID_MPEG4, AV_CODEC_ID_NONE, 0, smaller);
  ::testing::internal::GetCapturedStderr();
  // The size differs only from picture 10 on, so adding the input and writing the header must
  // still succeed; the failure belongs to the encoding.
  ASSERT_TRUE(result.inputsAdded && result.headerWritten);
  EXPECT_TRUE(result.error);
  EXPECT_EQ(result.completions, 2);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A writer that cannot be made takes its empty name reservation with it; a
// file with content under the name is never removed.
TEST(FFMMediaURLWriterTest, ARefusedWriterLeavesNoReservationBehind) {
  TemporaryFolder folder;
  const platform::Dictionary xyz{{kAVMPreferredExtensionKey, "xyz"},
                                 {kAVMVideoFormatKey, FFMNumberForCodecID(AV_CODEC_ID_MPEG4)}};
  auto url = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &xyz);
  ASSERT_TRUE(url);
  // Confirms that the reservation is really on disk; without this the check after the refusal
  // would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(url->path()));
  EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(*url, &xyz));
  EXPECT_FALSE(std::filesystem::exists(url->path()));
  // Puts content under the same name and repeats the refusal: this time the file has to stay.
  Touch(url->path());
  EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(*url, &xyz));
  EXPECT_TRUE(std::filesystem::exists(url->path()));
}

TEST(FFMMediaURLWriterTest, AFileWithoutItsHeaderIsReportedAsFailed) {
  TemporaryFolder folder;
  const platform::Dictionary options{{kAVMVideoFormatKey, FFMNumberForCodecID(AV_CODEC_ID_MPEG4)}};
  auto writer =
      FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("clip.mp4")), &options);
  ASSERT_TRUE(writer);
  int completions = 0;
  // Finishing straight away, with no input and no header. The completion runs before the call
  // returns, so the counter can be read on the next line without waiting.
  writer->finishMediaWritingWithCompletionHandler([&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(writer->error());
  EXPECT_FALSE(std::filesystem::exists(folder.file("clip.mp4")));
}

}  // namespace
