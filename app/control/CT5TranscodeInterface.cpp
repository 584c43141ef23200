/*
 * Implements the entries of a transcode queue: plain labelled entries, runnable items for one file
 * or a group of files, and configuration entries that pair an item with presets. Accessors take
 * the object's mutex and return values or shared pointers, so a caller works on a snapshot after
 * the lock is gone. Copying goes through copy, which asks newInstance for an object of the same
 * class and lets copyFieldsInto fill it from the base class downwards. A runnable item answers the
 * controller's questions from its preset wrapper, its distributed task and its media details,
 * turning the details into plain records for the database.
 */
#include "app/control/CT5TranscodeInterface.h"

#include <strings.h>

#include <algorithm>

#include "platform/foundation/notification_center.h"
#include "utilities/ORVPathText.h"

namespace {

// Taking the last component first keeps a dot in a folder name out of the search for an extension:
// "/media/a.b/clip.mov" gives "clip".
std::string FileNameWithoutExtension(const std::string& path) {
  return ORVPathText::DeletingPathExtension(ORVPathText::LastPathComponent(path));
}

}  // namespace

// Flattens a live detail object into a record of plain values. An absent path or image becomes an
// empty string, absent metadata leaves the record's default, and null utilities are skipped, so
// the name lists can be shorter than the utility lists.
CT5MediaFileDetailRecord CT5RecordOfMediaFileDetail(const HDFMediaFileDetail& detail) {
  CT5MediaFileDetailRecord record;
  record.filePath = detail.filePath().value_or("");
  for (const auto& utility : detail.hdUtilities()) {
    if (utility) record.hdUtilityNames.push_back(utility->name());
  }
  for (const auto& utility : detail.decoderUtilities()) {
    if (utility) record.decoderUtilityNames.push_back(utility->name());
  }
  if (auto metadata = detail.metadata()) record.metadata = *metadata;
  record.imageFile = detail.imageFile().value_or("");
  return record;
}

// --- CT5TranscodePresetInterface ---

std::shared_ptr<CT5TranscodePresetInterface> CT5TranscodePresetInterface::presetInterfaceWithPreset(
    const CT5TranscodePresetRef& preset) {
  auto wrapper = std::make_shared<CT5TranscodePresetInterface>();
  wrapper->preset_ = preset;
  // The edited preset starts as a copy, so replacing its values leaves preset_ as it was given.
  // How much the two still share depends on the depth of the preset's own copy. Fields are set
  // without the lock because nobody else can reach the new wrapper yet.
  wrapper->editedPreset_ = preset ? preset->copy() : nullptr;
  return wrapper;
}

CT5TranscodePresetRef CT5TranscodePresetInterface::preset() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

CT5TranscodePresetRef CT5TranscodePresetInterface::editedPreset() const {
  std::lock_guard lock(mutex_);
  return editedPreset_;
}

// --- CT5TranscodeInterface ---

std::shared_ptr<CT5TranscodeInterface> CT5TranscodeInterface::transcodeInterfaceWithMoniker(
    std::optional<std::string> moniker) {
  auto entry = std::make_shared<CT5TranscodeInterface>();
  entry->setMoniker(std::move(moniker));
  return entry;
}

std::optional<std::string> CT5TranscodeInterface::moniker() const {
  std::lock_guard lock(mutex_);
  return moniker_;
}
void CT5TranscodeInterface::setMoniker(std::optional<std::string> moniker) {
  std::lock_guard lock(mutex_);
  moniker_ = std::move(moniker);
}
std::optional<std::string> CT5TranscodeInterface::imageFilePath() const {
  std::lock_guard lock(mutex_);
  return imageFilePath_;
}
void CT5TranscodeInterface::setImageFilePath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  imageFilePath_ = std::move(path);
}

