#include "tasks/CCSInternalDistributedTask.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <unordered_set>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "platform/foundation/log.h"
#include "tasks/CCSInternalDistributedO2MMediaFileConversionTask.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "testing/seams/log_capture.h"

namespace {

using platform::Value;

// Stand-ins for the media file detail and the conversion options, archived
// under the real classes' names.
class FakeMediaFileDetail : public platform::Archivable {
 public:
  std::string filePath;
  // The record's own class name comes first, then its superclass. The first name has to be the one
  // the suite set-up registers, or nested details could not be decoded.
  std::vector<std::string> archiveClassNames() const override { return {kCCSMediaFileDetailClassName, "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override { coder.encodeObject(filePath, "filePath"); }
  bool initWithCoder(platform::KeyedUnarchiver& coder) {
    filePath = coder.decodeObjectForKey("filePath").stringValue();
    return !coder.failed();
  }
  bool isEqual(const platform::Archivable& other) const override {
    // Equality is by path, not by identity. A record of another class makes the cast null and
    // compares unequal instead of failing.
    auto* detail = dynamic_cast<const FakeMediaFileDetail*>(&other);
    return detail && detail->filePath == filePath;
  }
};

// Defines no equality of its own, so tests either cast back and compare fileType, or compare
// pointers where the options are meant to be shared.
class FakeConversionOptions : public platform::Archivable {
 public:
  std::string fileType;
  std::vector<std::string> archiveClassNames() const override { return {kCCSConversionOptionsClassName, "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeObject(fileType, "convertedFileType");
  }
  bool initWithCoder(platform::KeyedUnarchiver& coder) {
    // The key differs from the member name and must match the literal used when encoding.
    fileType = coder.decodeObjectForKey("convertedFileType").stringValue();
    return !coder.failed();
  }
};

// A record that writes exactly the keys it is given, under any class name:
// for archives the real classes would never write.
class RawRecord : public platform::Archivable {
 public:
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Value>> objects;
  std::vector<std::pair<std::string, int64_t>> integers;
  // The class chain goes into the archive as given, own class first, so decoding reaches the real
  // class of that name although a RawRecord wrote it.
  std::vector<std::string> archiveClassNames() const override { return names; }
  // Nothing here compares keys or value kinds with the class being imitated, which is what lets a
  // test put a number under a key that expects a string.
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    for (const auto& [key, value] : objects) coder.encodeObject(value, key);
    for (const auto& [key, value] : integers) coder.encodeInteger(value, key);
  }
};

// Makes a new object on each call, so two details with the same path are still different pointers
// and pointer checks can tell a copy from a shared detail.
std::shared_ptr<FakeMediaFileDetail> Detail(const std::string& path) {
  auto detail = std::make_shared<FakeMediaFileDetail>();
  detail->filePath = path;
  return detail;
}

std::shared_ptr<FakeConversionOptions> Options(const std::string& type) {
  auto options = std::make_shared<FakeConversionOptions>();
  options->fileType = type;
  return options;
}

std::string FilePathOf(const CCSMediaFileDetailObject& detail) {
  auto fake = std::dynamic_pointer_cast<FakeMediaFileDetail>(detail);
  // A null detail and one of another class both give this text, so a comparison fails with a
  // readable value instead of dereferencing null.
  return fake ? fake->filePath : "(none)";
}

platform::Data Archive(const std::shared_ptr<platform::Archivable>& record) {
  return platform::KeyedArchiver::archivedDataWithRootObject(Value(record));
}

// The class asked for is the base task class whatever T is. Task archives list that name among
// their superclasses, so subclass records pass, while a root such as a bare detail gives nullptr.
template <class T>
std::shared_ptr<T> Unarchive(const platform::Data& data) {
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<T>("CCSInternalDistributedTask", data);
}

// The keys of the root object of an archive, "$class" left out.
std::set<std::string> RootKeys(const platform::Data& data) {
  std::set<std::string> keys;
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()), &root);
  // Bytes that do not parse leave the root null. The empty set then fails a comparison with the
  // expected keys.
  if (root == nullptr) return keys;
  uint64_t index = 0;
  // In a keyed archive "$top" holds no object, only a reference under "root" that is an index into
  // "$objects". The root record's dictionary is found by following that index.
  plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"), &index);
  plist_t object = plist_array_get_item(plist_dict_get_item(root, "$objects"), static_cast<uint32_t>(index));
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(object, &iter);
  for (;;) {
    // Both pointers are reset on each pass because a null key marks the end of the dictionary.
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(object, iter, &key, &item);
    if (key == nullptr) break;
    if (std::string(key) != "$class") keys.insert(key);
    // The key is a copy that the caller must free; the item still belongs to the tree and is
    // released with the root.
    free(key);
  }
  // The iterator is a separate allocation that plist_free does not cover.
  free(iter);
  plist_free(root);
  return keys;
}

// Holds the shared set-up and two builders. Each builder returns a new task, so a test may change
// its task without affecting another test.
class TaskRecordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CCSInternalDistributedTask::registerArchivableClasses();
    platform::RegisterArchivableClass<FakeMediaFileDetail>(kCCSMediaFileDetailClassName);
    platform::RegisterArchivableClass<FakeConversionOptions>(kCCSConversionOptionsClassName);
    CCSSetMediaFileDetailOperations({
        [](const std::string& path) -> CCSMediaFileDetailObject { return Detail(path); },
        [](const platform::Archivable& detail) -> std::optional<std::string> {
          auto* fake = dynamic_cast<const FakeMediaFileDetail*>(&detail);
          return fake ? std::optional<std::string>(fake->filePath) : std::nullopt;
        },
        nullptr,
    });
  }

  // Gives every archived field a value other than its default, so a field dropped by the archive
  // or the copy shows up as a mismatch. Status 4 also makes conversionTaskIsOver true.
  std::shared_ptr<CCSInternalDistributedMediaFileConversionTask> FullFileConversionTask() {
    auto task = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        "taskId-1", "QpTzwLmoxa5710", Detail("/media/a.mov"), "/out/a.mp4",
        std::vector<std::string>{"/media/a1.wav", "/media/a2.wav"});
    // Must follow the factory call, which sets the process id to kCCSNoAssignedProcess.
    task->setTaskPid(4711);
    task->setConversionFolder("/tmp/conv");
    task->setConversionOptions(Options("public.mpeg-4"));
    task->setConversionStatus(kCCSConversionStatusFailed);
    task->setConversionError(platform::Error::errorWithDomain("Converter could not be created", 0));
    task->setTaskWeight(0.9);
    return task;
  }

  std::shared_ptr<CCSInternalDistributedMediaListConversionTask> ListTask() {
    auto video = AVMFoundationVideoMediaEssence::mediaEssence();
    auto audio = AVMFoundationAudioMediaEssence::mediaEssence();
    // The first source has both essences and the second only audio, so the tests cover a present
    // and an absent video essence.
    auto first = CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(Detail("/m/1.mov"), video, audio);
    auto second = CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(Detail("/m/2.mov"), nullptr, audio);
    // The same second source goes into both groups, which lets a test check that decoding keeps it
    // as one object. Passing plain lists picks the overload that builds new growable groups.
    auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        "TaskId-List", "QpTzwLmoxa5710", std::vector<CCSFileConversionSourceList>{{first, second}, {second}},
        "/tmp/list", Options("com.apple.quicktime-movie"));
    task->setTaskPid(99);
    // Status and error are set although the archive leaves them out; without them a test could not
    // tell a dropped value from one that was never there.
    task->setConversionStatus(kCCSConversionStatusFailed);
    task->setConversionError(platform::Error::errorWithDomain("Writer config error", 0));
    return task;
  }
};

