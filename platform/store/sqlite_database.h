#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// Errors of the store carry the SQLite result code (primary code) in this
// domain; code 14 is "unable to open the database file".
inline constexpr const char* kSQLiteErrorDomain = "NSSQLiteErrorDomain";

class SQLiteDatabase;

// One prepared statement. Values only ever reach SQL through bind(): the
// statement text itself is fixed by the caller's code.
class SQLiteStatement {
 public:
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // Binds one value to the 1-based parameter: null, numbers (bools and
  // integers as integers, reals as reals), strings as text, data as blobs,
  // dates as reals (seconds since the reference date). Other kinds are
  // refused (false).
  bool bind(int index, const Value& value);
  // Binds the values to parameters 1…n in order.
  bool bindAll(const std::vector<Value>& values);

  // Runs the statement one step: true while a row is available.
  // done() tells a finished run from an error (error()).
  bool step();
  bool done() const noexcept { return done_; }
  const std::shared_ptr<Error>& error() const noexcept { return error_; }
  // Back to before the first step, bindings kept.
  void reset();

  bool columnIsNull(int column) const;
  int64_t columnInteger(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;
  Data columnBlob(int column) const;
  // The column as a value of its stored kind (null, integer, real, string
  // or data).
  Value columnValue(int column) const;

 private:
  friend class SQLiteDatabase;
  SQLiteStatement(std::shared_ptr<SQLiteDatabase> database, sqlite3_stmt* statement);
  std::shared_ptr<SQLiteDatabase> database_;
  sqlite3_stmt* statement_;
  bool done_ = false;
  std::shared_ptr<Error> error_;
};

// One connection to an SQLite file. A connection is used by one thread at a
// time (the store stack gives each thread its own). Foreign keys are on for
// every connection; waits for another connection's lock are bounded by the
// busy timeout.
class SQLiteDatabase : public std::enable_shared_from_this<SQLiteDatabase> {
 public:
  enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };
  enum class JournalMode { Delete, Truncate, Persist, Memory, WAL, Off };

  // nullptr with the error when the file cannot be opened, or (read-only /
  // read-write) does not exist, or is not a database. The opening reads the
  // schema, waiting up to `busyTimeoutSeconds` (the connection's busy
  // time-out from then on) for a lock another connection holds.
  static std::shared_ptr<SQLiteDatabase> open(const std::string& path, OpenMode mode,
                                              std::shared_ptr<Error>* error = nullptr,
                                              double busyTimeoutSeconds = kDefaultBusyTimeoutSeconds);
  static constexpr double kDefaultBusyTimeoutSeconds = 10;
  ~SQLiteDatabase();
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

  const std::string& path() const noexcept { return path_; }
  bool isReadOnly() const noexcept { return mode_ == OpenMode::ReadOnly; }

  // nullptr with the error when the text does not compile. `sql` holds one
  // statement with "?" parameters.
  std::unique_ptr<SQLiteStatement> prepare(const std::string& sql, std::shared_ptr<Error>* error = nullptr);
  // Prepares, binds and runs one statement to its end (rows are dropped).
  bool execute(const std::string& sql, const std::vector<Value>& values = {}, std::shared_ptr<Error>* error = nullptr);
  // Runs a script of fixed statements without parameters (schema, one
  // statement after the other); stops at the first failure.
  bool executeScript(const std::string& sql, std::shared_ptr<Error>* error = nullptr);
  // The first column of the first row, null when there is no row.
  Value queryValue(const std::string& sql, const std::vector<Value>& values = {},
                   std::shared_ptr<Error>* error = nullptr);

  int64_t lastInsertRowId() const;
  int64_t changes() const;

  // BEGIN IMMEDIATE (takes the write lock at once, so two writers never
  // dead-lock upgrading read locks), COMMIT, ROLLBACK.
  bool beginTransaction(std::shared_ptr<Error>* error = nullptr);
  bool commitTransaction(std::shared_ptr<Error>* error = nullptr);
  bool rollbackTransaction();
  bool inTransaction() const;

  // The model version stored in the file's header; -1 when it can't be read.
  int64_t userVersion();
  bool setUserVersion(int64_t version, std::shared_ptr<Error>* error = nullptr);
  bool setJournalMode(JournalMode mode, std::shared_ptr<Error>* error = nullptr);
  // Lower-case mode name ("delete", "wal", …), "" on error.
  std::string journalMode();
  bool foreignKeysEnabled();
  // Waits up to this long for a lock held by another connection.
  void setBusyTimeout(double seconds);
  // True when the file passes SQLite's quick check.
  bool quickCheck();

  // Copies the whole database at `sourcePath` into a new file at
  // `destinationPath` with SQLite's online backup, without changing the
  // source. A file already at the destination is replaced.
  static bool backupDatabase(const std::string& sourcePath, const std::string& destinationPath,
                             std::shared_ptr<Error>* error = nullptr);
  // True when the file exists and starts with the SQLite header.
  static bool isDatabaseFile(const std::string& path);

  sqlite3* handle() const noexcept { return db_; }
  std::shared_ptr<Error> lastError() const;

 private:
  SQLiteDatabase(sqlite3* db, std::string path, OpenMode mode);
  sqlite3* db_;
  std::string path_;
  OpenMode mode_;
};

// An error of the store's domain for an SQLite result code, with its text.
std::shared_ptr<Error> SQLiteError(int code, const std::string& message, const std::string& path = {});

}  // namespace platform
