/*
 * Copies the video and audio packets of an asset into a new container without decoding them. An
 * export starts a detached thread that executes run(), which picks the muxer, opens both files,
 * maps the streams, copies packet by packet and writes the trailer. mutex_ guards status, error,
 * progress and the cancel flag; the output URL, file type and network option are read without it,
 * so they must be set before the export starts. A session exports once, since its status never
 * goes back to Unknown.
 */
#include "platform/media/export_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_settings.h"

namespace platform {

using namespace media_detail;

namespace {

const char* MuxerForFileType(const std::string& fileType) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {kAVFileTypeQuickTimeMovie, "mov"}, {kAVFileTypeMPEG4, "mp4"},
      {kAVFileTypeAppleM4V, "ipod"},      {kAVFileTypeAppleM4A, "ipod"},
      {kAVFileType3GPP, "3gp"},           {kAVFileTypeWAVE, "wav"},
      {kAVFileTypeAIFF, "aiff"},          {kAVFileTypeCoreAudioFormat, "caf"},
  };
  for (const auto& [type, muxer] : kTypes)
    if (fileType == type) return muxer;
  return nullptr;
}

std::shared_ptr<Error> ExportError(int64_t code, const std::string& reason) {
  Dictionary info;
  info.set("NSLocalizedDescription", reason);
  return Error::errorWithDomain(kAVFoundationErrorDomain, code, std::move(info));
}

}  // namespace

std::shared_ptr<AssetExportSession> AssetExportSession::exportSessionWithAsset(AssetRef asset,
                                                                               const std::string& presetName) {
  if (!asset || presetName != kAVAssetExportPresetPassthrough) return nullptr;
  std::shared_ptr<AssetExportSession> session(new AssetExportSession);
  session->asset_ = std::move(asset);
  session->preset_ = presetName;
  return session;
}

void AssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    // Check and change happen under one lock, so of two concurrent calls one starts the thread.
    // The other returns without its handler being called.
    if (status_ != AssetExportSessionStatus::Unknown) return;
    status_ = AssetExportSessionStatus::Waiting;
  }
  // The thread is detached, so this reference keeps the session alive until the handler has
  // returned, even if the caller drops its own.
  auto self = shared_from_this();
  std::thread([self, handler = std::move(handler)] {
    self->run();
    if (handler) handler();
  }).detach();
}

// Just raises a flag that run() looks at before it reads each packet. A cancel before the start is
// kept and ends the export at the first look; one after the last look has no effect.
void AssetExportSession::cancelExport() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

AssetExportSessionStatus AssetExportSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::shared_ptr<Error> AssetExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

float AssetExportSession::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

// Stores the error in the same locked step as the status, so whoever sees Failed finds the error
// set. The mutex is not recursive: do not call this while holding it.
void AssetExportSession::finish(AssetExportSessionStatus status, std::shared_ptr<Error> error) {
  std::lock_guard lock(mutex_);
  status_ = status;
  error_ = std::move(error);
  if (status == AssetExportSessionStatus::Completed) progress_ = 1;
  if (error_) Log("Export of %s failed: %s", url_.path().c_str(), error_->localizedDescription().c_str());
}

