/*
 * Wraps SQLite's C interface in connection and statement objects that report failures as Error
 * values. Opening a connection first settles the file's permissions, then opens it and reads the
 * schema. Single statements are then compiled, bound and stepped to a row, to the end or to an
 * error, and most of the settings and transaction calls are built on that path; scripts drive the
 * C interface directly. A statement shares ownership of its connection, so the connection outlives
 * it. Errors go to an optional out pointer, which is written only on failure.
 */
#include "platform/store/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/log.h"

namespace platform {

// The low byte of an extended result code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
// 0xff gives 10, SQLITE_IOERR. The path is added only when there is one.
std::shared_ptr<Error> SQLiteError(int code, const std::string& message, const std::string& path) {
  Dictionary info{{kLocalizedDescriptionKey, Value(message)}};
  if (!path.empty()) info.set(kFilePathErrorKey, Value(path));
  return Error::errorWithDomain(kSQLiteErrorDomain, code & 0xff, std::move(info));
}

namespace {

// Callers may pass no pointer, so failure paths can call this without a test of their own.
void Store(std::shared_ptr<Error>* out, std::shared_ptr<Error> error) {
  if (out) *out = std::move(error);
}

// A database holds what the user has done: its file, and the journal SQLite
// makes beside it with the same permissions, is readable by its owner only.
// A new file is made so; an older file of this user loses the rights of
// others. A link is never followed to change another file.
void KeepDatabaseFilePrivate(const std::string& path, bool create) {
  if (create) {
    // O_EXCL makes this succeed only when the name is new, and the mode applies from the first
    // moment; the umask can only take bits away. SQLite later accepts the empty file as a new
    // database. When the name already exists, the open fails and the loop below handles the older
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
  }
  // The empty suffix stands for the database itself. Companions that do not exist are skipped by
  // the lstat test.
  for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path + companion;
    struct stat info {};
    // lstat describes a link rather than its target, so a link is not a regular file here and is
    // passed over, as is a file owned by another user.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // For 0644, the mask 077 finds 044, and & 0700 leaves 0600. A failure is only logged, and
    // opening goes on.
    if ((info.st_mode & 077) != 0 && ::chmod(file.c_str(), info.st_mode & 0700) != 0)
      Log("The database file %s cannot be made private: %s", file.c_str(), std::strerror(errno));
  }
}

}  // namespace

// ---- statement ----

SQLiteStatement::SQLiteStatement(std::shared_ptr<SQLiteDatabase> database, sqlite3_stmt* statement)
    : database_(std::move(database)), statement_(statement) {}

// The body runs before the members are destroyed, so database_ still keeps the connection open
// while the statement is finalized.
SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(statement_); }

// False leaves the reason in error(). SQLite refuses to bind to a statement that has been stepped
// and not reset, so call reset() before binding again.
bool SQLiteStatement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
    case Value::Kind::Null:
      rc = sqlite3_bind_null(statement_, index);
      break;
    case Value::Kind::Bool:
    case Value::Kind::Integer:
      rc = sqlite3_bind_int64(statement_, index, value.integerValue());
      break;
    case Value::Kind::UnsignedInteger: {
      // Stored as the same 64 bits; sizes above INT64_MAX do not occur.
      rc = sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value.unsignedIntegerValue()));
      break;
    }
    case Value::Kind::Float:
    case Value::Kind::Double:
      rc = sqlite3_bind_double(statement_, index, value.doubleValue());
      break;
    case Value::Kind::Date:
      rc = sqlite3_bind_double(statement_, index, value.dateValue());
      break;
    case Value::Kind::String: {
      const std::string& text = value.stringValue();
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the value may be gone by the time the
      // statement is stepped. Passing the length keeps text after an embedded NUL.
      rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Value::Kind::Data: {
      const Data& bytes = value.dataValue();
      // A zero-length blob, not null: sqlite3_bind_blob64 with a null pointer binds NULL.
      if (bytes.empty()) {
        rc = sqlite3_bind_zeroblob(statement_, index, 0);
      } else {
        rc = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      }
      break;
    }
    default:
      // SQLite was not called for this value, so the error is built here; lastError() would
      // describe some earlier call.
      error_ = SQLiteError(SQLITE_MISMATCH,
                           std::string("value of kind ") + ValueKindName(value.kind()) + " cannot be stored");
      return false;
  }
  if (rc != SQLITE_OK) {
    error_ = database_->lastError();
    return false;
  }
  return true;
}