TEST_F(TaskRecordsTest, FileConversionTaskRoundTripsAndCopiesEveryArchivedField) {
  auto task = FullFileConversionTask();
  const auto data = Archive(task);
  auto decoded = Unarchive<CCSInternalDistributedMediaFileConversionTask>(data);
  ASSERT_TRUE(decoded);
  auto copied = CCSCopyOfTask(task);
  ASSERT_TRUE(copied);
  // Only the weight differs between the two routes. The copy keeps the double 0.9, while the
  // archive stores a 32-bit float, whose nearest value to 0.9 reads back as 0.8999999761581421.
  for (const auto& [label, record, weight] :
       {std::tuple{"decoded", decoded, 0.8999999761581421}, std::tuple{"copied", copied, 0.9}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(record->signatureOfRequestingApp(), "QpTzwLmoxa5710");
    EXPECT_EQ(record->taskId(), "taskId-1");
    EXPECT_EQ(record->taskPid(), 4711);
    EXPECT_EQ(record->taskSourceFile(), "/media/a.mov");
    EXPECT_NE(record->sourceFileDetail(), task->sourceFileDetail()) << "details are copied";
    EXPECT_EQ(record->conversionFolder(), "/tmp/conv");
    EXPECT_EQ(record->convertedFilePath(), "/out/a.mp4");
    EXPECT_EQ(record->externalAudioFilePaths(), (std::vector<std::string>{"/media/a1.wav", "/media/a2.wav"}));
    auto options = std::dynamic_pointer_cast<FakeConversionOptions>(record->conversionOptions());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->fileType, "public.mpeg-4");
    EXPECT_EQ(record->conversionStatus(), kCCSConversionStatusFailed);
    EXPECT_TRUE(record->conversionTaskIsOver());
    ASSERT_TRUE(record->conversionError());
    EXPECT_EQ(record->conversionError()->domain(), "Converter could not be created");
    // Exact comparison is sound here because widening a 32-bit float to a double loses nothing.
    EXPECT_EQ(record->taskWeight(), weight);
  }
  // Compares the whole set, so an extra key fails as well as a missing or renamed one.
  EXPECT_EQ(RootKeys(data),
            (std::set<std::string>{"sig", "taskId", "taskPID", "sourceFileDetail", "conversionFolder", "convertedFile",
                                   "externalAudioList", "options", "status", "error", "weight"}));
}

