#include "platform/media/ffmpeg_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "testing/media_fixtures.h"
#include "testing/pixel_fixtures.h"

using namespace platform;
using namespace platform::media_detail;

namespace {

// 64×32 '2vuy': white (Y' 235) in the leftmost 16 columns, black elsewhere.
PixelBufferRef Source() {
  auto buffer = PixelBuffer::create(64, 32, FourCharCode("2vuy"));
  buffer->lockBaseAddress(0);
  for (size_t y = 0; y < 32; ++y) {
    auto* row = static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
    for (size_t x = 0; x < 64; ++x) {
      row[x * 2] = 128;
      row[x * 2 + 1] = x < 16 ? 235 : 16;
    }
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

int Luma(const PixelBufferRef& buffer, size_t x, size_t y) {
  return static_cast<const uint8_t*>(buffer->baseAddress())[y * buffer->bytesPerRow() + x * 2 + 1];
}

TEST(ScaledPixelBufferTest, ScalingModesPlaceThePicture) {
  struct Case {
    ScalingMode mode;
    int topRow;       // Y' at (2, 2): inside a bar or inside the picture
    int leftMiddle;   // Y' at (2, 16)
    int rightMiddle;  // Y' at (28, 16)
  } cases[] = {
      {ScalingMode::Resize, 235, 235, 16},
      {ScalingMode::ResizeAspect, 16, 235, 16},     // bars above and below, the white quarter at the left
      {ScalingMode::ResizeAspectFill, 16, 16, 16},  // the middle half kept: no white left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto scaled = ScaledPixelBuffer(*Source(), 32, 32, c.mode);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->width(), 32u);
    ASSERT_EQ(scaled->height(), 32u);
    EXPECT_NEAR(Luma(scaled, 2, 2), c.topRow, 2);
    EXPECT_NEAR(Luma(scaled, 2, 16), c.leftMiddle, 2);
    EXPECT_NEAR(Luma(scaled, 28, 16), c.rightMiddle, 2);
  }
  EXPECT_EQ(ScalingModeFromName("AVVideoScalingModeResizeAspectFill"), ScalingMode::ResizeAspectFill);
  EXPECT_EQ(ScalingModeFromName(""), ScalingMode::Resize);
}

TEST(CodecTypeTest, StreamsAreNamedByThePlatformCodes) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  struct Case {
    AVCodecID id;
    int profile;
    int format;
    uint32_t expected;
  } cases[] = {
      {AV_CODEC_ID_PRORES, 0, -1, FourCharCode("apco")},
      {AV_CODEC_ID_PRORES, 3, -1, FourCharCode("apch")},
      {AV_CODEC_ID_PRORES, 5, -1, FourCharCode("ap4x")},
      {AV_CODEC_ID_H264, -1, -1, FourCharCode("avc1")},
      {AV_CODEC_ID_RAWVIDEO, -1, AV_PIX_FMT_UYVY422, FourCharCode("2vuy")},
      {AV_CODEC_ID_RAWVIDEO, -1, AV_PIX_FMT_RGB24, 0},
      {AV_CODEC_ID_PCM_S24LE, -1, -1, kAudioFormatLinearPCM},
      {AV_CODEC_ID_PCM_MULAW, -1, -1, kAudioFormatULaw},
      {AV_CODEC_ID_AAC, -1, -1, kAudioFormatMPEG4AAC},
  };
  for (const auto& c : cases) {
    p->codec_id = c.id;
    p->codec_type = avcodec_get_type(c.id);
    p->profile = c.profile;
    p->format = c.format;
    p->codec_tag = 0;
    EXPECT_EQ(CodecTypeForParameters(*p), c.expected) << avcodec_get_name(c.id) << " " << c.profile;
  }
  avcodec_parameters_free(&p);
}

}  // namespace

namespace {

// A two-frame movie in a folder of its own.
struct SmallMovie {
  vardelune_testing::TemporaryFolder folder;
  std::string path = folder.file("clip.mov");
  SmallMovie() {
    vardelune_testing::TestMovieOptions options;
    options.width = 64;
    options.height = 64;
    options.frameCount = 2;
    options.audioEncoder.clear();
    options.timecode.clear();
    std::string error;
    EXPECT_TRUE(vardelune_testing::WriteTestMovie(path, options, &error)) << error;
  }
};

// Runs `body` with the working folder set to `folder`, then restores it.
template <class Body>
void InFolder(const std::string& folder, Body body) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  body();
  std::filesystem::current_path(previous);
}

}  // namespace