bool SQLiteStatement::bindAll(const std::vector<Value>& values) {
  // SQLite treats a parameter that was never bound as NULL, so too short a list would store nulls
  // without complaint. The counts must match exactly before anything is bound.
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(statement_)) {
    error_ = SQLiteError(SQLITE_RANGE, "wrong number of values for the statement's parameters");
    return false;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1. The first refused value stops the loop, and bind() has
    // already set the error.
    if (!bind(static_cast<int>(i + 1), values[i])) return false;
  }
  return true;
}

bool SQLiteStatement::step() {
  // Stepping a finished statement again makes SQLite start it over, which would run an INSERT a
  // second time. Only reset() allows another run.
  if (done_) return false;
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    done_ = true;
    error_.reset();
    return false;
  }
  // done_ stays false here, which is how callers tell this false from the one at the end of the
  // rows.
  error_ = SQLiteError(rc, sqlite3_errmsg(database_->handle()), database_->path());
  return false;
}

void SQLiteStatement::reset() {
  // The return value only repeats the error of the last step, so it is not a failure of the reset.
  sqlite3_reset(statement_);
  done_ = false;
  error_.reset();
}

bool SQLiteStatement::columnIsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

int64_t SQLiteStatement::columnInteger(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLiteStatement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

std::string SQLiteStatement::columnText(int column) const {
  // The text must be fetched before its length: the call may convert the value, and the byte count
  // then belongs to the converted form. The length also preserves embedded NULs. A NULL column
  // gives an empty string.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  int length = sqlite3_column_bytes(statement_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

Data SQLiteStatement::columnBlob(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  int length = sqlite3_column_bytes(statement_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty here. columnValue() keeps them apart by looking at the type first.
  if (!bytes || length <= 0) return {};
  const auto* begin = static_cast<const uint8_t*>(bytes);
  return Data(begin, begin + length);
}

Value SQLiteStatement::columnValue(int column) const {
  // The type is read before any column accessor runs, because an accessor may convert the value
  // and the reported type is then undefined.
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return Value(columnInteger(column));
    case SQLITE_FLOAT:
      return Value(columnDouble(column));
    case SQLITE_TEXT:
      return Value(columnText(column));
    case SQLITE_BLOB:
      return Value(columnBlob(column));
    default:
      return Value();
  }
}

// ---- database ----

SQLiteDatabase::SQLiteDatabase(sqlite3* db, std::string path, OpenMode mode)
    : db_(db), path_(std::move(path)), mode_(mode) {}

// sqlite3_close_v2 accepts a null handle, and puts off the actual closing if a statement is still
// unfinalized.
SQLiteDatabase::~SQLiteDatabase() { sqlite3_close_v2(db_); }

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::open(const std::string& path, OpenMode mode,
                                                     std::shared_ptr<Error>* error, double busyTimeoutSeconds) {
  // SQLite takes no lock around this connection's calls, so two threads must not use it at the
  // same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  // Must come before the open, or SQLite would create the file itself with rights wider than the
  // owner's. Read-only opening leaves the permissions alone.
  if (mode != OpenMode::ReadOnly) KeepDatabaseFilePrivate(path, mode == OpenMode::ReadWriteCreate);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it, and then only the code gives a text.
    // Otherwise a failed open still hands back a handle, which must be closed after its message is
    // read.
    Store(error, SQLiteError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), path));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 0);
  // The constructor is private, out of reach of std::make_shared. From here on the shared pointer
  // closes the connection on every return.
  std::shared_ptr<SQLiteDatabase> database(new SQLiteDatabase(db, path, mode));
  // Set before the first read, so that the schema check waits for another connection's lock
  // instead of failing at once.
  database->setBusyTimeout(busyTimeoutSeconds);
  // Opening is lazy: read the schema now so that a file that is not a
  // database fails here rather than at the first query.
  std::shared_ptr<Error> failure;
  // SQLite keeps the foreign key setting per connection, so it is made on each open. An empty
  // database counts 0 entries, which is not null, so a new file passes; null means the query
  // failed.
  if (!database->execute("PRAGMA foreign_keys = ON", {}, &failure) ||
      database->queryValue("SELECT count(*) FROM sqlite_master", {}, &failure).isNull()) {
    Store(error, failure ? failure : SQLiteError(SQLITE_NOTADB, "not a database", path));
    return nullptr;
  }
  return database;
}