TEST_F(TaskRecordsTest, FactoryDefaultsAndTheFolderKeyOnlyWhenSet) {
  // With no id given the factory generates one, and with only a path it makes the detail through
  // the installed operations.
  auto task = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskIdSourceFile(
      std::nullopt, "sig", "/media/b.mxf", "/out/b.mov", std::nullopt);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->taskSourceFile(), "/media/b.mxf");
  EXPECT_EQ(task->taskPid(), kCCSNoAssignedProcess);
  EXPECT_EQ(task->taskWeight(), 1.0);
  EXPECT_EQ(task->conversionStatus(), 0);
  EXPECT_FALSE(task->conversionTaskIsOver());
  EXPECT_FALSE(task->conversionFolder());
  EXPECT_FALSE(task->externalAudioFilePaths());
  // The whole id must match, with exactly six decimals: a tail of 1.500000 passes and 1.5 does
  // not.
  EXPECT_TRUE(std::regex_match(*task->taskId(), std::regex(R"(OtherX47261h5rtqqyb9-\d+\.\d{6})"))) << *task->taskId();

  const auto keys = RootKeys(Archive(task));
  // An unset folder leaves its key out altogether, unlike the audio list checked next. Looking at
  // the keys is what separates the two cases, since both decode as absent.
  EXPECT_EQ(keys.count("conversionFolder"), 0u);
  EXPECT_EQ(keys.count("externalAudioList"), 1u) << "an absent list is still written, as nil";
  auto decoded = Unarchive<CCSInternalDistributedMediaFileConversionTask>(Archive(task));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->conversionFolder());
  EXPECT_FALSE(decoded->conversionOptions());
  EXPECT_FALSE(decoded->conversionError());
}