// The virtual newInstance decides the class and the virtual copyFieldsInto fills it. A subclass
// with fields of its own has to override both, because the overrides of copyFieldsInto cast the
// target to their own class without a check.
std::shared_ptr<CT5TranscodeInterface> CT5TranscodeInterface::copy() const {
  auto other = newInstance();
  copyFieldsInto(*other);
  return other;
}

std::shared_ptr<CT5TranscodeInterface> CT5TranscodeInterface::newInstance() const {
  return std::make_shared<CT5TranscodeInterface>();
}

// Each getter and setter locks for itself, so a change made by another thread between the two
// lines can end up in the copy with the older moniker.
void CT5TranscodeInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  target.setMoniker(moniker());
  target.setImageFilePath(imageFilePath());
}

// --- CT5ConfiguredTranscodeInterface ---

int64_t CT5ConfiguredTranscodeInterface::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}
void CT5ConfiguredTranscodeInterface::setStatus(int64_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

// Stores the status and announces it when the item has a queue id. setStatus alone stores it
// silently.
void CT5ConfiguredTranscodeInterface::updateStatus(int64_t status) {
  // Done first, and its lock is released before the notification is posted, so an observer that
  // asks the item for its status gets the new value and posting does not happen under mutex_.
  setStatus(status);
  // This class is not itself a controller, so the cast looks across to the CT5TranscodeController
  // side of the actual object. For items without that side the status change stays unannounced.
  const auto* controller = dynamic_cast<const CT5TranscodeController*>(this);
  if (!controller) return;
  auto transcodeId = controller->transcodeId();
  // Without an id an observer could not tell which queue item changed, so nothing is posted.
  if (!transcodeId) return;
  auto object = std::make_shared<platform::Dictionary>(
      platform::Dictionary{{"status", platform::Value(status)}, {"transcodeId", platform::Value(*transcodeId)}});
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5TranscodeStatusDidChangeNotification, object);
}

double CT5ConfiguredTranscodeInterface::percentComplete() const {
  std::lock_guard lock(mutex_);
  return percentComplete_;
}
void CT5ConfiguredTranscodeInterface::setPercentComplete(double fraction) {
  std::lock_guard lock(mutex_);
  percentComplete_ = fraction;
}
int64_t CT5ConfiguredTranscodeInterface::discoveryType() const {
  std::lock_guard lock(mutex_);
  return discoveryType_;
}
void CT5ConfiguredTranscodeInterface::setDiscoveryType(int64_t type) {
  std::lock_guard lock(mutex_);
  discoveryType_ = type;
}
std::optional<platform::TimeInterval> CT5ConfiguredTranscodeInterface::beginDateValue() const {
  std::lock_guard lock(mutex_);
  return beginDate_;
}
void CT5ConfiguredTranscodeInterface::setBeginDate(std::optional<platform::TimeInterval> date) {
  std::lock_guard lock(mutex_);
  beginDate_ = date;
}
std::optional<platform::TimeInterval> CT5ConfiguredTranscodeInterface::endDateValue() const {
  std::lock_guard lock(mutex_);
  return endDate_;
}
void CT5ConfiguredTranscodeInterface::setEndDate(std::optional<platform::TimeInterval> date) {
  std::lock_guard lock(mutex_);
  endDate_ = date;
}
CT5MediaFileDetailList CT5ConfiguredTranscodeInterface::transcodedMediaFileDetailObjects() const {
  std::lock_guard lock(mutex_);
  return transcodedDetails_;
}
// Appends without looking for duplicates, unlike addCompletedFilePath: the same detail added twice
// is listed twice.
void CT5ConfiguredTranscodeInterface::addCompletedMediaFileDetails(const CT5MediaFileDetailList& details) {
  std::lock_guard lock(mutex_);
  transcodedDetails_.insert(transcodedDetails_.end(), details.begin(), details.end());
}
std::vector<std::string> CT5ConfiguredTranscodeInterface::completedFilePaths() const {
  std::lock_guard lock(mutex_);
  return completedFilePaths_;
}
// Duplicates are found by exact comparison, so "/out/A.mov" and "/out/a.mov" are both kept.
// hasTranscodedFileAtPath ignores case and finds either one by either spelling.
void CT5ConfiguredTranscodeInterface::addCompletedFilePath(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (std::find(completedFilePaths_.begin(), completedFilePaths_.end(), path) == completedFilePaths_.end()) {
    completedFilePaths_.push_back(path);
  }
}
bool CT5ConfiguredTranscodeInterface::hasTranscodedFileAtPath(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return std::any_of(completedFilePaths_.begin(), completedFilePaths_.end(),
                     [&](const std::string& p) { return strcasecmp(p.c_str(), path.c_str()) == 0; });
}