// Describes the most recent call on this connection, so take it before making another one.
std::shared_ptr<Error> SQLiteDatabase::lastError() const {
  return SQLiteError(sqlite3_errcode(db_), sqlite3_errmsg(db_), path_);
}

std::unique_ptr<SQLiteStatement> SQLiteDatabase::prepare(const std::string& sql, std::shared_ptr<Error>* error) {
  sqlite3_stmt* statement = nullptr;
  // No tail pointer is passed, so only the first statement in the text is compiled;
  // executeScript() is the call for several.
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK || !statement) {
    // Empty text, or text with only a comment, compiles without an error but yields no statement,
    // so it gets an error of its own.
    Store(error, rc != SQLITE_OK ? lastError() : SQLiteError(SQLITE_MISUSE, "empty statement"));
    sqlite3_finalize(statement);
    return nullptr;
  }
  return std::unique_ptr<SQLiteStatement>(new SQLiteStatement(shared_from_this(), statement));
}

bool SQLiteDatabase::execute(const std::string& sql, const std::vector<Value>& values, std::shared_ptr<Error>* error) {
  auto statement = prepare(sql, error);
  if (!statement) return false;
  if (!statement->bindAll(values)) {
    Store(error, statement->error());
    return false;
  }
  // Rows are stepped over until the end or an error; done() then tells which it was.
  while (statement->step()) {
  }
  if (!statement->done()) {
    Store(error, statement->error());
    return false;
  }
  return true;
}

// Compiles and runs one statement at a time, so a later statement can use a table an earlier one
// created. Statements before a failure keep their effect unless the caller has opened a
// transaction.
bool SQLiteDatabase::executeScript(const std::string& sql, std::shared_ptr<Error>* error) {
  const char* next = sql.c_str();
  while (next && *next) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, next, -1, &raw, &tail) != SQLITE_OK) {
      Store(error, lastError());
      sqlite3_finalize(raw);
      return false;
    }
    // Advance before the skip below, or a trailing comment would be compiled forever. For "CREATE
    // TABLE t (v); -- note", the first round runs the CREATE, the second gets no statement and
    // moves to the end.
    next = tail;
    if (!raw) continue;  // white space or a comment
    // Unbound parameters would run as NULL, so the statement is refused before its first step.
    if (sqlite3_bind_parameter_count(raw) != 0) {
      sqlite3_finalize(raw);
      Store(error, SQLiteError(SQLITE_MISUSE, "a script takes no values"));
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      Store(error, lastError());
      sqlite3_finalize(raw);
      return false;
    }
    sqlite3_finalize(raw);
  }
  return true;
}

// Null can mean no row, a stored NULL or a failure; only the error tells a failure from the rest.
// Later rows are never stepped to.
Value SQLiteDatabase::queryValue(const std::string& sql, const std::vector<Value>& values,
                                 std::shared_ptr<Error>* error) {
  auto statement = prepare(sql, error);
  if (!statement) return Value();
  if (!statement->bindAll(values)) {
    Store(error, statement->error());
    return Value();
  }
  if (statement->step()) return statement->columnValue(0);
  if (!statement->done()) Store(error, statement->error());
  return Value();
}

int64_t SQLiteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int64_t SQLiteDatabase::changes() const { return sqlite3_changes64(db_); }

bool SQLiteDatabase::beginTransaction(std::shared_ptr<Error>* error) { return execute("BEGIN IMMEDIATE", {}, error); }

bool SQLiteDatabase::commitTransaction(std::shared_ptr<Error>* error) { return execute("COMMIT", {}, error); }

bool SQLiteDatabase::rollbackTransaction() {
  // SQLite rolls back by itself after some errors, and a ROLLBACK without an open transaction
  // would then fail.
  if (!inTransaction()) return true;
  return execute("ROLLBACK");
}

// SQLite turns autocommit off at BEGIN and on again when the transaction ends.
bool SQLiteDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t SQLiteDatabase::userVersion() {
  Value version = queryValue("PRAGMA user_version");
  return version.isInteger() ? version.integerValue() : -1;
}