TEST_F(TaskRecordsTest, ListTaskCarriesGroupsFolderOptionsAndIdsButNeitherStatusNorError) {
  auto task = ListTask();
  const auto data = Archive(task);
  // Six keys and no "status" or "error", although the task has both set.
  EXPECT_EQ(RootKeys(data), (std::set<std::string>{"sig", "taskId", "taskPID", "groupedlistOfConversionSources",
                                                   "conversionFolder", "conversionOptions"}));
  auto decoded = Unarchive<CCSInternalDistributedMediaListConversionTask>(data);
  ASSERT_TRUE(decoded);
  auto copied = CCSCopyOfTask(task);
  for (const auto& [label, record] : {std::pair{"decoded", decoded}, std::pair{"copied", copied}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(record->taskId(), "TaskId-List");
    EXPECT_EQ(record->taskPid(), 99);
    EXPECT_EQ(record->conversionFolder(), "/tmp/list");
    // The source task has status 4; the decoded and the copied record are new objects that start
    // at 0 and are never given it.
    EXPECT_EQ(record->conversionStatus(), 0);
    EXPECT_FALSE(record->conversionError());
    EXPECT_FALSE(record->conversionTaskIsOver());
    auto groups = record->groupedListsOfFileConversionSources();
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    ASSERT_EQ((*groups)[0]->size(), 2u);
    ASSERT_EQ((*groups)[1]->size(), 1u);
    EXPECT_EQ(FilePathOf((*groups)[0]->at(0)->mediaFileDetail()), "/m/1.mov");
    EXPECT_TRUE(dynamic_cast<AVMVideoMediaEssence*>((*groups)[0]->at(0)->videoMediaEssence().get()));
    EXPECT_TRUE(dynamic_cast<AVMAudioMediaEssence*>((*groups)[0]->at(1)->audioMediaEssence().get()));
    EXPECT_FALSE((*groups)[0]->at(1)->videoMediaEssence());
    // Compares pointers: /m/2.mov is the second entry of group 0 and the only entry of group 1. An
    // archive stores an object once and refers to it by index, so both places decode to the same
    // source.
    EXPECT_EQ((*groups)[0]->at(1), (*groups)[1]->at(0)) << "a source in two groups stays one object";
  }
  // The copy shares the groups and the options.
  EXPECT_EQ((*copied->groupedListsOfFileConversionSources())[0], (*task->groupedListsOfFileConversionSources())[0]);
  EXPECT_EQ(copied->conversionOptions(), task->conversionOptions());

  // Decoded groups are growable and shared with the task: the service changes
  // them in place.
  auto groups = *decoded->groupedListsOfFileConversionSources();
  groups[1]->push_back(CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(Detail("/blank"), {}, {}));
  groups[0]->erase(groups[0]->begin());
  // Read afresh from the task: group 1 grew from one source to two, and group 0 shrank from two to
  // one.
  EXPECT_EQ((*decoded->groupedListsOfFileConversionSources())[1]->size(), 2u);
  EXPECT_EQ((*decoded->groupedListsOfFileConversionSources())[0]->size(), 1u);
}

TEST_F(TaskRecordsTest, ListFactoryKeepsGrowableGroupsAndCopiesFixedOnes) {
  auto source = CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(Detail("/m/1.mov"), {}, {});
  // A group held by shared pointer selects the overload that keeps the very same list, which the
  // pointer comparison below confirms.
  auto growable = std::make_shared<CCSFileConversionSourceList>(CCSFileConversionSourceList{source});
  auto shared = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      "a", "sig", CCSFileConversionSourceGroups{growable}, std::nullopt, nullptr);
  EXPECT_EQ((*shared->groupedListsOfFileConversionSources())[0], growable);

  CCSFileConversionSourceList fixed{source};
  auto copied = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      "b", "sig", std::vector<CCSFileConversionSourceList>{fixed}, std::nullopt, nullptr);
  auto group = (*copied->groupedListsOfFileConversionSources())[0];
  // Adding a source that is already there is not filtered out, so the task's group reaches two
  // entries while the caller's list stays at one.
  group->push_back(source);
  EXPECT_EQ(fixed.size(), 1u) << "the caller's fixed list is not the task's group";
  EXPECT_EQ((*copied->groupedListsOfFileConversionSources())[0]->size(), 2u);
}