std::shared_ptr<CT5TranscodeInterface> CT5ConfiguredTranscodeInterface::newInstance() const {
  return std::make_shared<CT5ConfiguredTranscodeInterface>();
}

// Carries the progress and results along with the settings, so a copy of a finished item is
// finished as well. The detail objects themselves are shared, though the lists are separate.
void CT5ConfiguredTranscodeInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  // Comes before the lock below because the base part locks through its own accessors.
  CT5TranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5ConfiguredTranscodeInterface&>(target);
  // Takes both mutexes together in a deadlock-free way, so two threads copying in opposite
  // directions between the same items cannot block each other.
  std::scoped_lock lock(mutex_, other.mutex_);
  other.discoveryType_ = discoveryType_;
  other.percentComplete_ = percentComplete_;
  other.status_ = status_;
  other.beginDate_ = beginDate_;
  other.endDate_ = endDate_;
  other.transcodedDetails_ = transcodedDetails_;
  other.completedFilePaths_ = completedFilePaths_;
}

// --- CT5RunnableTranscodeInterface ---

std::shared_ptr<CT5TranscodePresetInterface> CT5RunnableTranscodeInterface::presetInterface() const {
  std::lock_guard lock(mutex_);
  return presetInterface_;
}
void CT5RunnableTranscodeInterface::setPresetInterface(std::shared_ptr<CT5TranscodePresetInterface> preset) {
  std::lock_guard lock(mutex_);
  presetInterface_ = std::move(preset);
}
std::shared_ptr<CCSInternalDistributedMediaListConversionTask> CT5RunnableTranscodeInterface::distributedTask() const {
  std::lock_guard lock(mutex_);
  return distributedTask_;
}
void CT5RunnableTranscodeInterface::setDistributedTask(
    std::shared_ptr<CCSInternalDistributedMediaListConversionTask> task) {
  std::lock_guard lock(mutex_);
  distributedTask_ = std::move(task);
}
std::optional<std::string> CT5RunnableTranscodeInterface::transcodeId() const {
  std::lock_guard lock(mutex_);
  return transcodeId_;
}
void CT5RunnableTranscodeInterface::setTranscodeId(std::optional<std::string> transcodeId) {
  std::lock_guard lock(mutex_);
  transcodeId_ = std::move(transcodeId);
}
std::optional<std::string> CT5RunnableTranscodeInterface::failureReason() const {
  std::lock_guard lock(mutex_);
  return failureReason_;
}
void CT5RunnableTranscodeInterface::setFailureReason(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  failureReason_ = std::move(reason);
}

// Reads the original preset, not the edited one, so a moniker changed in the edited copy is not
// reported here. Without a wrapper or preset the result is empty.
std::string CT5RunnableTranscodeInterface::presetMoniker() const {
  auto wrapper = presetInterface();
  auto preset = wrapper ? wrapper->preset() : nullptr;
  return preset ? preset->moniker() : std::string();
}

// The distributed task has the last word while there is one, and the item's own status is the
// fallback. A status set through updateStatus is therefore not visible here once a task is
// attached.
int64_t CT5RunnableTranscodeInterface::conversionStatus() const {
  auto task = distributedTask();
  return task ? task->conversionStatus() : status();
}

