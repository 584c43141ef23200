/*
 * Sends one media file detail through the adapter into a database kept in a temporary folder and
 * compares what is read back. Control goes from storing, to asynchronous retrieval, to rebuilding
 * a detail from a hand-made record, and last to an adapter with no database. The retrieval handler
 * shares local variables with the test body, so a semaphore orders their use.
 */
#include "app/control/CT5MediaFileDetailStoreAdapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/dispatch/dispatch.h"
#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A detail handed to the database comes back for its path with the same
// utilities, metadata and poster; names this build does not know are left
// out, and a record none of whose decoders is known is not a known detail.
TEST(CT5MediaFileDetailStoreAdapter, DetailsComeBackFromTheDatabaseWithTheirUtilities) {
  vardelune_testing::TemporaryFolder folder;
  // The location is set before the database is created, so that the test works inside its own
  // temporary folder.
  ORVCoreDataManager::setLocationToUse(folder.file("OrvantaProducts/Vardelune"), true);
  auto defaults = std::make_shared<platform::UserDefaults>("Vardelune", folder.file("config"));
  auto database = ORVCoreDataManager::create<CT5CoreDataManager>(defaults);
  CT5MediaFileDetailStoreAdapter store(database);

  const auto aggregate = HDFFormatAggregate::sharedInstance();
  const HDFUtilityList decoders = aggregate->mediaDecoderUtilities();
  const HDFUtilityList formats = aggregate->orderedUtilitiesByFormatDiscoverySpeed();
  // These are fatal checks because front() is called on both lists below, which is undefined on an
  // empty list.
  ASSERT_FALSE(decoders.empty());
  ASSERT_FALSE(formats.empty());
  const std::string movie = folder.file("clip.mov");
  std::ofstream(movie) << "movie bytes";
  auto metadata = std::make_shared<platform::Dictionary>();
  (*metadata)["frameRate"] = platform::Value("25");
  auto detail =
      HDFMediaFileDetail::mediaFileDetailForFileAtPath(movie, {decoders.front()}, {formats.front()}, metadata);
  std::ofstream(folder.file("poster.png")) << "poster bytes";
  detail->setImageFile(folder.file("poster.png"));
  store.createDatabaseEntryForMediaFileDetail(detail);

  std::map<std::string, CT5MediaFileDetailRef> known;
  int calls = 0;
  auto done = std::make_shared<platform::DispatchSemaphore>(0);
  // Two paths are asked for but only one was stored, so the single entry expected below shows that
  // an unknown path gets no entry at all, not a null one.
  store.asynchronuslyRetrieveMediaFileDetailsForFilePaths({movie, folder.file("unknown.mov")},
                                                          [&](std::map<std::string, CT5MediaFileDetailRef> details) {
                                                            known = std::move(details);
                                                            ++calls;
                                                            // Signalled last, so that the result and the count
                                                            // are both written before the waiting test reads
                                                            // them.
                                                            done->signal();
                                                          });
  ASSERT_TRUE(done->wait(30));
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(known.size(), 1u);
  const auto& found = known.at(movie);
  ASSERT_EQ(found->decoderUtilities().size(), 1u);
  EXPECT_EQ(found->decoderUtilities()[0]->name(), decoders.front()->name());
  ASSERT_EQ(found->hdUtilities().size(), 1u);
  EXPECT_EQ(found->hdUtilities()[0]->name(), formats.front()->name());
  EXPECT_EQ(found->metadata()->stringForKey("frameRate"), "25");
  // The database keeps its own copy of the poster.
  ASSERT_TRUE(found->imageFile());
  EXPECT_TRUE(fs::exists(*found->imageFile())) << *found->imageFile();

  CT5MediaFileDetailRecord record;
  record.filePath = movie;
  // The unknown name comes first, so a rebuild that stopped at it would lose the known decoder
  // behind it. Two names go in and one utility is expected out.
  record.decoderUtilityNames = {"NoSuchDecoder", decoders.front()->name()};
  record.hdUtilityNames = {"NoSuchFormat"};
  const auto rebuilt = store.detailForRecord(record);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->decoderUtilities().size(), 1u);
  EXPECT_TRUE(rebuilt->hdUtilities().empty());
  record.decoderUtilityNames = {"NoSuchDecoder"};
  EXPECT_EQ(store.detailForRecord(record), nullptr);

  // Without a database nothing is known, and the handler still runs once.
  CT5MediaFileDetailStoreAdapter none(nullptr);
  calls = 0;
  none.asynchronuslyRetrieveMediaFileDetailsForFilePaths({movie}, [&](auto details) {
    EXPECT_TRUE(details.empty());
    ++calls;
  });
  // Read without waiting: with no database the handler has to run before the call returns.
  EXPECT_EQ(calls, 1);
}

}  // namespace