TEST_F(TaskRecordsTest, EqualityIgnoresCaseAcrossTheFamilyAndHashAgrees) {
  // Three tasks of different classes carry the same id in different letter case, and a fourth
  // differs in its last letter. Signatures differ too, which shows that only the id counts.
  auto lower = CCSInternalDistributedTask::distributedTaskWithTaskId("taskid-abc", "x");
  auto upper = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
      "TASKID-ABC", "y", Detail("/a"), "/b", std::nullopt);
  auto list = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      "TaskId-Abc", "z", CCSFileConversionSourceGroups{}, std::nullopt, nullptr);
  auto other = CCSInternalDistributedTask::distributedTaskWithTaskId("taskid-abd", "x");
  EXPECT_TRUE(lower->isEqual(*upper));
  EXPECT_TRUE(upper->isEqualTo(*list));
  EXPECT_TRUE(list->isEqualToTask(*lower));
  EXPECT_FALSE(lower->isEqual(*other));
  // The detail's path is the same text as the task id, so the result can only come from the other
  // object not being a task.
  EXPECT_FALSE(lower->isEqual(*Detail("taskid-abc"))) << "never equal to a non-task";
  // Plain construction skips the factories, so neither task has an id. Two missing ids do not
  // count as equal; only the same object does.
  CCSInternalDistributedTask withoutId, alsoWithoutId;
  EXPECT_TRUE(withoutId.isEqual(withoutId));
  EXPECT_FALSE(withoutId.isEqual(alsoWithoutId));
  EXPECT_FALSE(withoutId.isEqual(*lower));
  // Equal tasks must have equal hashes or an unordered container would miss them. Nothing is
  // asserted about the hash of the unequal task, since a collision would be allowed.
  EXPECT_EQ(lower->hash(), upper->hash());
  EXPECT_EQ(lower->hash(), list->hash());
  // These are two distinct objects, so the comparison has to go through the records' own equality
  // and not their addresses.
  EXPECT_TRUE(Value(std::shared_ptr<CCSInternalDistributedTask>(lower)) ==
              Value(std::shared_ptr<CCSInternalDistributedTask>(list)));

  // Both functors are needed: by default shared pointers hash and compare by address, and the
  // lookups below would then miss.
  std::unordered_set<std::shared_ptr<CCSInternalDistributedTask>, CCSDistributedTaskHash, CCSDistributedTaskEqual> set;
  set.insert(lower);
  EXPECT_TRUE(set.count(upper));
  EXPECT_TRUE(set.count(list));
  EXPECT_FALSE(set.count(other));
}

TEST_F(TaskRecordsTest, BaseArchiveWithoutProcessIdDecodesAsProcessZero) {
  auto raw = std::make_shared<RawRecord>();
  raw->names = {"CCSInternalDistributedTask", "NSObject"};
  raw->objects = {{"sig", Value("sig")}, {"taskId", Value("id")}};
  auto decoded = Unarchive<CCSInternalDistributedTask>(Archive(raw));
  ASSERT_TRUE(decoded);
  // The absent key gives 0, which is not the same as kCCSNoAssignedProcess, the value a task made
  // by the factory carries.
  EXPECT_EQ(decoded->taskPid(), 0);
  EXPECT_EQ(decoded->taskId(), "id");
}

