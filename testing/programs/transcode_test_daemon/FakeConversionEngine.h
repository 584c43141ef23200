// A conversion engine and list road for tests of the transcode service. The
// options record is archived under the engine's class name and carries only
// the output file type. The converter copies its source to the output and
// ends; the list road reports the fractions it was given and writes its
// output. Shared by the in-process tests and the test service program.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/keyed_archive.h"
#include "services/transcode/AppDelegate.h"
#include "tasks/CCSServicesCommProtocols.h"

class FakeConversionOptions : public platform::Archivable {
 public:
  std::string convertedFileType;
  std::shared_ptr<platform::Archivable> colorTransformer;  // not archived
  std::vector<std::string> archiveClassNames() const override { return {kCCSConversionOptionsClassName, "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeObject(platform::Value(convertedFileType), "convertedFileType");
  }
  bool initWithCoder(platform::KeyedUnarchiver& coder) {
    const auto value = coder.decodeObjectForKey("convertedFileType");
    if (!value.isString()) return false;
    convertedFileType = value.stringValue();
    return true;
  }
  static std::shared_ptr<FakeConversionOptions> withType(std::string type) {
    auto options = std::make_shared<FakeConversionOptions>();
    options->convertedFileType = std::move(type);
    return options;
  }
};

class FakeAssetConverter : public ORVTranscodeAssetConverter {
 public:
  FakeAssetConverter(std::string source, std::string output, std::string folder)
      : source_(std::move(source)), output_(std::move(output)), folder_(std::move(folder)) {}
  bool canDecodeVideo() const override { return true; }
  bool canDecodeAudio() const override { return true; }
  void setDelegate(std::weak_ptr<ORVTranscodeConverterDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::string temporaryDirectory() const override { return folder_; }
  void asynchronuslyConvertMediaAssetWithCompletionHandler(ORVConversionCompletion completion) override {
    run(std::move(completion));
  }
  void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>& audioFiles,
                                                             ORVConversionCompletion completion) override {
    universalAudioFiles = audioFiles;
    run(std::move(completion));
  }
  std::vector<std::string> universalAudioFiles;

 private:
  void run(ORVConversionCompletion completion) {
    std::thread([source = source_, output = output_, completion = std::move(completion)] {
      std::error_code error;
      std::filesystem::copy_file(source, output, std::filesystem::copy_options::overwrite_existing, error);
      completion(error ? platform::Error::posixError(error.value(), output) : nullptr);
    }).detach();
  }
  std::string source_, output_, folder_;
  std::weak_ptr<ORVTranscodeConverterDelegate> delegate_;
};

class FakeConversionEngine : public ORVTranscodeEngine {
 public:
  void registerArchivableClasses() override {
    platform::RegisterArchivableClass<FakeConversionOptions>(kCCSConversionOptionsClassName);
  }
  std::optional<std::string> convertedFileType(const CCSConversionOptionsObject& options) const override {
    auto fake = std::dynamic_pointer_cast<FakeConversionOptions>(options);
    return fake ? std::optional<std::string>(fake->convertedFileType) : std::nullopt;
  }
  CCSConversionOptionsObject tierOneConversionOptions(const CCSConversionOptionsObject&) const override {
    return FakeConversionOptions::withType("com.apple.quicktime-movie");
  }
  CCSConversionOptionsObject vuduConversionOptions() const override {
    return FakeConversionOptions::withType("com.apple.quicktime-movie");
  }
  std::optional<std::string> fileExtensionForOutputFileType(const std::string& type,
                                                            const std::optional<std::string>&) const override {
    if (type == "com.apple.quicktime-movie") return "mov";
    if (type == "public.mpeg-4") return "mp4";
    return std::nullopt;
  }
  std::shared_ptr<ORVTranscodeAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL& source, const platform::URL& output, const CCSConversionOptionsObject&,
      const HDFUtilityRef& utility, const std::vector<platform::URL>&, const std::string& folder) override {
    if (!utility) return nullptr;
    return std::make_shared<FakeAssetConverter>(source.path(), output.path(), folder);
  }
  bool storeColorTransformer(const CCSConversionOptionsObject& options,
                             const std::shared_ptr<platform::Archivable>& transformer) override {
    auto fake = std::dynamic_pointer_cast<FakeConversionOptions>(options);
    if (!fake) return false;
    fake->colorTransformer = transformer;
    return true;
  }
  // Files named "*.native.*" are read natively; "*.none.*" get no converter.
  std::optional<bool> avFoundationCanHandleNativley(const platform::URL& file, const std::string&) override {
    if (file.path().find(".none.") != std::string::npos) return std::nullopt;
    return file.path().find(".native.") != std::string::npos;
  }
  // Two extracted files, the second of which is never written.
  std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(const platform::URL& file,
                                                                       const std::string& directory) override {
    const auto stem = std::filesystem::path(file.path()).stem().string();
    const auto written = std::filesystem::path(directory) / (stem + "-1.wav");
    std::filesystem::create_directories(directory);
    FILE* out = std::fopen(written.c_str(), "w");
    if (out) std::fclose(out);
    return {platform::URL::fileURLWithPath(written.string()),
            platform::URL::fileURLWithPath((std::filesystem::path(directory) / (stem + "-2.wav")).string())};
  }
  std::optional<std::vector<std::string>> extractAndConvertToLPCMAudioChannelsInMediaFile(const std::string&,
                                                                                          const std::string&) override {
    return std::vector<std::string>{};
  }
};

// Reports the fractions of VARDELUNE_FAKE_FRACTIONS (comma-separated) and
// ends with the output "outFile.mov" in the service folder. Switches for the
// application's tests: VARDELUNE_FAKE_HOLD_SECONDS waits that long before the
// end; VARDELUNE_FAKE_NO_OUTPUT reports the output as completed without
// writing it (what a service whose file went missing would report);
// VARDELUNE_FAKE_OUTPUT_LINK names a hard link made to the output, so a test
// can tell a move of the file from a copy.
class FakeListConversionRoad : public ORVListConversionRoad {
 public:
  void new_executeConversionListTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                     AppDelegate& service) override {
    const char* text = std::getenv("VARDELUNE_FAKE_FRACTIONS");
    std::string list = text ? text : "";
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      service.updateCompletionPercentageForTask(task, std::stod(list.substr(start, end - start)));
      start = end + 1;
    }
    if (const char* hold = std::getenv("VARDELUNE_FAKE_HOLD_SECONDS"))
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(hold)));
    const std::string folder = service.applicationTempFolder().value_or("/nonexistent");
    const std::string output = folder + "/outFile.mov";
    if (std::getenv("VARDELUNE_FAKE_NO_OUTPUT")) {
      if (auto proxy = service.connectionForTask(*task))
        proxy->call(ccs_selector::kDistributedFileConversionTaskWithIDHasComeToAnEnd,
                    {task->taskId().value_or(""), int64_t{kCCSConversionStatusCompleted}, output,
                     static_cast<uint64_t>(getpid())});
      return;
    }
    {
      FILE* out = std::fopen(output.c_str(), "w");
      if (out) {
        std::fputs("converted", out);
        std::fclose(out);
      }
      if (const char* link = std::getenv("VARDELUNE_FAKE_OUTPUT_LINK")) {
        std::error_code ignored;
        std::filesystem::create_hard_link(output, link, ignored);
      }
    }
    service.conversionTasksEndedForTask(task, output, nullptr);
  }
};
