// The decode queue that develops ARRI raw frame files through the decoder's
// OpenGL path: one thread owns a headless OpenGL context (EGL) and the
// decoder's reader, and works through a list of decode operations; each
// decoded texture is read back at its own size as 16-bit RGBA and translated
// on "translationQueue" into a 32-bit ARGB image for the delegate.
//
// The thread starts with the first configuration and sleeps on a condition
// variable until there is work (an operation, a new configuration to set up
// from) or the queue goes; the queue's destructor stops it and joins it. The
// thread holds no reference to the queue and never calls the delegate, so
// the last reference to the queue is never dropped on the thread itself.
// It makes no OpenCL call: the GPU device count comes from the pixel layer's
// devices, found on the configuring caller's thread.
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
  class OpenGLContext;
  ARRGpuDecodeQueue();
  // Stops the decode thread after its current frame and joins it.
  ~ARRGpuDecodeQueue() override;

  // A new headless OpenGL context with no shared context, not yet current
  // on any thread; nullptr when none can be made.
  static std::unique_ptr<OpenGLContext> defaultOpenGLContext();
  // YES when a headless OpenGL context can be made and the decoder accepts
  // it. The test runs on the caller's thread, whose current context (if
  // any) is restored afterwards.
  static bool isGpuModeAvailable();
  // Per pixel four 16-bit samples R, G, B, A in; bytes A, R, G, B (each the
  // sample's high byte) into the image, rows packed. NO when the image does
  // not take them.
  static bool convert16BitTextureData(const uint16_t* textureData, AVMImage& fillEightBitAVMImage,
                                      uint64_t textureWidth, uint64_t textureHeight);

  // Stores the settings and the sample file and wakes the decode thread,
  // which sets up from them while the queue is not yet configured. YES.
  bool configureSettingsBasedOnRawFile(const platform::URL& url, const platform::Dictionary* decoderSettings) override;
  // Appends the frame on "decodeQueue"; the delegate gets it once decoded.
  void scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                     const platform::Dictionary* decoderSettings) override;

  bool alreadyConfigured() const { return alreadyConfigured_; }
  size_t pendingOperations() const;
  // How many frames the decode thread has finished with (delivered or not).
  uint64_t finishedFrames() const { return finishedFrames_; }
  // Decode threads of all GPU queues that are running now.
  static uint64_t runningDecodeThreads();
  // The decode thread's context, made by defaultOpenGLContext at its first
  // set-up; nullptr until then. Current on the decode thread only.
  const OpenGLContext* glContext() const;

 private:
  struct Operation {
    std::vector<platform::URL> frames;
    AVMTimeRange timeRange;
  };
  // The decode thread's body: set-ups and operations until the queue goes.
  void beginDecodeCycle();
  bool setUp();
  void run(const Operation& operation);

  ArriRaw::ArriRawImageReader _rawreader;
  ArriRaw::ArriRawOpenGLContext_Mac _macContext;
  std::atomic<bool> alreadyConfigured_{false};
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  // The operation list, the configuration and the stop mark, guarded by
  // operationsMutex_; the thread waits on operationsChanged_.
  mutable std::mutex operationsMutex_;
  std::condition_variable operationsChanged_;
  std::optional<platform::Dictionary> cachedSettings_;
  platform::URL sampleURL_;
  uint64_t configurations_ = 0;
  std::deque<Operation> decodeOperations_;
  bool stopping_ = false;
  size_t openCLGpuDevices_ = 0;
  std::atomic<uint64_t> finishedFrames_{0};
  std::unique_ptr<OpenGLContext> glContext_;  // under operationsMutex_
  std::shared_ptr<platform::DispatchQueue> translationQueue_;
  std::once_flag threadStarted_;
  std::thread decodeThread_;
};
