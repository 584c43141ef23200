/*
 * Defines the message sets of the service connection, ties messages to receiver methods, and hands
 * a service's failure reason over through a small file in the service folder. A protocol declares
 * messages while the serving functions register their handlers, so a new message needs an entry in
 * both. Writer and reader of the reason share one clean-up function, so the reader does not depend
 * on how the file was written.
 */
#include "tasks/CCSServicesCommProtocols.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/file_placement.h"

namespace {

using platform::ipc::Declaration;
using platform::ipc::Protocol;

}  // namespace

const Protocol& CCSServicesCommServerSideProtocolInternal() {
  // Built on the first call, which the language makes thread-safe, and the same object is returned
  // from then on. This also avoids relying on the order in which globals of different source files
  // are initialized.
  static const Protocol protocol("CCSServicesCommServerSideProtocolInternal",
                                 {
                                     Declaration<CCSConnectCommServerRequest>(),
                                     Declaration<CCSInvokeEncodedVideoVolumeDiscoveryRequest>(),
                                     Declaration<CCSInvokeVideoConversionRequest>(),
                                     Declaration<CCSInvokeEncodedVideoConversionRequest>(),
                                     Declaration<CCSInvokeEncodedVideoConversionStartAtSecondRequest>(),
                                     Declaration<CCSInvokeEncodeVideoConversionForTaskRequest>(),
                                     Declaration<CCSCancelTaskRequest>(),
                                     Declaration<CCSNonNativeMergeFilesRequest>(),
                                     Declaration<CCSMergeFilesRequest>(),
                                     Declaration<CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest>(),
                                     Declaration<CCSRequestSharedPresetTitlesRequest>(),
                                     Declaration<CCSInvokeShallowMediaFormatDiscoveryRequest>(),
                                     Declaration<CCSInvokeEncodedDistributedServiceProviderRequest>(),
                                     Declaration<CCSInvokeDistributedEncodingForIndependentFilesRequest>(),
                                     Declaration<CCSInvokeDistributedEncodingForMergedFilesRequest>(),
                                     Declaration<CCSCancelTranscodeTaskWithIdRequest>(),
                                     Declaration<CCSPidOfDistributedAppRequest>(),
                                 });
  return protocol;
}

const Protocol& CCSServicesCommDaemonProtocolInternal() {
  // Builds on the server-side protocol, passed by address. Calling its function here makes sure it
  // is constructed first, and therefore destroyed after this one.
  static const Protocol protocol("CCSServicesCommDaemonProtocolInternal",
                                 {&CCSServicesCommServerSideProtocolInternal()},
                                 {
                                     Declaration<CCSForceDaemonTemporaryFolderRequest>(),
                                     Declaration<CCSIssueKillMessageRequest>(),
                                 });
  return protocol;
}

const Protocol& CCSServicesCommClientSideProtocolInternal() {
  // Has no base protocol: the reports are declared apart from the requests, and neither set
  // includes the other.
  static const Protocol protocol("CCSServicesCommClientSideProtocolInternal",
                                 {
                                     Declaration<CCSCompletionPercentageReport>(),
                                     Declaration<CCSCompletionPercentageForTaskObjectReport>(),
                                     Declaration<CCSTranscodeStatusReport>(),
                                     Declaration<CCSEncodedTaskStatusReport>(),
                                     Declaration<CCSTaskStatusReport>(),
                                     Declaration<CCSTaskEndWithOutputPathsReport>(),
                                     Declaration<CCSTaskEndWithSignatureReport>(),
                                     Declaration<CCSTaskWithIdEndReport>(),
                                     Declaration<CCSVideoVolumeInspectionForFileReport>(),
                                     Declaration<CCSVideoVolumeInspectionForEncodedTaskReport>(),
                                     Declaration<CCSPresetDoesNotExistReport>(),
                                     Declaration<CCSFileAnalysisEndReport>(),
                                 });
  return protocol;
}

