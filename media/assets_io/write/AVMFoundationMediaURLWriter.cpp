/*
 * Builds one movie file by wrapping a platform asset writer. A writer is made for a URL and a file
 * type, inputs are then added to both the platform writer and the base class's registry, and the
 * session starts at time zero. Finishing is asynchronous: the platform's final status and the
 * inputs' own errors are merged into one error before the completion runs. The platform writer is
 * shared state behind the mutex, and a writer without one refuses inputs and cannot begin.
 */
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "platform/foundation/log.h"

std::shared_ptr<AVMFoundationMediaURLWriter> AVMFoundationMediaURLWriter::mediaWriterWithURL(
    const platform::URL& url, const platform::Dictionary* options) {
  auto writer = std::static_pointer_cast<AVMFoundationMediaURLWriter>(
      AVMMediaWriter::mediaWriterWithURL<AVMFoundationMediaURLWriter>(url, options));
  // The URL's extension plays no part in the choice: a name ending in .mp4 without the option
  // still gives a QuickTime movie.
  std::string fileType = platform::kAVFileTypeQuickTimeMovie;
  if (options && options->find(kAVMFileTypeKey)) fileType = options->stringForKey(kAVMFileTypeKey, fileType);
  std::shared_ptr<platform::Error> error;
  auto assetWriter = platform::AssetWriter::assetWriterWithURL(url, fileType, &error);
  if (error || !assetWriter) return nullptr;
  writer->setAvAssetWriter(std::move(assetWriter));
  return writer;
}

bool AVMFoundationMediaURLWriter::canAddInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
  auto assetWriter = avAssetWriter();
  auto platformInput = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(input);
  // The cast gives null for a null input as well as for one of another class, so both are refused
  // here.
  if (!assetWriter || !platformInput || !platformInput->avWriterInput()) return false;
  return assetWriter->canAddInput(platformInput->avWriterInput());
}

bool AVMFoundationMediaURLWriter::addWriterInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
  if (!canAddInput(input)) return false;
  auto platformInput = std::static_pointer_cast<AVMFoundationMediaWriterInput>(input);
  avAssetWriter()->addInput(platformInput->avWriterInput());
  // The input finds the asset writer through its parent, both to notice a failed or cancelled file
  // and to add dependent tracks, so associations that need the writer come after this.
  platformInput->setParentWriter(std::static_pointer_cast<AVMFoundationMediaURLWriter>(shared_from_this()));
  registerInput(input);
  return true;
}

bool AVMFoundationMediaURLWriter::beginWritingMedia() {
  auto assetWriter = avAssetWriter();
  if (!assetWriter || !assetWriter->startWriting()) return false;
  // The session opens at zero because the compression encoder stamps its frames from zero; a
  // sample at time 0 is then the start of the movie.
  assetWriter->startSessionAtSourceTime(platform::kMediaTimeZero);
  return true;
}

void AVMFoundationMediaURLWriter::finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion) {
  auto assetWriter = avAssetWriter();
  if (!assetWriter) {
    setError(platform::Error::errorWithDomain("Writer config error", 0));
    if (completion) completion();
    return;
  }
  auto self = std::static_pointer_cast<AVMFoundationMediaURLWriter>(shared_from_this());
  // The block holds the writer and the platform writer, so both outlive a caller that lets go of
  // them before the file is finished.
  assetWriter->finishWritingWithCompletionHandler([self, assetWriter, completion = std::move(completion)] {
    // The platform's final status, and any track that failed on the way,
    // decide whether the file is good.
    std::shared_ptr<platform::Error> failure;
    if (assetWriter->status() != platform::AssetWriterStatus::Completed) {
      failure =
          assetWriter->error() ? assetWriter->error() : platform::Error::errorWithDomain("Movie writing failed", 0);
    } else {
      // A completed file can still lack samples that an input failed to append, so the first input
      // error in the list counts as a failure of the movie.
      for (const auto& input : self->inputs()) {
        if (input && input->error()) {
          failure = input->error();
          break;
        }
      }
    }
    if (failure) {
      platform::Log("Movie writing failed: %s", failure->domain().c_str());
      self->setError(failure);
    }
    if (completion) completion();
  });
}

std::shared_ptr<AVMMediaWriterInput> AVMFoundationMediaURLWriter::unattachedWriterInputsForMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  return AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(mediaType, options);
}

platform::AssetWriterRef AVMFoundationMediaURLWriter::avAssetWriter() const {
  std::lock_guard lock(mutex_);
  return avAssetWriter_;
}

void AVMFoundationMediaURLWriter::setAvAssetWriter(platform::AssetWriterRef writer) {
  std::lock_guard lock(mutex_);
  avAssetWriter_ = std::move(writer);
}
