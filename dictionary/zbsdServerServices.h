#pragma once
// What the dictionary and its record engines use of the server engine: the
// abstract server objects, as far as engines store and pass them on, the
// session lock under which a cursor calls its engines, and the table-name
// checks. The server engine derives its sessions, databases and cursors from
// these classes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/zbllComponent.h"
#include "platform/zbInterface.h"

class TzbAbstractSession;
class TzbBaseTableDescriptor;

// The lock shared by one session and all its objects. A cursor holds it while
// it calls its filter, default-value and validation engines, so those engines
// take no lock of their own.
class IzbSimpleLock : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0F3C52-8E2A-4C47-9D61-0A7E4F1B2C93}"};

  virtual void Lock() = 0;
  // Releases the lock; may replace aResult with the lock's own failure.
  virtual void Unlock(uint32_t& aResult) = 0;
  virtual void Failed(bool aPermanent, bool aWait) = 0;
  virtual void SetFailedCleanupDone() = 0;
  virtual bool IsFailedPermanent() = 0;

 protected:
  ~IzbSimpleLock() = default;
};

// Every object of the server: it reaches its session through asoSession.
class TzbAbstractServerObject : public TzbLifetimeTrackedPersistent {
  ZB_CLASS(TzbAbstractServerObject, TzbLifetimeTrackedPersistent)

 public:
  // Nil for a session itself and for objects outside any session.
  TzbAbstractSession* Session() const noexcept { return asoSession; }

 protected:
  explicit TzbAbstractServerObject(TzbAbstractSession* aSession) noexcept : asoSession(aSession) {}

  TzbAbstractSession* asoSession;  // not owned
};

class TzbAbstractSession : public TzbAbstractServerObject {
  ZB_CLASS(TzbAbstractSession, TzbAbstractServerObject)

 public:
  // The name the session logged in with.
  const std::string& UserName() const noexcept { return asUserName; }

 protected:
  explicit TzbAbstractSession(std::string aUserName)
      : TzbAbstractServerObject(nullptr), asUserName(std::move(aUserName)) {}

  std::string asUserName;
};

class TzbAbstractDatabase : public TzbAbstractServerObject {
  ZB_CLASS(TzbAbstractDatabase, TzbAbstractServerObject)

 protected:
  using TzbAbstractServerObject::TzbAbstractServerObject;
};

class TzbAbstractCursor : public TzbAbstractServerObject {
  ZB_CLASS(TzbAbstractCursor, TzbAbstractServerObject)

 public:
  // The database the cursor was opened in.
  TzbAbstractDatabase* Database() const noexcept { return acDatabase; }
  // The description of the cursor's table, which the field mappers look
  // fields up in by name; nil for a cursor that has none.
  virtual TzbBaseTableDescriptor* TableDescriptor() const { return nullptr; }

 protected:
  // The cursor belongs to its database's session.
  explicit TzbAbstractCursor(TzbAbstractDatabase* aDatabase) noexcept
      : TzbAbstractServerObject(aDatabase ? aDatabase->Session() : nullptr), acDatabase(aDatabase) {}

  TzbAbstractDatabase* acDatabase;  // not owned
};

// Table names. Both return 0 or an error code and raise nothing; a failing
// check leaves its reason with zbSetMessage for that code.

// A root table name (in angle brackets it is checked without them; a leading
// "$" only with aAllowSystem), optionally followed by ":" and a relative
// path. 10039 for an invalid name; an empty name gives 10024 instead when
// aEmptyAsUnknown.
uint32_t zbCheckValidTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem);
// A path of ":"-separated segments, each "." (the table itself), ".." (its
// parent) or an identifier. 10039 when a segment is none of them.
uint32_t zbCheckValidRelativeTableName(std::string_view aTableName);