bool SQLiteDatabase::setUserVersion(int64_t version, std::shared_ptr<Error>* error) {
  // PRAGMA takes no parameters. The header field is a signed 32-bit
  // integer and the text is made here from that number alone.
  if (version < INT32_MIN || version > INT32_MAX) {
    // 2^40, for example, is far above 2147483647 and is turned away before any SQL is made.
    Store(error, SQLiteError(SQLITE_RANGE, "model version out of range"));
    return false;
  }
  return execute("PRAGMA user_version = " + std::to_string(version), {}, error);
}

bool SQLiteDatabase::setJournalMode(JournalMode mode, std::shared_ptr<Error>* error) {
  // Both tables are indexed by the enum's value, so their order must follow JournalMode.
  static constexpr const char* kStatements[] = {
      "PRAGMA journal_mode = DELETE", "PRAGMA journal_mode = TRUNCATE", "PRAGMA journal_mode = PERSIST",
      "PRAGMA journal_mode = MEMORY", "PRAGMA journal_mode = WAL",      "PRAGMA journal_mode = OFF",
  };
  static constexpr const char* kNames[] = {"delete", "truncate", "persist", "memory", "wal", "off"};
  auto index = static_cast<size_t>(mode);
  Value answer = queryValue(kStatements[index], {}, error);
  // SQLite answers with the mode now in force and need not report an error when it keeps the old
  // one, so the answer itself is compared.
  if (answer.stringValue() != kNames[index]) {
    // An error already stored by the query is more exact and is kept. The caller's pointer should
    // therefore start out empty.
    if (error && !*error) *error = SQLiteError(SQLITE_ERROR, "journal mode could not be set", path_);
    return false;
  }
  return true;
}

std::string SQLiteDatabase::journalMode() { return queryValue("PRAGMA journal_mode").stringValue(); }

bool SQLiteDatabase::foreignKeysEnabled() { return queryValue("PRAGMA foreign_keys").integerValue() == 1; }

void SQLiteDatabase::setBusyTimeout(double seconds) {
  // SQLite counts in milliseconds: 0.25 seconds becomes 250. Zero switches waiting off.
  sqlite3_busy_timeout(db_, static_cast<int>(std::lround(seconds * 1000)));
}

// A sound file gives the single row "ok"; otherwise the first row describes a problem.
bool SQLiteDatabase::quickCheck() { return queryValue("PRAGMA quick_check").stringValue() == "ok"; }

bool SQLiteDatabase::isDatabaseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  if (!in.read(header, sizeof header)) return false;
  // The 16 bytes are the 15 characters and the literal's closing NUL, which belongs to the header.
  // A file shorter than that, such as a new empty database, has already failed the read.
  return std::memcmp(header, "SQLite format 3", 16) == 0;
}

bool SQLiteDatabase::backupDatabase(const std::string& sourcePath, const std::string& destinationPath,
                                    std::shared_ptr<Error>* error) {
  auto source = open(sourcePath, OpenMode::ReadOnly, error);
  if (!source) return false;
  // A stale copy from an earlier attempt is replaced, never merged into.
  std::error_code ignored;
  std::filesystem::remove(destinationPath, ignored);
  // A leftover journal must go too, as SQLite could take it for an interrupted transaction and
  // play it back into the new file.
  std::filesystem::remove(destinationPath + "-journal", ignored);
  // Going through open() gives the copy the same owner-only permissions as any new database.
  auto destination = open(destinationPath, OpenMode::ReadWriteCreate, error);
  if (!destination) return false;
  sqlite3_backup* backup = sqlite3_backup_init(destination->handle(), "main", source->handle(), "main");
  if (!backup) {
    // SQLite reports a failed start of the backup on the destination connection.
    Store(error, destination->lastError());
    return false;
  }
  // -1 copies all remaining pages in one call, so SQLITE_DONE is the only success; a busy or
  // locked database ends the backup as a failure.
  int rc = sqlite3_backup_step(backup, -1);
  // Finishing comes before the check so that the backup is released on failure as well.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    Store(error, SQLiteError(rc, sqlite3_errstr(rc), destinationPath));
    return false;
  }
  return true;
}

}  // namespace platform
