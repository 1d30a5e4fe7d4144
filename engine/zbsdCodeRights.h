#pragma once
// The rights of stored code. A stored procedure, function, trigger or view
// (and whatever EXECUTE IMMEDIATE runs inside one) never runs a statement
// its creator could not run, and the caller's own rights still apply. The
// SQL engine records who created each definition beside it
// (TzbCodeCreator), asks the security monitor for that user's present rights
// when it loads the definition (zbCreatorRights), and holds a
// TzbCodeRightsScope while the body runs; the security monitor's extenders
// limit what the session may do by every scope its thread holds for it.
//
// Threads: stored code runs on the thread of the call that reached it, inside
// the session's lock; the scopes are that thread's own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zbInterface.h"

class TzbAbstractSession;

// What a login (or the stored code running for it) may do.
struct TzbCodeRights {
  // False: nothing is checked (no security monitor, or an open server's
  // failed login).
  bool Checked = false;
  bool Admin = true;
  bool Read = true;
  bool Write = true;
  // An alias may be added or moved only to a folder inside the database
  // roots: the rule for a login whose rights are not checked.
  bool RootsOnly = false;

  static TzbCodeRights Unchecked() noexcept { return {false, true, true, true, true}; }
  static TzbCodeRights Of(bool aAdmin, bool aRead, bool aWrite) noexcept { return {true, aAdmin, aRead, aWrite, false}; }
  static TzbCodeRights None() noexcept { return Of(false, false, false); }
  // Both limits at once.
  TzbCodeRights And(const TzbCodeRights& aOther) const noexcept {
    return {Checked || aOther.Checked, Admin && aOther.Admin, Read && aOther.Read, Write && aOther.Write,
            RootsOnly || aOther.RootsOnly};
  }
  bool operator==(const TzbCodeRights&) const = default;
};

// Who created a stored definition, as the routine tables keep it in their
// 16-byte field "Filler": Null for a definition stored before creators were
// recorded (it counts as an administrator's), 16 zero bytes for a login
// whose rights were not checked, 16 bytes 0xFF for the engine's internal
// login, else the user's UserID. Any other content is damaged and counts as
// a creator with no rights.
struct TzbCodeCreator {
  enum TKind : uint8_t { ccBefore, ccUnchecked, ccEngine, ccUser, ccDamaged };
  TKind Kind = ccBefore;
  TGUID User{};

  static TzbCodeCreator OfUser(const TGUID& aUser) noexcept { return {ccUser, aUser}; }
  // Empty for ccBefore.
  std::vector<uint8_t> Bytes() const;
  static TzbCodeCreator FromBytes(const std::vector<uint8_t>& aBytes) noexcept;
  bool operator==(const TzbCodeCreator& aOther) const noexcept;
};

// What the SQL engine asks of a session's security extender (through
// "<Extenders>" and zbSecurityExtenderClassID); the security monitor's
// extender interface answers it. Not remotable.
class IzbCodeRightsLookup : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{8A4F1C62-3B7D-4E95-A0C8-5D2E9B6F7143}"};
  // The creator a definition stored by this login records.
  virtual TzbCodeCreator GetLoginCreator() = 0;
  // The rights of aCreator now: a user that is gone or disabled has none.
  virtual TzbCodeRights GetCreatorRights(const TzbCodeCreator& aCreator) = 0;

 protected:
  ~IzbCodeRightsLookup() = default;
};

// Held while stored code of aSession runs on this thread.
class TzbCodeRightsScope {
 public:
  TzbCodeRightsScope(const TzbAbstractSession* aSession, const TzbCodeRights& aRights,
                     const TzbCodeCreator& aCreator);
  ~TzbCodeRightsScope();
  TzbCodeRightsScope(const TzbCodeRightsScope&) = delete;
  TzbCodeRightsScope& operator=(const TzbCodeRightsScope&) = delete;

  // Whether this thread holds any scope.
  static bool Any() noexcept;
  // aRights limited by every scope this thread holds for aSession; false
  // (aRights as it was) when it holds none.
  static bool Limit(const TzbAbstractSession* aSession, TzbCodeRights& aRights) noexcept;
  // The creator of the innermost scope this thread holds for aSession.
  static bool Innermost(const TzbAbstractSession* aSession, TzbCodeCreator& aCreator) noexcept;
};

// The rights aSession's login has, limited by the stored code running for
// it on this thread. A session without a security extender: unchecked (not
// roots-only), limited likewise.
TzbCodeRights zbSessionRights(TzbAbstractSession* aSession);
// The creator a definition stored now through aSession records: that of the
// innermost stored code running for it, else the login's (ccUnchecked
// without a security extender).
TzbCodeCreator zbSessionCreator(TzbAbstractSession* aSession);
// The rights of aCreator as aSession's security monitor sees them now: all
// of them for ccBefore and ccEngine, unchecked ones for ccUnchecked, none
// for ccDamaged, the user's for ccUser. Without a security extender nothing
// is checked.
TzbCodeRights zbCreatorRights(TzbAbstractSession* aSession, const TzbCodeCreator& aCreator);
