/*
 * Translates between the database's records, which name utilities, and media file details, which
 * hold the utility objects. The constructor builds the name tables once and gives the names to the
 * database; lookups then resolve records through these tables, and writes turn details back into
 * records. Without a database, lookups answer with nothing, writes are dropped and waiting blocks
 * run at once.
 */
#include "app/control/CT5MediaFileDetailStoreAdapter.h"

#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMediaFileDetail.h"

CT5MediaFileDetailStoreAdapter::CT5MediaFileDetailStoreAdapter(std::shared_ptr<CT5CoreDataManager> database)
    : database_(std::move(database)) {
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  auto known = std::make_shared<KnownUtilities>();
  std::vector<std::string> decoderNames, hdNames;
  aggregate->enumerateDecoderUtilites([&](const HDFUtilityRef& utility, bool*) {
    // `emplace` succeeds only for a name not seen before, so the first utility of a name wins and
    // the name is listed once.
    if (utility && known->decoders.emplace(utility->name(), utility).second) decoderNames.push_back(utility->name());
  });
  aggregate->enumerateAllUtilities([&](const HDFUtilityRef& utility, bool*) {
    if (utility && known->hdUtilities.emplace(utility->name(), utility).second) hdNames.push_back(utility->name());
  });
  known_ = std::move(known);
  if (database_) database_->setKnownUtilityNames(std::move(decoderNames), std::move(hdNames));
}

CT5MediaFileDetailRef CT5MediaFileDetailStoreAdapter::detailForRecord(const CT5MediaFileDetailRecord& record) const {
  return detailForRecord(record, *known_);
}

// Static, with the tables passed in, so that a database answer can use it without the adapter.
CT5MediaFileDetailRef CT5MediaFileDetailStoreAdapter::detailForRecord(const CT5MediaFileDetailRecord& record,
                                                                      const KnownUtilities& known) {
  if (record.filePath.empty()) return nullptr;
  // Keeps the record's order and skips unknown names: of "A" and "B" with only "A" known, the list
  // holds just A.
  const auto resolve = [](const std::vector<std::string>& names, const std::map<std::string, HDFUtilityRef>& known) {
    HDFUtilityList utilities;
    for (const auto& name : names) {
      if (auto found = known.find(name); found != known.end()) utilities.push_back(found->second);
    }
    return utilities;
  };
  HDFUtilityList decoders = resolve(record.decoderUtilityNames, known.decoders);
  // A detail nothing can decode would only be analysed again as unknown.
  if (decoders.empty()) return nullptr;
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(
      record.filePath, std::move(decoders), resolve(record.hdUtilityNames, known.hdUtilities),
      std::make_shared<platform::Dictionary>(record.metadata));
  if (!record.imageFile.empty()) detail->setImageFile(record.imageFile);
  return detail;
}

void CT5MediaFileDetailStoreAdapter::asynchronuslyRetrieveMediaFileDetailsForFilePaths(
    const std::vector<std::string>& paths,
    std::function<void(std::map<std::string, CT5MediaFileDetailRef>)> completionHandler) {
  if (!completionHandler) return;
  if (!database_) {
    // Runs on the caller's thread before this method returns, unlike an answer from the database.
    completionHandler({});
    return;
  }
  // The records are turned into details on the database's queue.
  database_->asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      paths, [known = known_, completionHandler](const std::map<std::string, CT5MediaFileDetailRecord>& records) {
        std::map<std::string, CT5MediaFileDetailRef> details;
        for (const auto& [path, record] : records) {
          // A rejected record leaves its path out of the answer, so the caller sees that file as
          // unknown.
          if (auto detail = detailForRecord(record, *known)) details.emplace(path, std::move(detail));
        }
        completionHandler(std::move(details));
      });
}

// Covers only writes requested before this call; ask for the entries first.
void CT5MediaFileDetailStoreAdapter::afterPendingWrites(std::function<void()> block) {
  if (!block) return;
  if (!database_) {
    block();
    return;
  }
  // Behind the writes already asked for on the request queue, in order.
  database_->requestQueue()->async(std::move(block));
}

void CT5MediaFileDetailStoreAdapter::createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRef& detail) {
  // The record is made on the calling thread, before the database is called.
  if (database_ && detail) database_->createDatabaseEntryForMediaFileDetail(CT5RecordOfMediaFileDetail(*detail));
}
