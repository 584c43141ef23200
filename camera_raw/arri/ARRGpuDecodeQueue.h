// The decode queue that develops ARRI raw frame files through the decoder's
// OpenGL path: one thread owns the decoder's reader and works through a list
// of decode operations; decoded textures are read back as 16-bit RGBA and
// translated into 32-bit ARGB images for the delegate. This platform has no
// OpenGL: isGpuModeAvailable answers NO, the decoder refuses its textures, and
// every scheduled frame ends with the console line "error". The thread
// starts with the first configuration and ends with the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "camera_raw/arri/ARRDecodeQueue.h"

class ARRGpuDecodeQueue : public ARRDecodeQueue {
 public:
  ARRGpuDecodeQueue();
  ~ARRGpuDecodeQueue() override;

  // NO: the decoder refuses an OpenGL context here.
  static bool isGpuModeAvailable();
  // Per pixel four 16-bit samples R, G, B, A in; bytes A, R, G, B (each the
  // sample's high byte) into the image, rows packed. NO when the image does
  // not take them.
  static bool convert16BitTextureData(const uint16_t* textureData, AVMImage& fillEightBitAVMImage,
                                      uint64_t textureWidth, uint64_t textureHeight);

  // Stores the settings and the sample file; the decode thread sets up. YES.
  bool configureSettingsBasedOnRawFile(const platform::URL& url, const platform::Dictionary* decoderSettings) override;
  // Appends the frame on "decodeQueue"; the delegate gets it once decoded.
  void scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                     const platform::Dictionary* decoderSettings) override;

  bool alreadyConfigured() const { return alreadyConfigured_; }
  size_t pendingOperations() const;
  // How many frames the decode thread has finished with (delivered or not).
  uint64_t finishedFrames() const { return finishedFrames_; }

 private:
  struct Operation {
    std::vector<platform::URL> frames;
    AVMTimeRange timeRange;
  };
  static void beginDecodeCycle(std::weak_ptr<ARRGpuDecodeQueue> weak, std::shared_ptr<std::atomic<bool>> stop);
  bool setUp();
  void run(const Operation& operation);

  ArriRaw::ArriRawImageReader _rawreader;
  ArriRaw::ArriRawOpenGLContext_Mac _macContext;
  std::atomic<bool> alreadyConfigured_{false};
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  mutable std::mutex operationsMutex_;
  std::condition_variable operationsChanged_;
  std::optional<platform::Dictionary> cachedSettings_;
  platform::URL sampleURL_;
  std::deque<Operation> decodeOperations_;
  std::atomic<uint64_t> finishedFrames_{0};
  std::shared_ptr<platform::DispatchQueue> translationQueue_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::once_flag threadStarted_;
  std::thread decodeThread_;
};