TEST(OpenInputFileTest, OpensLocalFilesOnlyByTheirAbsolutePath) {
  SmallMovie movie;
  // Names another protocol would read: each is taken as a local file name,
  // which does not exist, never as a URL.
  const std::string refused[] = {
      "http://127.0.0.1:9/x.mov",
      "concat:" + movie.path + "|" + movie.path,
      "subfile,,start,0,end,0,,:" + movie.path,
      "pipe:0",
      "",
  };
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    std::string error;
    InFolder(movie.folder.path(), [&] { EXPECT_FALSE(platform::ffmpeg::OpenInputFile(name, &error)); });
    EXPECT_FALSE(error.empty());
  }

  // A relative name is opened as the file in the working folder, by its
  // absolute path; a colon in a file's name does not make it a URL.
  ASSERT_EQ(::link(movie.path.c_str(), movie.folder.file("http:clip.mov").c_str()), 0);
  for (const std::string name : {"clip.mov", "http:clip.mov"}) {
    SCOPED_TRACE(name);
    platform::ffmpeg::FormatContextPtr context;
    InFolder(movie.folder.path(), [&] { context = platform::ffmpeg::OpenInputFile(name, nullptr); });
    ASSERT_TRUE(context);
    EXPECT_EQ(std::string(context->url), "file:" + movie.folder.file(name));
    EXPECT_EQ(context->nb_streams, 1u);
  }

  // Header only: the container is read without probing the streams.
  auto headerOnly = platform::ffmpeg::OpenInputFile(movie.path, nullptr, platform::ffmpeg::InputProbe::HeaderOnly);
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(headerOnly->nb_streams, 1u);
}

TEST(OpenOutputFileTest, WritesLocalFilesOnly) {
  vardelune_testing::TemporaryFolder folder;
  // "pipe:1" would be the standard output; here it is a file of that name.
  for (const std::string name : {"out.bin", "pipe:1"}) {
    SCOPED_TRACE(name);
    AVIOContext* io = nullptr;
    InFolder(folder.path(), [&] { EXPECT_GE(platform::ffmpeg::OpenOutputFile(name, &io), 0); });
    ASSERT_NE(io, nullptr);
    avio_write(io, reinterpret_cast<const unsigned char*>("ok"), 2);
    avio_closep(&io);
    EXPECT_EQ(std::filesystem::file_size(folder.file(name)), 2u);
  }
  AVIOContext* io = nullptr;
  EXPECT_LT(platform::ffmpeg::OpenOutputFile("", &io), 0);
  EXPECT_EQ(io, nullptr);
}

// The output opener hands back one owner of the muxer context and the file
// it writes into; a failure leaves no file and nothing open.
TEST(OpenOutputContextTest, OwnsTheContextAndItsFile) {
  vardelune_testing::TemporaryFolder folder;
  const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
  ASSERT_NE(mov, nullptr);
  const struct {
    std::string path;
    const AVOutputFormat* muxer;
    bool opens;
  } cases[] = {
      {folder.file("clip.mov"), mov, true},
      {folder.file("pipe:1"), mov, true},  // a file of that name, not the standard output
      {folder.file("missing/clip.mov"), mov, false},
      {"", mov, false},
      {folder.file("nomuxer.mov"), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::ffmpeg::OutputContextPtr context = platform::ffmpeg::OpenOutputContext(c.path, c.muxer);
    ASSERT_EQ(context != nullptr, c.opens);
    if (!context) {
      EXPECT_FALSE(!c.path.empty() && std::filesystem::exists(c.path));
      continue;
    }
    EXPECT_EQ(context->oformat, c.muxer);
    ASSERT_NE(context->pb, nullptr);
    avio_write(context->pb, reinterpret_cast<const unsigned char*>("ok"), 2);
    context.reset();  // closes the file too
    EXPECT_EQ(std::filesystem::file_size(c.path), 2u);
  }

  // A muxer's context by name, no file opened yet.
  const platform::ffmpeg::OutputContextPtr made = platform::ffmpeg::MakeOutputContext("mp4");
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->oformat->name, "mp4");
  EXPECT_EQ(made->pb, nullptr);
  EXPECT_EQ(platform::ffmpeg::MakeOutputContext("no-such-muxer"), nullptr);
  EXPECT_EQ(platform::ffmpeg::MakeOutputContext(nullptr), nullptr);
}