TEST_F(TaskRecordsTest, ArchivesOfTheWrongKindsDecodeAsNil) {
  // This and the next two helpers claim a real class name and its superclass chain. The real
  // decoding code is therefore what has to turn the bad value down.
  auto source = [](std::vector<std::pair<std::string, Value>> objects) {
    auto raw = std::make_shared<RawRecord>();
    raw->names = {"CCSFileConversionSource", "NSObject"};
    raw->objects = std::move(objects);
    return raw;
  };
  auto listTask = [](Value groups) {
    auto raw = std::make_shared<RawRecord>();
    raw->names = {"CCSInternalDistributedMediaListConversionTask", "CCSInternalDistributedTask", "NSObject"};
    // The id is a proper string, so in these cases the failure can only come from the groups.
    raw->objects = {{"taskId", Value("id")}, {"groupedlistOfConversionSources", std::move(groups)}};
    return raw;
  };
  auto fileTask = [](std::vector<std::pair<std::string, Value>> objects) {
    auto raw = std::make_shared<RawRecord>();
    raw->names = {"CCSInternalDistributedMediaFileConversionTask", "CCSInternalDistributedFileTask",
                  "CCSInternalDistributedTask", "NSObject"};
    raw->objects = std::move(objects);
    return raw;
  };
  // The name has one extra letter, so no such class is registered. The registered superclass in
  // the chain does not make up for it.
  auto unknown = std::make_shared<RawRecord>();
  unknown->names = {"CCSInternalDistributedMediaListConversionTaskX", "CCSInternalDistributedTask", "NSObject"};
  auto audioEssence = std::shared_ptr<AVMMediaEssence>(AVMFoundationAudioMediaEssence::mediaEssence());
  // One bad value per record, so each failure has a single cause. Some values are registered
  // classes in the wrong place, such as options in the detail field, so being decodable is not
  // enough: the class must suit the key.
  const std::pair<const char*, std::shared_ptr<platform::Archivable>> cases[] = {
      {"task id as a number", fileTask({{"taskId", Value(5)}})},
      {"signature as data", fileTask({{"sig", Value(platform::Data{1, 2})}})},
      {"audio list holding a number", fileTask({{"externalAudioList", Value(platform::Array{Value("/a"), Value(1)})}})},
      {"options of another class", fileTask({{"options", Value(Detail("/x"))}})},
      {"detail of another class", fileTask({{"sourceFileDetail", Value(Options("x"))}})},
      {"error as a string", fileTask({{"error", Value("failed")}})},
      {"groups as a string", listTask(Value("groups"))},
      {"group holding a string", listTask(Value(platform::Array{Value(platform::Array{Value("source")})}))},
      {"group that is not a list", listTask(Value(platform::Array{Value(source({}))}))},
      {"source holding a task", listTask(Value(platform::Array{Value(platform::Array{
                                    Value(CCSInternalDistributedTask::distributedTaskWithTaskId("x", "y"))})}))},
      {"audio essence as the video essence", listTask(Value(platform::Array{Value(platform::Array{Value(
                                                 source({{"sourceVideoMediaEssence", Value(audioEssence)}}))})}))},
      {"unregistered class", unknown},
  };
  platform::ScopedLogCapture capture;
  for (const auto& [label, record] : cases) {
    // No class is asked for here, so the empty result comes from decoding the record itself and
    // not from a check on the root's class.
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchiveObjectWithData(Archive(record)).objectValue()) << label;
  }
  // The opposite case: the detail is well formed and registered, but it is not a task.
  EXPECT_FALSE(Unarchive<CCSInternalDistributedTask>(Archive(Detail("/a")))) << "a root of another class";
  EXPECT_FALSE(Unarchive<CCSInternalDistributedTask>(platform::Data{1, 2, 3})) << "damaged bytes";
}

