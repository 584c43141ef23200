#include "camera_raw/arri/ARRGpuDecodeQueue.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/time_imaging/pixels/AVMOpenCLRuntime.h"
#include "platform/foundation/log.h"

namespace {

std::atomic<uint64_t> gRunningDecodeThreads{0};

// The process's one headless display (Mesa's surfaceless platform), set up
// on first use and kept: several contexts on several threads share it, so
// it is never terminated while one might be in use.
EGLDisplay HeadlessDisplay() {
  static const EGLDisplay display = [] {
    EGLDisplay found = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (found == EGL_NO_DISPLAY || !eglInitialize(found, &major, &minor)) {
      platform::Log("No headless OpenGL display: ARRI GPU decoding is unavailable");
      return EGL_NO_DISPLAY;
    }
    return found;
  }();
  return display;
}

}  // namespace

// A headless OpenGL context with no shared context, current on the thread
// that makes it current until it is released. A compatibility profile: the
// texture read-back enables the rectangle target as a texture unit state.
class ARRGpuDecodeQueue::OpenGLContext {
 public:
  OpenGLContext() = default;
  OpenGLContext(const OpenGLContext&) = delete;
  OpenGLContext& operator=(const OpenGLContext&) = delete;
  ~OpenGLContext() { release(); }

  bool create() {
    if (context_ != EGL_NO_CONTEXT) return true;
    display_ = HeadlessDisplay();
    if (display_ == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display_, attributes, &config, 1, &configs) || configs == 0) config = EGL_NO_CONFIG_KHR;
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    return context_ != EGL_NO_CONTEXT;
  }
  bool makeCurrent() {
    if (!create()) return false;
    // Surfaceless: textures are made and read back, nothing is shown.
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  void release() {
    if (context_ == EGL_NO_CONTEXT) return;
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    context_ = EGL_NO_CONTEXT;
  }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

std::unique_ptr<ARRGpuDecodeQueue::OpenGLContext> ARRGpuDecodeQueue::defaultOpenGLContext() {
  auto context = std::make_unique<OpenGLContext>();
  if (!context->create()) return nullptr;
  return context;
}

ARRGpuDecodeQueue::ARRGpuDecodeQueue() : translationQueue_(platform::DispatchQueue::serial("translationQueue")) {}

ARRGpuDecodeQueue::~ARRGpuDecodeQueue() {
  {
    std::lock_guard lock(operationsMutex_);
    stopping_ = true;
  }
  operationsChanged_.notify_all();
  // The thread holds no reference to the queue, so this never runs on it.
  if (decodeThread_.joinable()) decodeThread_.join();
}

uint64_t ARRGpuDecodeQueue::runningDecodeThreads() { return gRunningDecodeThreads; }

const ARRGpuDecodeQueue::OpenGLContext* ARRGpuDecodeQueue::glContext() const {
  std::lock_guard lock(operationsMutex_);
  return glContext_.get();
}

bool ARRGpuDecodeQueue::isGpuModeAvailable() {
  // The caller's own context (if any) is current again afterwards.
  const EGLDisplay previousDisplay = eglGetCurrentDisplay();
  const EGLContext previousContext = eglGetCurrentContext();
  const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
  const EGLenum previousAPI = eglQueryAPI();
  bool accepted = false;
  {
    const auto context = defaultOpenGLContext();
    if (context && context->makeCurrent()) {
      ArriRaw::ArriRawImageReader reader;
      reader.setRenderMode(1);
      ArriRaw::ArriRawOpenGLContext_Mac record;
      record.mSharedContext = nullptr;
      accepted = !reader.setOpenGLContext(record).isError();
    }
  }
  eglBindAPI(previousAPI);
  if (previousContext != EGL_NO_CONTEXT) eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
  return accepted;
}

bool ARRGpuDecodeQueue::convert16BitTextureData(const uint16_t* textureData, AVMImage& fillEightBitAVMImage,
                                                uint64_t textureWidth, uint64_t textureHeight) {
  if (!textureData || textureWidth == 0 || textureHeight == 0) return false;
  std::vector<uint8_t> argb(size_t(4 * textureWidth * textureHeight));
  for (size_t i = 0; i < size_t(textureWidth * textureHeight); ++i) {
    const uint16_t* rgba = textureData + 4 * i;
    argb[4 * i] = uint8_t(rgba[3] >> 8);
    argb[4 * i + 1] = uint8_t(rgba[0] >> 8);
    argb[4 * i + 2] = uint8_t(rgba[1] >> 8);
    argb[4 * i + 3] = uint8_t(rgba[2] >> 8);
  }
  return fillEightBitAVMImage.copyBytesIntoUnderlyingPixelBuffer(argb.data(), argb.size());
}

bool ARRGpuDecodeQueue::configureSettingsBasedOnRawFile(const platform::URL& url,
                                                        const platform::Dictionary* decoderSettings) {
  // The pixel layer finds the OpenCL devices once per process; asking here
  // keeps every OpenCL call off the decode thread.
  const size_t gpus = avm_opencl::GPUDeviceCount();
  {
    std::lock_guard lock(operationsMutex_);
    cachedSettings_ = decoderSettings ? *decoderSettings : platform::Dictionary();
    sampleURL_ = url;
    openCLGpuDevices_ = gpus;
    ++configurations_;
  }
  std::call_once(threadStarted_, [this] { decodeThread_ = std::thread([this] { beginDecodeCycle(); }); });
  operationsChanged_.notify_all();
  return true;
}

void ARRGpuDecodeQueue::scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                                      const platform::Dictionary*) {
  std::weak_ptr<ARRGpuDecodeQueue> weak = std::static_pointer_cast<ARRGpuDecodeQueue>(shared_from_this());
  decodeQueueObject()->async([weak, url, timeRange] {
    const auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->operationsMutex_);
      self->decodeOperations_.push_back({{url}, timeRange});
    }
    self->operationsChanged_.notify_all();
  });
}