std::vector<CT5MediaFileDetailRecord> CT5RunnableTranscodeInterface::allAssociatedSourceMediaFileDetails() const {
  std::vector<CT5MediaFileDetailRecord> records;
  // sourceMediaFileDetails is virtual, so the same loop serves a single file and a group, and
  // records come out in transcode order.
  for (const auto& detail : sourceMediaFileDetails()) {
    if (detail) records.push_back(CT5RecordOfMediaFileDetail(*detail));
  }
  return records;
}

std::vector<CT5MediaFileDetailRecord> CT5RunnableTranscodeInterface::transcodedMediaFileDetails() const {
  std::vector<CT5MediaFileDetailRecord> records;
  for (const auto& detail : transcodedMediaFileDetailObjects()) {
    if (detail) records.push_back(CT5RecordOfMediaFileDetail(*detail));
  }
  return records;
}

// The copy gets the same preset wrapper, not a new one, so both items see one edited preset. The
// distributed task and the failure reason are not carried over, and the copy keeps the source's
// queue id.
void CT5RunnableTranscodeInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  CT5ConfiguredTranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5RunnableTranscodeInterface&>(target);
  other.setPresetInterface(presetInterface());
  other.setTranscodeId(transcodeId());
}

// --- CT5TranscodeConfigurationInterface ---

std::shared_ptr<CT5TranscodeConfigurationInterface> CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker(
    std::optional<std::string> moniker, const CT5TranscodePresetList& presets, CT5RunnableTranscodeRef item) {
  std::vector<CT5TranscodePresetInterfaceRef> wrappers;
  for (const auto& preset : presets) {
    // Each non-null preset gets a new wrapper with its own edited copy, so editing for this entry
    // does not touch the wrappers that other entries hold.
    if (preset) wrappers.push_back(CT5TranscodePresetInterface::presetInterfaceWithPreset(preset));
  }
  return transcodeInterfaceWithMonikerPresetInterfaces(std::move(moniker), std::move(wrappers), std::move(item));
}

std::shared_ptr<CT5TranscodeConfigurationInterface>
CT5TranscodeConfigurationInterface::transcodeInterfaceWithMonikerPresetInterfaces(
    std::optional<std::string> moniker, std::vector<CT5TranscodePresetInterfaceRef> presetInterfaces,
    CT5RunnableTranscodeRef item) {
  // Uses the given wrappers as they are, so whoever else holds them sees the same edited presets.
  auto entry = std::make_shared<CT5TranscodeConfigurationInterface>();
  entry->setMoniker(std::move(moniker));
  // Has to be read before item is moved into the entry below, which leaves it null. An item
  // without an image leaves the entry's image unset.
  if (item && item->imageFilePath()) entry->setImageFilePath(item->imageFilePath());
  entry->presetInterfaces_ = std::move(presetInterfaces);
  entry->transcodeToConfigure_ = std::move(item);
  return entry;
}

std::vector<CT5TranscodePresetInterfaceRef> CT5TranscodeConfigurationInterface::presetInterfaces() const {
  std::lock_guard lock(mutex_);
  return presetInterfaces_;
}

CT5RunnableTranscodeRef CT5TranscodeConfigurationInterface::transcodeToConfigure() const {
  std::lock_guard lock(mutex_);
  return transcodeToConfigure_;
}

// Refreshes the entry's image after the group it configures has changed its order or members. An
// item that is not a group, or a group that is empty, leaves the image as it is.
void CT5TranscodeConfigurationInterface::updateInterfaceRepresentation() {
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(transcodeToConfigure());
  if (!group) return;
  auto members = group->transcodeFileInterfaces();
  if (!members.empty()) setImageFilePath(members.front()->imageFilePath());
}

