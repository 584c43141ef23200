/*
 * Runs whole migrations on real SQLite files in a temporary folder and reads the outcome back from
 * the store. Four versions of a small Notes model and the mappings of each test go into a bundle;
 * every mapping writes a row to a steps table, so the path taken can be read from the migrated
 * store. The fixture builds a store at a chosen version, migrates it towards version 4 and then
 * looks at its user version, its rows and the files left beside it. The last two tests need no
 * store: they check path listing and a refused inferred mapping.
 */
#include "app/control/ORVCoreDataMigrationManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/store/sqlite_database.h"

namespace fs = std::filesystem;
using platform::SQLiteDatabase;
using platform::Value;

namespace {

// Four versions of one model: 2 adds a column, 3 a table, 4 another column.
std::shared_ptr<const ORVManagedObjectModel> NoteModel(int version) {
  // The version checks below add up: version 3 has author and the Tag entity but no rating, and
  // version 4 has all of them.
  ORVEntityDescription note{"Note", "", {{"title", ORVAttributeType::String}}, {}, {}, {}};
  if (version >= 2) note.attributes.push_back({"author", ORVAttributeType::String});
  if (version >= 4) note.attributes.push_back({"rating", ORVAttributeType::Double});
  std::vector<ORVEntityDescription> entities{note};
  if (version >= 3) entities.push_back({"Tag", "", {{"label", ORVAttributeType::String}}, {}, {}, {}});
  return std::make_shared<const ORVManagedObjectModel>("Notes " + std::to_string(version), version, entities);
}

std::vector<std::string> AllNames() { return {"Notes 1", "Notes 2", "Notes 3", "Notes 4"}; }

// Every mapping records that it ran, so the tests see the steps taken.
ORVMappingModel Mapping(int from, int to, std::string extra = {}) {
  // In a chain such as 1-2 then 2-4 the second script meets the table the first one made, hence IF
  // NOT EXISTS.
  std::string sql = "CREATE TABLE IF NOT EXISTS steps (step TEXT);\n";
  auto source = NoteModel(from);
  auto destination = NoteModel(to);
  // The real schema change is the inferred one, so a mapping differs from an inferred step only by
  // its row in steps and by the extra SQL.
  sql += ORVInferredMappingModel(*source, *destination, nullptr)->migrationSQL;
  // The extra SQL comes before the step's own record, so a script that fails in it does not get as
  // far as recording the step.
  sql += extra;
  sql += "INSERT INTO steps VALUES ('" + std::to_string(from) + "-" + std::to_string(to) + "');\n";
  return {source->name(), destination->name(), sql};
}

std::shared_ptr<const ORVModelBundle> Bundle(std::vector<ORVMappingModel> mappings) {
  return std::make_shared<const ORVModelBundle>(
      "/bundle/Notes.momd",
      std::vector<std::shared_ptr<const ORVManagedObjectModel>>{NoteModel(1), NoteModel(2), NoteModel(3), NoteModel(4)},
      std::move(mappings));
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder.
    folder_ = fs::temp_directory_path() / ("migration-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    store_ = platform::URL::fileURLWithPath((folder_ / "Store.sqlite").string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Builds the store by hand, without a context, so it also has to set the user version that marks
  // the model version. A failed assertion here leaves only this helper; the calling test goes on.
  void makeStore(int version) {
    auto db = SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->executeScript(NoteModel(version)->schemaSQL()));
    ASSERT_TRUE(db->execute("INSERT INTO Note (Z_ENT, title) VALUES ('Note', ?)", {Value("kept")}));
    ASSERT_TRUE(db->setUserVersion(version));
  }
  int64_t storeVersion() {
    return SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadOnly)->userVersion();
  }
  // Row order is insertion order, so the list shows the steps in the order they ran. Without a
  // steps table the prepare gives no statement and the list is empty.
  std::vector<std::string> steps() {
    std::vector<std::string> taken;
    auto db = SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadOnly);
    auto statement = db->prepare("SELECT step FROM steps ORDER BY rowid");
    while (statement && statement->step()) taken.push_back(statement->columnText(0));
    return taken;
  }
  // The destination is version 4 whatever the names are; a test changes only the list of versions
  // to go through.
  bool migrate(const std::shared_ptr<const ORVModelBundle>& bundle, bool inferred,
               std::shared_ptr<platform::Error>* error, std::vector<std::string> names = AllNames()) {
    return ORVCoreDataMigrationManager::iterativeMigrateURL(store_, kORVSQLiteStoreType, bundle->modelNamed("Notes 4"),
                                                            names, bundle, error, inferred);
  }

  fs::path folder_;
  platform::URL store_;
};