size_t ARRGpuDecodeQueue::pendingOperations() const {
  std::lock_guard lock(operationsMutex_);
  return decodeOperations_.size();
}

bool ARRGpuDecodeQueue::setUp() {
  platform::URL sample;
  platform::Dictionary settings;
  size_t gpus = 0;
  {
    std::lock_guard lock(operationsMutex_);
    if (!cachedSettings_ || !sampleURL_.isValid()) return false;
    sample = sampleURL_;
    settings = *cachedSettings_;
    gpus = openCLGpuDevices_;
  }
  _macContext = {};
  // The context is made once and kept for the set-ups tried after a failure.
  if (!glContext()) {
    auto context = defaultOpenGLContext();
    std::lock_guard lock(operationsMutex_);
    glContext_ = std::move(context);
  }
  if (!glContext_ || !glContext_->makeCurrent()) {
    platform::Log("The OpenGL context for ARRI GPU decoding could not be made");
    return false;
  }
  _rawreader.setRenderMode(1);
  if (gpus >= 2) _rawreader.setOpenCLDevice(0, int(gpus - 1));
  _rawreader.setOpenGLContext(_macContext);
  std::lock_guard lock(sdkMutex_);
  try {
    requireStep(_rawreader.read(_metaData, sample.path().c_str()), kARRMetadataStepName);
    requireStep(_settings.setFromFileHeader(_metaData), kARRSettingsStepName);
  } catch (const std::exception&) {
    return false;
  }
  configureArriSettingsFromDecoderSettings(&settings);
  _rawreader.setup(_settings);
  imageWidth_ = _metaData.arriFileHeader().u32(ArriRawMeta::Offset::Width);
  imageHeight_ = _metaData.arriFileHeader().u32(ArriRawMeta::Offset::Height);
  return true;
}

void ARRGpuDecodeQueue::run(const Operation& operation) {
  const std::weak_ptr<ARRDecodeQueueDelegate> delegate = weakDelegate();
  for (const platform::URL& url : operation.frames) {
    unsigned int texture = 0;
    if (_rawreader.read(texture, url.path().c_str()).isError()) {
      platform::Log("error");
      ++finishedFrames_;
      continue;
    }
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_RECTANGLE);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &height);
    // The read-back buffer takes the texture's own size, which a proxy
    // decode makes smaller than the header's.
    auto samples = std::make_shared<std::vector<uint16_t>>();
    if (width > 0 && height > 0) {
      samples->resize(size_t(width) * size_t(height) * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 2);
      glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_SHORT, samples->data());
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
    if (glGetError() != GL_NO_ERROR) platform::Log(std::string());  // an empty console line
    glDeleteTextures(1, &texture);
    ++finishedFrames_;
    const auto image = width > 0 && height > 0 ? AVMImage::imageWithWidth(uint64_t(width), uint64_t(height),
                                                                          platform::kPixelFormatType_32ARGB)
                                               : nullptr;
    if (!image) {
      platform::Log("error");
      continue;
    }
    // The delegate is called on the translation queue, once the image holds
    // its pixels, never on this thread.
    const AVMTimeRange range = operation.timeRange;
    translationQueue_->async([samples, image, width, height, delegate, range] {
      if (!convert16BitTextureData(samples->data(), *image, uint64_t(width), uint64_t(height))) {
        platform::Log("error");
        return;
      }
      if (const auto target = delegate.lock())
        target->videoFrameDecoded(AVMVideoMediaFrame::videoMediaFrameWithImage(image, range));
    });
  }
  glFlush();
}

void ARRGpuDecodeQueue::beginDecodeCycle() {
  ++gRunningDecodeThreads;
  {
    uint64_t triedConfiguration = 0;
    for (;;) {
      std::optional<Operation> operation;
      bool trySetUp = false;
      {
        std::unique_lock lock(operationsMutex_);
        // Woken by a new operation, a new configuration or the queue's end;
        // a set-up that failed is tried again with the next configuration.
        operationsChanged_.wait(lock, [&] {
          return stopping_ || (!alreadyConfigured_ && configurations_ != triedConfiguration) ||
                 (alreadyConfigured_ && !decodeOperations_.empty());
        });
        if (stopping_) break;
        if (!alreadyConfigured_) {
          trySetUp = true;
          triedConfiguration = configurations_;
        } else {
          operation = std::move(decodeOperations_.front());
          decodeOperations_.pop_front();
        }
      }
      if (trySetUp) {
        const bool configured = setUp();
        std::lock_guard lock(operationsMutex_);
        alreadyConfigured_ = configured;
      } else if (operation) {
        run(*operation);
      }
    }
  }
  // The context goes on the thread it was current on.
  std::unique_ptr<OpenGLContext> context;
  {
    std::lock_guard lock(operationsMutex_);
    context = std::move(glContext_);
  }
  context.reset();
  eglReleaseThread();
  --gRunningDecodeThreads;
}