TEST_F(TaskRecordsTest, FileTaskFromAPathNeedsAWayToMakeDetails) {
  // The operations are shared by the whole suite, so the current set is kept to be put back below.
  const auto saved = CCSCurrentMediaFileDetailOperations();
  CCSSetMediaFileDetailOperations({});
  platform::ScopedLogCapture capture;
  // A non-fatal check on purpose of order: a fatal one would leave the test before the saved
  // operations are restored, and later tests would run without them.
  EXPECT_FALSE(CCSInternalDistributedFileTask::distributedFileTaskWithTaskIdSourceFile("id", "sig", "/a.mov"));
  EXPECT_TRUE(capture.contains("Could not make a media file detail"));
  CCSSetMediaFileDetailOperations(saved);
  auto task = CCSInternalDistributedFileTask::distributedFileTaskWithTaskIdSourceFile("id", "sig", "/a.mov");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->taskSourceFile(), "/a.mov");
  // The path is read through the detail, so clearing the detail removes the path too.
  task->setSourceFileDetail(nullptr);
  EXPECT_FALSE(task->taskSourceFile());
}

TEST_F(TaskRecordsTest, ServiceProviderRequestsKeepTheirKeys) {
  auto analysis = CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
      "FileAnalysisId-1", "OtherApp", std::vector<std::string>{"/a", "/b"}, true);
  auto decodedAnalysis = Unarchive<CCSSInternalDistributedServiceProviderFileAnalysisTask>(Archive(analysis));
  ASSERT_TRUE(decodedAnalysis);
  EXPECT_TRUE(decodedAnalysis->deepAnalysis());
  EXPECT_EQ(decodedAnalysis->filePathsToAnalyze(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(decodedAnalysis->signatureOfRequestingApp(), "OtherApp");

  auto noPaths = CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId("id", "app",
                                                                                                   std::nullopt, false);
  // Absent paths leave their key out, while a false flag is still written. The file conversion
  // task differs: it writes its absent audio list as nil.
  EXPECT_EQ(RootKeys(Archive(noPaths)), (std::set<std::string>{"sig", "taskId", "taskPID", "deepAnalysis"}));
  auto decodedNoPaths = Unarchive<CCSSInternalDistributedServiceProviderFileAnalysisTask>(Archive(noPaths));
  ASSERT_TRUE(decodedNoPaths);
  EXPECT_FALSE(decodedNoPaths->filePathsToAnalyze());
  EXPECT_FALSE(decodedNoPaths->deepAnalysis());

  auto transcode = CCSInternalDistributedServiceProviderTranscodeTask::distributedTaskWithTaskId(
      "id", "app", std::nullopt, std::nullopt, "Shared Preset");
  // Before the setters run, the preset title is the only key beyond the three base ones, so unset
  // optional fields are not written.
  EXPECT_EQ(RootKeys(Archive(transcode)), (std::set<std::string>{"sig", "taskId", "taskPID", "presetTitle"}));
  transcode->setPreferredFileName("clip");
  transcode->setMediaFileGroupings(std::vector<platform::Dictionary>{{{kCCSMediaFilePathKey, Value("/m/c.mov")}}});
  transcode->setOutputDirectories(std::vector<std::string>{"/out"});
  // Copy and archive are both made after the setters, so each carries all four fields and can go
  // through the same checks.
  auto copy = CCSCopyOfTask(transcode);
  auto decoded = Unarchive<CCSInternalDistributedServiceProviderTranscodeTask>(Archive(transcode));
  for (const auto& record : {copy, decoded}) {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->preferredFileName(), "clip");
    EXPECT_EQ(record->presetTitle(), "Shared Preset");
    EXPECT_EQ(record->outputDirectories(), (std::vector<std::string>{"/out"}));
    ASSERT_TRUE(record->mediaFileGroupings());
    EXPECT_EQ(record->mediaFileGroupings()->at(0).stringForKey(kCCSMediaFilePathKey), "/m/c.mov");
  }
}