TEST_F(MigrationTest, PlansTakeTheLongestMappingFirst) {
  struct Case {
    const char* name;
    std::vector<ORVMappingModel> mappings;
    bool inferred;
    std::vector<std::string> steps;
  };
  // In the first case both mappings start at version 1 and only the longer one may run. In the
  // third, the way from 2 to 4 is inferred and writes no steps row, so "1-2" stands alone and the
  // store version proves the rest.
  const Case cases[] = {
      {"one step", {Mapping(1, 2), Mapping(1, 4)}, false, {"1-4"}},
      {"two steps", {Mapping(1, 2), Mapping(2, 4)}, false, {"1-2", "2-4"}},
      {"inferred after a mapping", {Mapping(1, 2)}, true, {"1-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's one store path, so each starts by removing the store the
    // previous case left at version 4.
    fs::remove(store_.path());
    makeStore(1);
    std::shared_ptr<platform::Error> error;
    ASSERT_TRUE(migrate(Bundle(c.mappings), c.inferred, &error)) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(steps(), c.steps);
    EXPECT_EQ(storeVersion(), 4);
    auto db = SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadOnly);
    EXPECT_EQ(db->queryValue("SELECT title FROM Note").stringValue(), "kept");
    // Counts 1 only if version 4's column exists and the row from version 1 was carried over
    // without a value for it.
    EXPECT_EQ(db->queryValue("SELECT count(*) FROM Note WHERE rating IS NULL").integerValue(), 1);
    EXPECT_FALSE(fs::exists(store_.path() + ".tmp"));
    EXPECT_FALSE(fs::exists(store_.path() + ".bak"));
  }
}

TEST_F(MigrationTest, InferredStepsWithoutMappings) {
  makeStore(1);
  ASSERT_TRUE(migrate(Bundle({}), true, nullptr));
  EXPECT_EQ(storeVersion(), 4);
  auto db = SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadOnly);
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM Tag").integerValue(), 0) << "table of version 3 exists";
  EXPECT_EQ(db->queryValue("SELECT author FROM Note").kind(), Value::Kind::Null);
}

