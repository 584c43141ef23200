#include "camera_raw/arri/ARRGpuDecodeQueue.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <chrono>

#include "platform/foundation/log.h"

namespace {

// The idle poll interval, and how often a failing set-up is tried again.
constexpr auto kIdlePoll = std::chrono::milliseconds(5);
constexpr auto kSetUpRetry = std::chrono::milliseconds(500);

cl_uint GpuDeviceCount() {
  cl_platform_id platformId = nullptr;
  cl_uint platforms = 0;
  if (clGetPlatformIDs(1, &platformId, &platforms) != CL_SUCCESS || platforms == 0) return 0;
  cl_uint devices = 0;
  if (clGetDeviceIDs(platformId, CL_DEVICE_TYPE_GPU, 0, nullptr, &devices) != CL_SUCCESS) return 0;
  return devices;
}

}  // namespace

ARRGpuDecodeQueue::ARRGpuDecodeQueue()
    : translationQueue_(platform::DispatchQueue::serial("translationQueue")),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

ARRGpuDecodeQueue::~ARRGpuDecodeQueue() {
  *stop_ = true;
  operationsChanged_.notify_all();
  if (decodeThread_.joinable()) {
    if (decodeThread_.get_id() == std::this_thread::get_id()) {
      decodeThread_.detach();  // the last reference went on the thread itself
    } else {
      decodeThread_.join();
    }
  }
}

bool ARRGpuDecodeQueue::isGpuModeAvailable() {
  // There is no main-thread-bound OpenGL context here, so the test runs on
  // the caller's thread.
  ArriRaw::ArriRawImageReader reader;
  reader.setRenderMode(1);
  ArriRaw::ArriRawOpenGLContext_Mac context;
  context.mSharedContext = nullptr;
  return !reader.setOpenGLContext(context).isError();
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
  {
    std::lock_guard lock(operationsMutex_);
    cachedSettings_ = decoderSettings ? *decoderSettings : platform::Dictionary();
    sampleURL_ = url;
  }
  // The thread starts with the first configuration, once the queue is held
  // by a shared pointer it can watch.
  std::call_once(threadStarted_, [this] {
    decodeThread_ =
        std::thread(beginDecodeCycle, std::static_pointer_cast<ARRGpuDecodeQueue>(shared_from_this()), stop_);
  });
  operationsChanged_.notify_all();
  return true;
}

void ARRGpuDecodeQueue::scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                                      const platform::Dictionary*) {
  std::weak_ptr<ARRGpuDecodeQueue> weak = std::static_pointer_cast<ARRGpuDecodeQueue>(shared_from_this());
  decodeQueueObject()->async([weak, url, timeRange] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->operationsMutex_);
    self->decodeOperations_.push_back({{url}, timeRange});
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
  {
    std::lock_guard lock(operationsMutex_);
    if (!cachedSettings_ || !sampleURL_.isValid()) return false;
    sample = sampleURL_;
    settings = *cachedSettings_;
  }
  _macContext = {};
  _rawreader.setRenderMode(1);
  if (const cl_uint gpus = GpuDeviceCount(); gpus >= 2) _rawreader.setOpenCLDevice(0, int(gpus - 1));
  _rawreader.setOpenGLContext(_macContext);  // refused here; the set-up goes on as the decoder's would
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
  for (const platform::URL& url : operation.frames) {
    unsigned int texture = 0;
    if (_rawreader.read(texture, url.path().c_str()).isError()) {
      platform::Log("error");
      ++finishedFrames_;
      continue;
    }
    // A texture would be read back here at its own size and translated on
    // "translationQueue"; the decoder of this platform makes no textures.
    ++finishedFrames_;
  }
}

void ARRGpuDecodeQueue::beginDecodeCycle(std::weak_ptr<ARRGpuDecodeQueue> weak,
                                         std::shared_ptr<std::atomic<bool>> stop) {
  auto lastSetUp = std::chrono::steady_clock::time_point{};
  while (!*stop) {
    const auto self = weak.lock();
    if (!self) return;
    if (!self->alreadyConfigured_ && std::chrono::steady_clock::now() - lastSetUp >= kSetUpRetry) {
      lastSetUp = std::chrono::steady_clock::now();
      if (self->setUp()) self->alreadyConfigured_ = true;
    }
    std::optional<Operation> operation;
    {
      std::unique_lock lock(self->operationsMutex_);
      if (self->alreadyConfigured_ && !self->decodeOperations_.empty()) {
        operation = std::move(self->decodeOperations_.front());
        self->decodeOperations_.pop_front();
      } else {
        self->operationsChanged_.wait_for(lock, kIdlePoll);
      }
    }
    if (operation) self->run(*operation);
  }
}