TEST_F(TaskRecordsTest, OneToManyFactoryAnswersAbsentButTheRecordsStillArchive) {
  auto source = CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(Detail("/m/1.mov"), {}, {});
  auto output = std::make_shared<CCSConversionFileOutput>();
  output->setFileOutputPath("/out/1.mov");
  output->setConversionOptions(Options("public.mpeg-4"));
  output->setFileConversionError(platform::Error::errorWithDomain("Writer config error", 0));
  // The factory returns nothing even with a source and an output given, so the task below is made
  // with the base class template and filled through its setters.
  EXPECT_FALSE(
      CCSInternalDistributedO2MMediaFileConversionTask::distributedTaskWithTaskId("id", "sig", source, {output}));

  auto task = CCSInternalDistributedTask::distributedTaskWithTaskId<CCSInternalDistributedO2MMediaFileConversionTask>(
      "id", "sig");
  task->setConversionSource(source);
  task->setConversionOutputs(CCSConversionFileOutputs{output});
  // Compares pointers: the setter stores its own source, so the caller's object and the task's are
  // separate from here on.
  EXPECT_NE(task->conversionSource(), source) << "the source is copied";
  auto decoded = Unarchive<CCSInternalDistributedO2MMediaFileConversionTask>(Archive(task));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(FilePathOf(decoded->conversionSource()->mediaFileDetail()), "/m/1.mov");
  ASSERT_TRUE(decoded->conversionOutputs());
  auto decodedOutput = decoded->conversionOutputs()->at(0);
  EXPECT_EQ(decodedOutput->fileOutputPath(), "/out/1.mov");
  EXPECT_EQ(decodedOutput->fileConversionError()->domain(), "Writer config error");
  EXPECT_EQ(std::dynamic_pointer_cast<FakeConversionOptions>(decodedOutput->conversionOptions())->fileType,
            "public.mpeg-4");
  auto copy = CCSCopyOfTask(task);
  // The copied task holds the very same output object, so a change to an output made through one
  // task shows in the other.
  EXPECT_EQ(copy->conversionOutputs()->at(0), output);
  EXPECT_EQ(FilePathOf(copy->conversionSource()->mediaFileDetail()), "/m/1.mov");
}

// Archives written by hand in the platform's layout, not by our archiver
// (the fuzzer's seeds).
TEST_F(TaskRecordsTest, DecodesArchivesWrittenByAnotherArchiver) {
  // Opened in binary mode so that no byte is translated. A file that cannot be opened gives empty
  // data, not an error here, and the test then stops at the check after decoding.
  auto read = [](const char* name) {
    std::ifstream file(std::string(VARDELUNE_SOURCE_DIR) + "/fuzz/corpus/ccs_task_record_fuzz/" + name,
                       std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(file), {});
  };
  auto list = Unarchive<CCSInternalDistributedMediaListConversionTask>(read("list_task.archive"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->taskPid(), 4711);
  EXPECT_EQ(list->conversionFolder(), "/tmp/conversion");
  auto groups = list->groupedListsOfFileConversionSources();
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  ASSERT_EQ((*groups)[0]->size(), 2u);
  // The group lists one source twice, and both references resolve to a single object.
  EXPECT_EQ((*groups)[0]->at(0), (*groups)[0]->at(1));
  // A source without a detail is accepted; the field simply stays null.
  EXPECT_FALSE((*groups)[0]->at(0)->mediaFileDetail());

  auto file = Unarchive<CCSInternalDistributedMediaFileConversionTask>(read("file_conversion_task.archive"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->taskId(), "OtherX47261h5rtqqyb9-1.500000");
  EXPECT_EQ(file->conversionStatus(), kCCSConversionStatusCompleted);
  // The same 32-bit rounding of 0.9 as in our own archives, so both archivers store the weight
  // alike.
  EXPECT_EQ(file->taskWeight(), 0.8999999761581421);
  EXPECT_EQ(file->externalAudioFilePaths(), (std::vector<std::string>{"/out/a.mov"}));
  EXPECT_FALSE(file->conversionFolder());
}

}  // namespace
