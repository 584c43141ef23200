// The application database as the format analysis manager uses it: the
// database keeps a media file's analysis as a record of utility names, and
// the analysis wants media file details holding the utilities themselves.
// Names are resolved against the format utilities of this build; a name the
// build does not know is left out, as the database leaves it out.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "format_detection/HDFUtility.h"

class CT5MediaFileDetailStoreAdapter : public CT5MediaFileDetailStore {
 public:
  // Tells the database which utility names exist.
  explicit CT5MediaFileDetailStoreAdapter(std::shared_ptr<CT5CoreDataManager> database);

  void asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      const std::vector<std::string>& paths,
      std::function<void(std::map<std::string, CT5MediaFileDetailRef>)> completionHandler) override;
  void createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRef& detail) override;
  void afterPendingWrites(std::function<void()> block) override;

  // The detail of a record; nullptr when no decoder of the record is known.
  CT5MediaFileDetailRef detailForRecord(const CT5MediaFileDetailRecord& record) const;

 private:
  struct KnownUtilities {
    std::map<std::string, HDFUtilityRef> decoders;
    std::map<std::string, HDFUtilityRef> hdUtilities;
  };
  static CT5MediaFileDetailRef detailForRecord(const CT5MediaFileDetailRecord& record, const KnownUtilities& known);

  std::shared_ptr<CT5CoreDataManager> database_;
  // Shared with the database's answers, which may come after the adapter is gone.
  std::shared_ptr<const KnownUtilities> known_;
};
