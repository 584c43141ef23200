// Another program that holds the application database's lock, for the
// store's tests.
//
//   store_lock_holder <database> <seconds>
//
// Opens the SQLite file, takes its exclusive lock (no other connection may
// then read or write it), prints "locked" and gives the lock back after
// <seconds>; prints "failed" when the lock cannot be had.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/store/sqlite_database.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_lock_holder <database> <seconds>\n");
    return 2;
  }
  auto database = platform::SQLiteDatabase::open(argv[1], platform::SQLiteDatabase::OpenMode::ReadWrite);
  if (!database || !database->execute("BEGIN EXCLUSIVE")) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(argv[2], nullptr)));  // what it holds
  database->rollbackTransaction();
  return 0;
}