// When no path leads to the destination the result is false and the error stays empty, so a caller
// has to test the result and not the error.
TEST_F(MigrationTest, WithoutMappingOrInferenceAnswersNoWithoutError) {
  makeStore(1);
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(migrate(Bundle({}), false, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(storeVersion(), 1);
}

TEST_F(MigrationTest, AFailedSecondStepKeepsTheFirstAndTheNextAttemptReplacesTheStaleCopy) {
  makeStore(1);
  // The first mapping is sound and the second fails on a missing table, which stops the migration
  // between two steps.
  auto broken = Bundle({Mapping(1, 2), Mapping(2, 4, "INSERT INTO no_such_table VALUES (1);\n")});
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(migrate(broken, false, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), platform::kSQLiteErrorDomain);
  EXPECT_EQ(storeVersion(), 2) << "the first step stays migrated";
  EXPECT_EQ(steps(), std::vector<std::string>{"1-2"});
  EXPECT_TRUE(fs::exists(store_.path() + ".tmp")) << "the failed step's copy stays";
  EXPECT_FALSE(fs::exists(store_.path() + ".bak"));

  // This attempt starts from version 2, so the 1-2 mapping is not run again and its record appears
  // once.
  ASSERT_TRUE(migrate(Bundle({Mapping(1, 2), Mapping(2, 4)}), false, &error));
  EXPECT_EQ(storeVersion(), 4);
  EXPECT_EQ(steps(), (std::vector<std::string>{"1-2", "2-4"}));
  EXPECT_FALSE(fs::exists(store_.path() + ".tmp"));
}

TEST_F(MigrationTest, NothingToDo) {
  auto bundle = Bundle({Mapping(1, 4)});
  EXPECT_TRUE(migrate(bundle, false, nullptr)) << "no store file";
  EXPECT_FALSE(fs::exists(store_.path()));
  makeStore(4);
  // An unchanged modification time shows that a compatible store is not even rewritten.
  auto before = fs::last_write_time(store_.path());
  EXPECT_TRUE(migrate(bundle, false, nullptr)) << "already compatible";
  EXPECT_EQ(fs::last_write_time(store_.path()), before);
  fs::remove(store_.path());
  makeStore(1);
  // The result is true although the store stays at version 1, so true alone does not prove that
  // the destination was reached.
  EXPECT_TRUE(migrate(bundle, false, nullptr, {})) << "an empty list is no path";
  EXPECT_EQ(storeVersion(), 1);
}

TEST_F(MigrationTest, ErrorsNameWhatIsMissing) {
  std::shared_ptr<platform::Error> error;
  makeStore(1);
  EXPECT_FALSE(migrate(Bundle({}), true, &error, {"Notes 1", "Notes 9"}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "com.orvantaproducts.coreData");
  EXPECT_EQ(error->code(), 110);
  EXPECT_EQ(error->localizedDescription(), "No model found for Notes 9 at URL /bundle/Notes.momd/Notes 9.mom");

  auto db = SQLiteDatabase::open(store_.path(), SQLiteDatabase::OpenMode::ReadWrite);
  // The bundle has versions 1 to 4, so a store marked 7 matches no model and gives code 100.
  ASSERT_TRUE(db->setUserVersion(7));
  // Closes this connection before the migration works on the same file.
  db.reset();
  error.reset();
  EXPECT_FALSE(migrate(Bundle({}), true, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 100);

  fs::remove(store_.path());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // migration reads it.
  std::ofstream(store_.path()) << "not a store";
  error.reset();
  EXPECT_FALSE(migrate(Bundle({}), true, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 102);
  EXPECT_NE(error->localizedDescription().find("Failed to find source metadata for store: file://"), std::string::npos);
  EXPECT_EQ(ORVCoreDataMigrationManager::errorDomain(), "com.orvantaproducts.coredatamanger");
}

TEST(ModelPaths, VersionFilesOfABundleAndOfADirectory) {
  const auto bundle = Bundle({});
  const std::vector<std::string> versions = {"/bundle/Notes.momd/Notes 1.mom", "/bundle/Notes.momd/Notes 2.mom",
                                             "/bundle/Notes.momd/Notes 3.mom", "/bundle/Notes.momd/Notes 4.mom"};
  EXPECT_EQ(ORVCoreDataMigrationManager::modelPathsWithBundle(bundle), versions);
  // The compiled model folder in "/bundle", and the folder itself.
  EXPECT_EQ(ORVCoreDataMigrationManager::modelPathsInDirectory("/bundle", bundle), versions);
  EXPECT_EQ(ORVCoreDataMigrationManager::modelPathsInDirectory("/bundle/Notes.momd/", bundle), versions);
  // The bundle lies two levels below "/", and the search looks into compiled model folders only
  // one level down.
  EXPECT_TRUE(ORVCoreDataMigrationManager::modelPathsInDirectory("/", bundle).empty());
  EXPECT_TRUE(ORVCoreDataMigrationManager::modelPathsInDirectory("/other", bundle).empty());
  EXPECT_TRUE(ORVCoreDataMigrationManager::modelPathsInDirectory("/bundle", nullptr).empty());
}

TEST(InferredMapping, RefusesAChangedColumnKind) {
  // The same column name with another type: the inferred mapping is refused with an error instead
  // of converting the values.
  ORVEntityDescription before{"Note", "", {{"size", ORVAttributeType::String}}, {}, {}, {}};
  ORVEntityDescription after{"Note", "", {{"size", ORVAttributeType::Integer64}}, {}, {}, {}};
  ORVManagedObjectModel a("A", 1, {before}), b("B", 2, {after});
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(ORVInferredMappingModel(a, b, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kORVInferredMappingModelError);
}

}  // namespace
