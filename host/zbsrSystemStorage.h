#pragma once
// The server's private system database: a folder of ordinary table files
// (users, component settings, ...) served by a second, private server engine
// that no transport reaches. Each user of the storage opens its own
// TzbSystemDatabase (its own session and database on the shared engine) and
// frees it when done.
//
// The folder holds wrapped keys and password settings: it is kept 0700 and
// its files 0600. While the private engine lives, the process holds an
// exclusive lock file in the folder, so a second server process on the same
// folder fails at Open with the "already active" text.

#include <memory>
#include <string>

#include "engine/zbsdCursorWrapper.h"

class TzbAbstractDatabase;
class TzbAbstractSession;
class TzbDataDictionary;

// The name of the lock file in the system folder.
inline constexpr const char* zbSystemLockFileName = "zbsystem.lock";

// The text of a system folder that another process already serves.
extern const char* const zbSystemFolderInUseText;

// Stores the folder and returns true while no private engine exists;
// afterwards changes nothing and returns false. Called at start-up, before
// any system database is opened.
bool zbSetSystemDatabaseFolder(const std::string& aFolder);
// The folder as set (empty until set).
std::string zbSystemDatabaseFolder();

class TzbSystemDatabase;

// A new, opened system database in aDatabase; false and nil when no folder
// is set. The first call creates the private engine. Raises "Could not
// create system database folder: <folder>" and the "already active" text;
// when Open raises, aDatabase already holds the object and frees it.
bool zbOpenSystemDatabase(std::unique_ptr<TzbSystemDatabase>& aDatabase);

// The end of the storage at program end: closes the engine's inactive
// tables and folders, frees the engine (which drops the lock file) and
// clears the folder. Every system database must be freed before. Tests use
// it to start over with another folder.
void zbCloseSystemStorage();

// A database through which server parts keep their own tables. Does not own
// the database.
class TzbDatabaseWrapper : public TObject {
  ZB_CLASS(TzbDatabaseWrapper, TObject)

 public:
  explicit TzbDatabaseWrapper(TzbAbstractDatabase* aDatabase) noexcept : sdDatabase(aDatabase) {}
  ~TzbDatabaseWrapper() override = default;
  TzbDatabaseWrapper(const TzbDatabaseWrapper&) = delete;
  TzbDatabaseWrapper& operator=(const TzbDatabaseWrapper&) = delete;

  TzbAbstractDatabase* Database() const noexcept { return sdDatabase; }

  // Makes the database usable; nothing in the base.
  virtual void Open() {}
  // Builds the table from aDict when it is missing (persistent, no password)
  // and returns true; false when it existed (left unchanged). A failed build
  // raises EzbBaseDictionaryException with its code.
  bool EnsureTable(const std::string& aTableName, TzbDataDictionary& aDict);
  bool TableExists(const std::string& aTableName);
  // A new wrapper that owns a read-write shared cursor on the table,
  // positioned on the first record. A failed open raises
  // EzbBaseDictionaryException with its code.
  virtual TzbIntf<TzbsdCursorWrapper> GetTable(const std::string& aTableName);

 protected:
  // Called after EnsureTable built a table; nothing in the base.
  virtual void sdTableBuilt() {}

  TzbAbstractDatabase* sdDatabase;
};

// One session and one database on the system folder, over the private
// engine. Used by one thread at a time; closes both when freed.
class TzbSystemDatabase : public TzbDatabaseWrapper {
  ZB_CLASS(TzbSystemDatabase, TzbDatabaseWrapper)

 public:
  // A folder not beginning with "/" lies below the program's folder. The
  // folder is created (0700) with its missing parents; a failure here is
  // left to Open.
  explicit TzbSystemDatabase(const std::string& aPath);
  ~TzbSystemDatabase() override;

  const std::string& Path() const noexcept { return sdPath; }
  TzbAbstractSession* Session() const noexcept { return sdSession; }

  // Opens the session and the database, unless open. A database that
  // cannot be opened raises the "already active" text.
  void Open() override;
  // Closes the database, then the session.
  void Close();

 protected:
  void sdTableBuilt() override;

 private:
  std::string sdPath;
  TzbAbstractSession* sdSession = nullptr;
};