void AssetExportSession::run() {
  {
    std::lock_guard lock(mutex_);
    status_ = AssetExportSessionStatus::Exporting;
  }
  const char* muxer = MuxerForFileType(fileType_);
  const std::string path = MediaFilePath(url_);
  if (!muxer || path.empty())
    return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorOperationNotAllowed, "no output file or type"));
  struct stat info {};
  // A missing file and an empty regular one are accepted, the latter as a placeholder to be
  // overwritten. lstat does not follow links, so a symbolic link counts as an existing file.
  if (::lstat(path.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0))
    return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorFileAlreadyExists, "the file already exists"));
  std::string reason;
  FormatContextPtr input = OpenInputFile(MediaFilePath(asset_->url()), &reason);
  if (!input) return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorFileFailedToParse, reason));

  OutputContextPtr output = MakeOutputContext(muxer);
  if (!output) return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorUnknown, "cannot make the muxer"));
  bool opened = false;
  // Resetting the context closes the file before it is unlinked. Until the output has been opened
  // nothing is deleted, so an early failure leaves an empty placeholder in place.
  auto closeOutput = [&](bool keep) {
    output.reset();
    if (!keep && opened) ::unlink(path.c_str());
  };
  // Output index for each input stream, -1 for one that is left out. Video, timecode, audio gives
  // {0, -1, 1}.
  std::vector<int> map(input->nb_streams, -1);
  std::string timecode;
  AVStream* firstVideo = nullptr;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* in = input->streams[i];
    // Looked up before the type check below, so a timecode on a data stream is found although that
    // stream is not copied. The first one found wins.
    if (const AVDictionaryEntry* tc = av_dict_get(in->metadata, "timecode", nullptr, 0); tc && timecode.empty())
      timecode = tc->value;
    const AVMediaType type = in->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || (in->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
      closeOutput(false);
      return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorUnknown, "cannot add a track"));
    }
    const uint32_t tag = out->codecpar->codec_tag;
    // The source's tag stays if the target container uses it for the same codec; 0 lets the muxer
    // choose its own.
    if (tag != 0 &&
        (!output->oformat->codec_tag || av_codec_get_id(output->oformat->codec_tag, tag) != out->codecpar->codec_id))
      out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    av_dict_copy(&out->metadata, in->metadata, 0);
    if (type == AVMEDIA_TYPE_VIDEO && !firstVideo) firstVideo = out;
    map[i] = out->index;
  }
  if (output->nb_streams == 0) {
    closeOutput(false);
    return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorNoDataCaptured, "nothing to export"));
  }
  AVDictionary* options = nullptr;
  if (!timecode.empty() && firstVideo) {
    av_dict_set(&firstVideo->metadata, "timecode", timecode.c_str(), 0);
    if (std::strcmp(muxer, "mov") != 0) av_dict_set(&options, "write_tmcd", "1", 0);
  }
  if (optimizeForNetwork_) av_dict_set(&options, "movflags", "+faststart", 0);
  int result = OpenOutputFile(path, &output->pb);
  // Noted before the header is written, so that a refused header removes the file just created.
  opened = result >= 0;
  if (result >= 0) result = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  if (result < 0) {
    closeOutput(false);
    return finish(
        AssetExportSessionStatus::Failed,
        ExportError(kAVErrorUnknown, "the tracks cannot be stored in this file type: " + AVErrorText(result)));
  }
  const double duration = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
  PacketPtr packet(av_packet_alloc());
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) {
        status_ = AssetExportSessionStatus::Cancelled;
        break;
      }
    }
    result = av_read_frame(input.get(), packet.get());
    if (result == AVERROR_EOF) break;
    if (result < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
      closeOutput(false);
      return finish(AssetExportSessionStatus::Failed,
                    ExportError(kAVErrorFileFailedToParse, "cannot read the source: " + AVErrorText(result)));
    }
    const int index = packet->stream_index;
    if (index < 0 || static_cast<size_t>(index) >= map.size() || map[static_cast<size_t>(index)] < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    // Taken while stream_index still names the input stream. avformat_write_header may have
    // changed the output's time base, so the timestamps are rescaled to the one it settled on.
    const AVRational from = input->streams[index]->time_base;
    if (duration > 0 && packet->pts != AV_NOPTS_VALUE) {
      std::lock_guard lock(mutex_);
      progress_ = static_cast<float>(std::min(1.0, packet->pts * av_q2d(from) / duration));
    }
    packet->stream_index = map[static_cast<size_t>(index)];
    av_packet_rescale_ts(packet.get(), from, output->streams[packet->stream_index]->time_base);
    packet->pos = -1;
    // Takes over the packet's reference and leaves the packet blank for the next read, so no unref
    // is needed here.
    result = av_interleaved_write_frame(output.get(), packet.get());
    if (result < 0) {
      closeOutput(false);
      return finish(AssetExportSessionStatus::Failed,
                    ExportError(kAVErrorUnknown, "cannot write: " + AVErrorText(result)));
    }
  }
  if (status() == AssetExportSessionStatus::Cancelled) {
    closeOutput(false);
    return;
  }
  result = av_write_trailer(output.get());
  if (result < 0) {
    closeOutput(false);
    return finish(AssetExportSessionStatus::Failed, ExportError(kAVErrorUnknown, "cannot complete the file"));
  }
  // The file is closed before Completed is reported, so a caller that sees the status can open it.
  closeOutput(true);
  finish(AssetExportSessionStatus::Completed, nullptr);
}

}  // namespace platform