// The encoder's '2vuy' → 10-bit 4:2:2 fill writes what libswscale writes for
// the pair (with the flags the fill uses elsewhere), odd sizes included.
TEST(FillFrameFromPixelBufferTest, UYVYToTenBitMatchesLibswscale) {
  const std::pair<int, int> sizes[] = {{1920, 1080}, {7, 5}, {1, 1}, {1919, 3}};
  for (const auto& size : sizes) {
    const int width = size.first, height = size.second;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    auto buffer = vardelune_testing::RandomBuffer(static_cast<size_t>(width), static_cast<size_t>(height),
                                                  FourCharCode("2vuy"), static_cast<uint32_t>(width + height));
    ASSERT_TRUE(buffer);
    buffer->lockBaseAddress(kPixelBufferLockReadOnly);
    const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
    buffer->unlockBaseAddress(kPixelBufferLockReadOnly);

    auto frame = [&] {
      FramePtr made(av_frame_alloc());
      made->format = AV_PIX_FMT_YUV422P10LE;
      made->width = width;
      made->height = height;
      made->color_range = AVCOL_RANGE_MPEG;
      EXPECT_EQ(av_frame_get_buffer(made.get(), 0), 0);
      return made;
    };
    FramePtr ours = frame();
    SwsContextPtr unused;
    ASSERT_TRUE(FillFrameFromPixelBuffer(*buffer, *ours, unused));
    EXPECT_EQ(unused.get(), nullptr);  // libswscale was not needed

    FramePtr reference = frame();
    const SwsContextPtr sws(sws_getContext(width, height, AV_PIX_FMT_UYVY422, width, height, AV_PIX_FMT_YUV422P10LE,
                                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                           nullptr));
    ASSERT_TRUE(sws);
    const uint8_t* planes[4] = {base};
    const int strides[4] = {static_cast<int>(buffer->bytesPerRow())};
    ASSERT_GT(sws_scale(sws.get(), planes, strides, 0, height, reference->data, reference->linesize), 0);

    const int chromaWidth = (width + 1) / 2;
    for (int y = 0; y < height; ++y) {
      const auto row = [y](const FramePtr& f, int plane) { return f->data[plane] + y * f->linesize[plane]; };
      ASSERT_EQ(std::memcmp(row(ours, 0), row(reference, 0), static_cast<size_t>(width) * 2), 0) << "luma row " << y;
      for (int plane = 1; plane < 3; ++plane)
        ASSERT_EQ(std::memcmp(row(ours, plane), row(reference, plane), static_cast<size_t>(chromaWidth) * 2), 0)
            << "chroma plane " << plane << " row " << y;
    }
  }
}

// 16-bit big-endian ARGB ('b64a', what deep stills decode to) feeds the
// encoders: greys give their 10-bit video-range luma and neutral chroma, and
// a 4:4:4:4 target keeps the alpha words.
TEST(FillFrameFromPixelBufferTest, SixteenBitARGBGivesItsGreysAndAlpha) {
  const uint16_t greys[] = {0, 32768, 65535};
  const int width = 6, height = 2;
  auto buffer = PixelBuffer::create(width, height, FourCharCode("b64a"));
  ASSERT_TRUE(buffer);
  buffer->lockBaseAddress(0);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(buffer->baseAddress()) + static_cast<size_t>(y) * buffer->bytesPerRow();
    for (int x = 0; x < width; ++x) {
      const uint16_t grey = greys[x / 2], alpha = y == 0 ? 65535 : 32768;
      for (int word = 0; word < 4; ++word) {
        const uint16_t value = word == 0 ? alpha : grey;
        row[x * 8 + word * 2] = static_cast<uint8_t>(value >> 8);
        row[x * 8 + word * 2 + 1] = static_cast<uint8_t>(value);
      }
    }
  }
  buffer->unlockBaseAddress(0);

  for (const AVPixelFormat format : {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUVA444P10LE}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    SwsContextPtr cache;
    ASSERT_TRUE(FillFrameFromPixelBuffer(*buffer, *frame, cache));
    const auto sample = [&](int plane, int x, int y) {
      return reinterpret_cast<const uint16_t*>(frame->data[plane] + y * frame->linesize[plane])[x];
    };
    const int lumas[] = {64, 502, 940};
    for (int x = 0; x < width; ++x) {
      EXPECT_NEAR(sample(0, x, 0), lumas[x / 2], 4) << "luma of column " << x;
      const int chromaX = format == AV_PIX_FMT_YUV422P10LE ? x / 2 : x;
      EXPECT_NEAR(sample(1, chromaX, 0), 512, 2);
      EXPECT_NEAR(sample(2, chromaX, 0), 512, 2);
      if (format == AV_PIX_FMT_YUVA444P10LE) {
        EXPECT_EQ(sample(3, x, 0), 1023);
        EXPECT_NEAR(sample(3, x, 1), 512, 1);
      }
    }
  }
}

