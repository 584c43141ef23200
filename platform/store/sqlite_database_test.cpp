/*
 * Works on real database files in a temporary folder and checks what is stored, refused, rolled
 * back, copied and made private. Most tests create a database, change it through the connection's
 * calls and read it back with one-value queries, so a failure in binding or stepping shows up in
 * the final counts. Some end a connection's scope early, so that the file is closed before it is
 * copied or its permissions are read. The last test covers the data folder instead and changes
 * environment variables, which it must put back.
 */
#include "platform/store/sqlite_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/store/store_location.h"

namespace fs = std::filesystem;
using platform::Data;
using platform::SQLiteDatabase;
using platform::Value;

namespace {

// Gives each test an empty folder of its own. The process id and the test name keep parallel runs
// apart, and the folder is also cleared at the start because a process id can come round again
// after a run that never cleaned up.
class SQLiteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("store-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  fs::path folder_;
};

TEST_F(SQLiteDatabaseTest, BoundValuesRoundTripWithTheirKinds) {
  auto db = SQLiteDatabase::open(path("a.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  // The comment after the last statement makes the script runner meet text that compiles to
  // nothing. The column has no declared type, so SQLite keeps each value's own kind.
  ASSERT_TRUE(db->executeScript("CREATE TABLE t (v); -- values of any kind"));
  // The length 10 counts 3 letters, the NUL and 6 more letters; without it the string would end at
  // the NUL. The empty Data must come back as an empty blob, not as null.
  const Value cases[] = {
      Value(),
      Value(int64_t{-42}),
      Value(uint64_t{7}),
      Value(2.5),
      Value(std::string("it's \"quoted\"; DROP TABLE t; --")),
      Value(std::string("nul\0inside", 10)),
      Value(Data{0, 1, 2, 255}),
      Value(Data{}),
  };
  for (const Value& value : cases) {
    SCOPED_TRACE(value.description());
    // Leaves the table empty, so the queries below see only the current value.
    ASSERT_TRUE(db->execute("DELETE FROM t"));
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?)", {value}));
    Value back = db->queryValue("SELECT v FROM t");
    // SQLite has only signed integers, so an unsigned value comes back as another kind and just
    // its number is compared.
    if (value.kind() == Value::Kind::UnsignedInteger) {
      EXPECT_EQ(back.integerValue(), 7);
    } else {
      EXPECT_EQ(back, value);
    }
    // IS matches NULL with NULL, where "=" would give no match and the null case would count 0.
    EXPECT_EQ(db->queryValue("SELECT count(*) FROM t WHERE v IS ?", {value}).integerValue(), 1);
  }
  // One of the values contains a DROP TABLE; had it run as SQL, the schema would now be empty.
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM sqlite_master").integerValue(), 1) << "the table survived";
}

TEST_F(SQLiteDatabaseTest, RefusesWrongParameterCountsAndScriptsWithParameters) {
  auto db = SQLiteDatabase::open(path("a.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (v)"));
  std::shared_ptr<platform::Error> error;
  // One parameter and no values: running it anyway would insert a NULL row.
  EXPECT_FALSE(db->execute("INSERT INTO t VALUES (?)", {}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), platform::kSQLiteErrorDomain);
  EXPECT_FALSE(db->executeScript("INSERT INTO t VALUES (?)"));
  // A dictionary is a kind that bind() does not store, so the statement is never stepped.
  EXPECT_FALSE(db->execute("INSERT INTO t VALUES (?)", {Value(platform::Dictionary{})}));
  // None of the three refused inserts may have left a row behind.
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t").integerValue(), 0);
}

TEST_F(SQLiteDatabaseTest, OpenFailsOnMissingFilesAndOnFilesThatAreNoDatabase) {
  std::shared_ptr<platform::Error> error;
  // ReadWrite does not create files, so a missing one gives code 14, SQLITE_CANTOPEN.
  EXPECT_FALSE(SQLiteDatabase::open(path("missing.sqlite"), SQLiteDatabase::OpenMode::ReadWrite, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 14);
  std::ofstream(path("text.sqlite")) << "this is not a database, only some text that is long enough";
  error.reset();
  // SQLite itself opens such a file without complaint; it is the first read inside open() that
  // brings out code 26, SQLITE_NOTADB.
  EXPECT_FALSE(SQLiteDatabase::open(path("text.sqlite"), SQLiteDatabase::OpenMode::ReadWrite, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 26);
  // The text is longer than 16 bytes, so the answer comes from comparing the header and not from a
  // short read.
  EXPECT_FALSE(SQLiteDatabase::isDatabaseFile(path("text.sqlite")));
}

TEST_F(SQLiteDatabaseTest, HeaderVersionJournalModeAndForeignKeys) {
  auto db = SQLiteDatabase::open(path("a.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->userVersion(), 0);
  ASSERT_TRUE(db->setUserVersion(4));
  EXPECT_EQ(db->userVersion(), 4);
  // 2^40 does not fit the signed 32-bit header field.
  EXPECT_FALSE(db->setUserVersion(int64_t{1} << 40));
  ASSERT_TRUE(db->setJournalMode(SQLiteDatabase::JournalMode::Delete));
  EXPECT_EQ(db->journalMode(), "delete");
  EXPECT_TRUE(db->foreignKeysEnabled());
  ASSERT_TRUE(
      db->executeScript("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE c (p INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                        "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);"));
  // The only parent is 1, so this fails only if foreign keys are enforced on the connection.
  EXPECT_FALSE(db->execute("INSERT INTO c VALUES (?)", {Value(int64_t{9})})) << "no parent 9";
  ASSERT_TRUE(db->execute("DELETE FROM p"));
  // The child row was never deleted directly; it went with its parent through ON DELETE CASCADE.
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM c").integerValue(), 0);
}

TEST_F(SQLiteDatabaseTest, TransactionsRollBack) {
  auto db = SQLiteDatabase::open(path("a.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (v)"));
  ASSERT_TRUE(db->beginTransaction());
  EXPECT_TRUE(db->inTransaction());
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(db->rollbackTransaction());
  EXPECT_FALSE(db->inTransaction());
  // The row was visible inside the transaction only; the table, created before it began, remains.
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t").integerValue(), 0);
}

TEST_F(SQLiteDatabaseTest, BackupCopiesTheWholeStoreAndReplacesAStaleCopy) {
  {
    // The enclosing block closes this connection before the backup opens the same file.
    auto db = SQLiteDatabase::open(path("a.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->executeScript("CREATE TABLE t (v); INSERT INTO t VALUES ('kept'); PRAGMA user_version = 3;"));
  }
  // The leftover is no database, so opening it as the destination would fail. Success shows that
  // it was removed first.
  std::ofstream(path("a.sqlite.tmp")) << "half-written leftover";
  ASSERT_TRUE(SQLiteDatabase::backupDatabase(path("a.sqlite"), path("a.sqlite.tmp")));
  auto copy = SQLiteDatabase::open(path("a.sqlite.tmp"), SQLiteDatabase::OpenMode::ReadOnly);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->queryValue("SELECT v FROM t").stringValue(), "kept");
  // The version lives in the file's header rather than in a table, so it shows that more than the
  // rows was copied.
  EXPECT_EQ(copy->userVersion(), 3);
  EXPECT_TRUE(copy->quickCheck());
  // The source is opened first, so a missing one ends the call before the destination is touched.
  EXPECT_FALSE(SQLiteDatabase::backupDatabase(path("missing.sqlite"), path("b.sqlite")));
}

// Other users of the computer never read the database: a new one, its
// journal, its backup copy and an older file left readable by a former build.
TEST_F(SQLiteDatabaseTest, DatabaseFilesAreReadableByTheirOwnerOnly) {
  // Gives 0 when the file cannot be read, a mode no check below expects, so a missing file fails
  // the comparison.
  const auto modeOf = [](const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
  };
  // This mask would let a file created with default rights become 0644, so a result of 0600 must
  // come from the database code.
  const mode_t savedMask = ::umask(022);
  {
    auto db = SQLiteDatabase::open(path("new.sqlite"), SQLiteDatabase::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    // Persist leaves the journal in place after a commit, so its permissions can still be checked
    // once the connection is closed.
    ASSERT_TRUE(db->setJournalMode(SQLiteDatabase::JournalMode::Persist));
    ASSERT_TRUE(db->executeScript("CREATE TABLE t (v); INSERT INTO t VALUES ('private');"));
  }
  EXPECT_EQ(modeOf(path("new.sqlite")), 0600u);
  ASSERT_TRUE(fs::exists(path("new.sqlite-journal")));
  EXPECT_EQ(modeOf(path("new.sqlite-journal")), 0600u);
  ASSERT_TRUE(SQLiteDatabase::backupDatabase(path("new.sqlite"), path("copy.sqlite")));
  EXPECT_EQ(modeOf(path("copy.sqlite")), 0600u);

  ::chmod(path("new.sqlite").c_str(), 0644);
  ::chmod(path("new.sqlite-journal").c_str(), 0644);
  // Opening for writing narrows the existing files from 0644 to 0600, the journal along with the
  // database.
  ASSERT_TRUE(SQLiteDatabase::open(path("new.sqlite"), SQLiteDatabase::OpenMode::ReadWrite));
  EXPECT_EQ(modeOf(path("new.sqlite")), 0600u);
  EXPECT_EQ(modeOf(path("new.sqlite-journal")), 0600u);
  ::chmod(path("new.sqlite").c_str(), 0644);
  ASSERT_TRUE(SQLiteDatabase::open(path("new.sqlite"), SQLiteDatabase::OpenMode::ReadOnly));
  EXPECT_EQ(modeOf(path("new.sqlite")), 0644u) << "reading changes nothing";
  ::umask(savedMask);
}

TEST(StoreLocation, FollowsTheXdgDataFolder) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  std::string restore = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(platform::ApplicationSupportFolder(), "/x/data/Vardelune");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/h", 1);
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to .local/share under HOME.
  EXPECT_NE(platform::ApplicationSupportFolder().find("/.local/share/Vardelune"), std::string::npos);
  // A variable that was unset before is removed again rather than left behind as an empty one.
  if (saved)
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