std::shared_ptr<CT5TranscodeInterface> CT5TranscodeConfigurationInterface::newInstance() const {
  return std::make_shared<CT5TranscodeConfigurationInterface>();
}

// Shares the preset wrappers and the item with the source: a copied configuration entry still
// configures the same queue item.
void CT5TranscodeConfigurationInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  CT5TranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5TranscodeConfigurationInterface&>(target);
  std::scoped_lock lock(mutex_, other.mutex_);
  other.presetInterfaces_ = presetInterfaces_;
  other.transcodeToConfigure_ = transcodeToConfigure_;
}

// --- file items ---

namespace {

CT5TranscodeFileFields MakeFileFields(const CT5MediaFileDetailRef& detail) {
  return {detail, CT5TranscodeMediaInformation::informationForMediaFileDetail(detail)};
}

// Copies the detail and its media information, so changes to a copied file item do not reach the
// source. Absent parts stay absent.
CT5TranscodeFileFields CopyFileFields(const CT5TranscodeFileFields& fields) {
  return {fields.mediaFileDetail ? fields.mediaFileDetail->copy() : nullptr,
          fields.mediaInformation ? fields.mediaInformation->copy() : nullptr};
}

}  // namespace

std::shared_ptr<CT5TranscodeFileInterface> CT5TranscodeFileInterface::transcodeFileInterfaceWithMediaFileDetail(
    const CT5MediaFileDetailRef& detail) {
  // Null tells a group that there is no file to add, and the group's methods test for it.
  // transcodeFileInterfaceWithMoniker below does build an item when there is no detail.
  if (!detail) return nullptr;
  // The label comes from the file name: "/media/clip.mov" is shown as "clip". A detail without a
  // path gives an empty label, not a missing one.
  return transcodeFileInterfaceWithMoniker(FileNameWithoutExtension(detail->filePath().value_or("")), detail);
}

std::shared_ptr<CT5TranscodeFileInterface> CT5TranscodeFileInterface::transcodeFileInterfaceWithMoniker(
    std::optional<std::string> moniker, const CT5MediaFileDetailRef& detail) {
  auto item = std::make_shared<CT5TranscodeFileInterface>();
  item->setMoniker(std::move(moniker));
  item->file_ = MakeFileFields(detail);
  if (detail) item->setImageFilePath(detail->imageFile());
  return item;
}

CT5MediaFileDetailRef CT5TranscodeFileInterface::mediaFileDetail() const {
  std::lock_guard lock(mutex_);
  return file_.mediaFileDetail;
}
std::shared_ptr<CT5TranscodeMediaInformation> CT5TranscodeFileInterface::mediaInformation() const {
  std::lock_guard lock(mutex_);
  return file_.mediaInformation;
}
std::shared_ptr<CT5TranscodeInterface> CT5TranscodeFileInterface::newInstance() const {
  return std::make_shared<CT5TranscodeFileInterface>();
}
// In contrast to a group, which shares its members with its copy, a file item hands over copies of
// its detail and information.
void CT5TranscodeFileInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  CT5ConfiguredTranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5TranscodeFileInterface&>(target);
  std::scoped_lock lock(mutex_, other.mutex_);
  other.file_ = CopyFileFields(file_);
}

std::shared_ptr<CT5IndependentFileTranscodeInterface>
CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(std::optional<std::string> moniker,
                                                                    const CT5MediaFileDetailRef& detail,
                                                                    const CT5TranscodePresetRef& preset) {
  auto item = std::make_shared<CT5IndependentFileTranscodeInterface>();
  item->setMoniker(std::move(moniker));
  item->file_ = MakeFileFields(detail);
  // Without a preset the item has no wrapper at all, so presetInterface answers null and
  // presetMoniker an empty string until one is set.
  if (preset) item->setPresetInterface(CT5TranscodePresetInterface::presetInterfaceWithPreset(preset));
  if (detail) item->setImageFilePath(detail->imageFile());
  return item;
}