// Registers a handler for each request of the server-side protocol; the two requests the daemon
// protocol adds are not registered here. The receiver is passed on as a weak pointer, so the
// caller must own it for as long as requests should reach it.
void CCSServeServerSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommServerSideReceiver> receiver) {
  using platform::ipc::Serve;
  using R = CCSServicesCommServerSideReceiver;
  Serve(root, receiver, &R::onConnectCommServer);
  Serve(root, receiver, &R::onInvokeEncodedVideoVolumeDiscovery);
  Serve(root, receiver, &R::onInvokeVideoConversion);
  Serve(root, receiver, &R::onInvokeEncodedVideoConversion);
  Serve(root, receiver, &R::onInvokeEncodedVideoConversionStartAtSecond);
  Serve(root, receiver, &R::onInvokeEncodeVideoConversionForTask);
  Serve(root, receiver, &R::onCancelTask);
  Serve(root, receiver, &R::onNonNativeMergeFiles);
  Serve(root, receiver, &R::onMergeFiles);
  Serve(root, receiver, &R::onUpdateSuggestedNumberOfSimultaneousConversions);
  Serve(root, receiver, &R::onRequestSharedPresetTitles);
  Serve(root, receiver, &R::onInvokeShallowMediaFormatDiscovery);
  Serve(root, receiver, &R::onInvokeEncodedDistributedServiceProvider);
  Serve(root, receiver, &R::onInvokeDistributedEncodingForIndependentFiles);
  Serve(root, receiver, &R::onInvokeDistributedEncodingForMergedFiles);
  Serve(root, receiver, &R::onCancelTranscodeTaskWithId);
  Serve(root, receiver, &R::onPidOfDistributedApp);
}

// The same for the client side, with one handler for each declared report, in the order of the
// protocol's list. Keeping the two lists in the same order makes a forgotten entry easy to spot.
void CCSServeClientSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommClientSideReceiver> receiver) {
  using platform::ipc::Serve;
  using R = CCSServicesCommClientSideReceiver;
  Serve(root, receiver, &R::onCompletionPercentage);
  Serve(root, receiver, &R::onCompletionPercentageForTaskObject);
  Serve(root, receiver, &R::onTranscodeStatus);
  Serve(root, receiver, &R::onEncodedTaskStatus);
  Serve(root, receiver, &R::onTaskStatus);
  Serve(root, receiver, &R::onTaskEndWithOutputPaths);
  Serve(root, receiver, &R::onTaskEndWithSignature);
  Serve(root, receiver, &R::onTaskWithIdEnd);
  Serve(root, receiver, &R::onVideoVolumeInspectionForFile);
  Serve(root, receiver, &R::onVideoVolumeInspectionForEncodedTask);
  Serve(root, receiver, &R::onPresetDoesNotExist);
  Serve(root, receiver, &R::onFileAnalysisEnd);
}

namespace {
// One line of text, its control characters made blanks, at most the budget
// (never cutting a UTF-8 character in two).
std::string OneLineOfReason(std::string text) {
  // Keeps the text before the first line break: "disk full\nat step 3" becomes "disk full". Text
  // that begins with a line break becomes empty, which both callers treat as having no reason.
  if (const size_t end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  if (text.size() > kCCSMaximumServiceFailureReasonBytes) {
    // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (binary
    // 10xxxxxx), its character began earlier, so the cut moves back to the lead byte. With a
    // budget of 8 and a two-byte character at offsets 7 and 8, the cut goes from 8 to 7 and the
    // whole character is dropped.
    size_t cut = kCCSMaximumServiceFailureReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the test
    // would blank out every non-ASCII character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}
}  // namespace

bool CCSWriteServiceFailureReason(const std::string& serviceFolder, const std::string& reason) {
  const std::string line = OneLineOfReason(reason);
  // Tested after the clean-up, so a reason that shrinks to nothing writes no file. An empty folder
  // is refused because the path would then be the bare file name, taken relative to the current
  // directory.
  if (serviceFolder.empty() || line.empty()) return false;
  return platform::WriteFileIntoPlace(
      (std::filesystem::path(serviceFolder) / kCCSServiceFailureReasonFileName).string(), line.data(), line.size());
}

std::optional<std::string> CCSReadServiceFailureReason(const std::string& serviceFolder) {
  if (serviceFolder.empty()) return std::nullopt;
  const std::string path = (std::filesystem::path(serviceFolder) / kCCSServiceFailureReasonFileName).string();
  // O_NOFOLLOW makes the open fail when the file name is a symbolic link, O_NONBLOCK keeps it from
  // waiting for a writer when the name is a FIFO, and O_CLOEXEC closes the descriptor in programs
  // this process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  // Checks the open descriptor and not the path, so the file tested is the file read even if the
  // name is replaced in between. Anything but a regular file leaves the text empty.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte above the budget, so that overlong content is still seen as too long and the byte
    // after the cut can be examined. With exactly the budget, a character split at the end would
    // be kept in half.
    char buffer[kCCSMaximumServiceFailureReasonBytes + 1];
    ssize_t got = 0;
    do {
      // Repeated only when a signal interrupts it. An empty file or another error leaves the text
      // empty.
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) text.assign(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  // Cleans what was read as well, since the file may hold several lines or control characters. An
  // empty result is reported like a missing file.
  text = OneLineOfReason(std::move(text));
  if (text.empty()) return std::nullopt;
  return text;
}