// The cached context serves every picture of a conversion, also where the
// target is a full-range layout (as Motion JPEG's) and the picture tall
// enough for slice threads: a context made again for each picture costs its
// set-up and a warning a picture.
TEST(FillFrameFromPixelBufferTest, TheCachedContextServesEveryPicture) {
  for (const int height : {64, 1080}) {
    SCOPED_TRACE(height);
    auto buffer = vardelune_testing::RandomBuffer(640, height, FourCharCode("2vuy"), FourCharCode("2vuy"));
    ASSERT_TRUE(buffer);
    SwsContextPtr cache;
    const SwsContext* first = nullptr;
    for (int picture = 0; picture < 3; ++picture) {
      FramePtr frame(av_frame_alloc());
      frame->format = AV_PIX_FMT_YUVJ422P;
      frame->width = 640;
      frame->height = height;
      frame->color_range = AVCOL_RANGE_JPEG;
      ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
      ASSERT_TRUE(FillFrameFromPixelBuffer(*buffer, *frame, cache));
      if (picture == 0) first = cache.get();
      EXPECT_EQ(cache.get(), first) << "picture " << picture;
    }
  }
}

// A whole picture into a frame with its own buffer goes through libswscale's
// slice threads where they write the bytes of one thread; a target with
// fewer chroma rows is converted by one thread.
TEST(FillFrameFromPixelBufferTest, SliceThreadsWriteWhatOneThreadWrites) {
  struct Case {
    uint32_t source;
    AVPixelFormat target;
    bool threaded;
  } cases[] = {{FourCharCode("420v"), AV_PIX_FMT_YUV422P10LE, true},
               {FourCharCode("y420"), AV_PIX_FMT_YUV422P10LE, true},
               {kPixelFormatType_32ARGB, AV_PIX_FMT_YUV422P10LE, true},
               {FourCharCode("BGRA"), AV_PIX_FMT_YUVA444P10LE, true},
               {FourCharCode("2vuy"), AV_PIX_FMT_YUV420P, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FourCharCodeString(c.source) + " -> " + av_get_pix_fmt_name(c.target));
    const int width = 1919, height = 1079;
    auto buffer = vardelune_testing::RandomBuffer(width, height, c.source, c.source);
    ASSERT_TRUE(buffer);

    FramePtr threaded(av_frame_alloc());
    threaded->format = c.target;
    threaded->width = width;
    threaded->height = height;
    ASSERT_EQ(av_frame_get_buffer(threaded.get(), 0), 0);
    SwsContextPtr cache;
    ASSERT_TRUE(FillFrameFromPixelBuffer(*buffer, *threaded, cache));
    int64_t threads = 0;
    av_opt_get_int(cache.get(), "threads", 0, &threads);
    EXPECT_EQ(threads > 1, c.threaded);
    cache.reset();
    if (!c.threaded) continue;

    // The same into borrowed planes: one thread.
    FramePtr whole(av_frame_alloc());
    whole->format = c.target;
    whole->width = width;
    whole->height = height;
    ASSERT_EQ(av_frame_get_buffer(whole.get(), 0), 0);
    AVFrame borrowed = *whole;
    borrowed.buf[0] = nullptr;
    ASSERT_TRUE(FillFrameFromPixelBuffer(*buffer, borrowed, cache));
    av_opt_get_int(cache.get(), "threads", 0, &threads);
    EXPECT_EQ(threads, 1);
    cache.reset();

    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.target);
    for (int p = 0; p < av_pix_fmt_count_planes(c.target); ++p) {
      const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
      const int rowBytes = av_image_get_linesize(c.target, width, p);
      for (int r = 0; r < rows; ++r)
        ASSERT_EQ(std::memcmp(threaded->data[p] + r * threaded->linesize[p], whole->data[p] + r * whole->linesize[p],
                              static_cast<size_t>(rowBytes)),
                  0)
            << "plane " << p << " row " << r;
    }
  }
}