CT5MediaFileDetailRef CT5IndependentFileTranscodeInterface::mediaFileDetail() const {
  std::lock_guard lock(mutex_);
  return file_.mediaFileDetail;
}
std::shared_ptr<CT5TranscodeMediaInformation> CT5IndependentFileTranscodeInterface::mediaInformation() const {
  std::lock_guard lock(mutex_);
  return file_.mediaInformation;
}
// Presents the single file as a list of one, or an empty list when there is no detail, so that
// callers treat single files and groups alike.
std::vector<std::shared_ptr<HDFMediaFileDetail>> CT5IndependentFileTranscodeInterface::sourceMediaFileDetails() const {
  auto detail = mediaFileDetail();
  if (!detail) return {};
  return {detail};
}
std::shared_ptr<CT5TranscodeInterface> CT5IndependentFileTranscodeInterface::newInstance() const {
  return std::make_shared<CT5IndependentFileTranscodeInterface>();
}
void CT5IndependentFileTranscodeInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  CT5RunnableTranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5IndependentFileTranscodeInterface&>(target);
  std::scoped_lock lock(mutex_, other.mutex_);
  other.file_ = CopyFileFields(file_);
}

// --- CT5GroupTranscodeInterface ---

std::shared_ptr<CT5GroupTranscodeInterface> CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
    std::optional<std::string> moniker, const CT5MediaFileDetailList& details, const CT5TranscodePresetRef& preset,
    bool groupIsOrganic) {
  auto group = std::make_shared<CT5GroupTranscodeInterface>();
  group->setMoniker(std::move(moniker));
  for (const auto& detail : details) {
    // Null details produce no member, so the group can be smaller than the list it was made from.
    // The order of the rest is kept and becomes the transcode order.
    if (auto member = CT5TranscodeFileInterface::transcodeFileInterfaceWithMediaFileDetail(detail)) {
      group->members_.push_back(member);
    }
  }
  // The group shows the first image found, which need not belong to its first member: if the first
  // detail has none and the second has one, the second's is used. Later changes at the head take
  // the new first member's image instead.
  for (const auto& detail : details) {
    if (detail && detail->imageFile()) {
      group->setImageFilePath(detail->imageFile());
      break;
    }
  }
  if (preset) group->setPresetInterface(CT5TranscodePresetInterface::presetInterfaceWithPreset(preset));
  group->organicGroup_ = groupIsOrganic;
  return group;
}

std::vector<CT5TranscodeFileRef> CT5GroupTranscodeInterface::transcodeFileInterfaces() const {
  std::lock_guard lock(mutex_);
  return members_;
}
// Replaces the list as given. It must hold no null pointers, since the code that walks the members
// uses them unchecked, and the group's image path stays as it was.
void CT5GroupTranscodeInterface::setTranscodeFileInterfaces(std::vector<CT5TranscodeFileRef> members) {
  std::lock_guard lock(mutex_);
  members_ = std::move(members);
}
bool CT5GroupTranscodeInterface::organicGroup() const {
  std::lock_guard lock(mutex_);
  return organicGroup_;
}
void CT5GroupTranscodeInterface::setOrganicGroup(bool organic) {
  std::lock_guard lock(mutex_);
  organicGroup_ = organic;
}
std::vector<std::shared_ptr<HDFMediaFileDetail>> CT5GroupTranscodeInterface::sourceMediaFileDetails() const {
  std::vector<std::shared_ptr<HDFMediaFileDetail>> details;
  // Walks a copy of the list, so other threads may change the group meanwhile and members are
  // asked for their details without the group's lock. Members without a detail are left out.
  for (const auto& member : transcodeFileInterfaces()) {
    if (auto detail = member->mediaFileDetail()) details.push_back(detail);
  }
  return details;
}

// New members go to the end, so the head and with it the group's image do not change for a group
// that already has members.
void CT5GroupTranscodeInterface::addTranscodeFileInterfaces(const std::vector<CT5MediaFileDetailRef>& details) {
  std::lock_guard lock(mutex_);
  for (const auto& detail : details) {
    if (auto member = CT5TranscodeFileInterface::transcodeFileInterfaceWithMediaFileDetail(detail)) {
      members_.push_back(member);
    }
  }
}

// Removes members by identity, not by path: a different item for the same file is not matched.
// Pointers that are not in the group have no effect.
void CT5GroupTranscodeInterface::removeTranscodeFileInterfaces(const std::vector<CT5TranscodeFileRef>& removed) {
  std::lock_guard lock(mutex_);
  if (members_.empty()) return;
  // Kept as a shared pointer so that the old head stays alive for the comparison below even after
  // it has been erased.
  auto head = members_.front();
  std::erase_if(members_, [&](const CT5TranscodeFileRef& member) {
    return std::find(removed.begin(), removed.end(), member) != removed.end();
  });
  // The image follows the head when that has changed, and a group that has become empty keeps its
  // last image. setImageFilePath locks mutex_ while it is already held here, so the mutex has to
  // be one its owner may lock again.
  if (!members_.empty() && members_.front() != head) setImageFilePath(members_.front()->imageFilePath());
}

// Swaps each given index with its predecessor, one after the other, so the order of the indexes
// matters. To move a block it must be ascending: in A B C D the indexes 1, 2 give B A C D and then
// B C A D.
void CT5GroupTranscodeInterface::moveInterfacesAtIndexesCloserToHeadOfList(const std::vector<uint64_t>& indexes) {
  std::lock_guard lock(mutex_);
  auto list = members_;
  const uint64_t count = list.size();
  bool touchesHead = false;
  for (uint64_t i : indexes) {
    if (i == 1) touchesHead = true;
    // Index 0 is already at the head and has no predecessor, and an index past the end is ignored,
    // so an outdated selection cannot reach outside the list.
    if (i > 0 && i < count) std::swap(list[i], list[i - 1]);
  }
  // A swap at index 1 replaces the head. The image is taken from the working list after all swaps,
  // because later ones can change the head again.
  if (touchesHead && !list.empty()) setImageFilePath(list.front()->imageFilePath());
  members_ = std::move(list);
}

// The counterpart towards the tail, where a block needs descending indexes: in A B C D the indexes
// 1, 0 give A C B D and then C A B D. In ascending order the swap at 0 would carry A to position
// 1, and the swap at 1 would move A again.
void CT5GroupTranscodeInterface::moveInterfacesAtIndexesCloserToTailOfList(const std::vector<uint64_t>& indexes) {
  std::lock_guard lock(mutex_);
  auto list = members_;
  const uint64_t count = list.size();
  bool touchesHead = false;
  for (uint64_t i : indexes) {
    if (i == 0) touchesHead = true;
    // Testing count first keeps count - 1 from wrapping round to a huge unsigned number on an
    // empty list. The last index has no successor and stays put.
    if (count > 0 && i < count - 1) std::swap(list[i], list[i + 1]);
  }
  if (touchesHead && !list.empty()) setImageFilePath(list.front()->imageFilePath());
  members_ = std::move(list);
}

std::shared_ptr<CT5TranscodeInterface> CT5GroupTranscodeInterface::newInstance() const {
  return std::make_shared<CT5GroupTranscodeInterface>();
}

// The copy has its own list but the same member objects, so reordering one group leaves the other
// alone, while a change to a member shows in both.
void CT5GroupTranscodeInterface::copyFieldsInto(CT5TranscodeInterface& target) const {
  CT5RunnableTranscodeInterface::copyFieldsInto(target);
  auto& other = static_cast<CT5GroupTranscodeInterface&>(target);
  std::scoped_lock lock(mutex_, other.mutex_);
  other.members_ = members_;
  other.organicGroup_ = organicGroup_;
}
