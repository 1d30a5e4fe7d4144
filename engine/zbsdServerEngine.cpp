/*
 * Keeps per-thread scope state for logins and stored code, and works out from it which rights and
 * which creator apply to a session. The login scopes set a thread-local flag and put the earlier
 * value back when they end. The rights scopes push onto a thread-local stack, which
 * zbSessionRights and zbSessionCreator consult together with the session's security extender.
 * Creators convert to and from a byte form, and zbCreatorRights turns one into rights. Because the
 * state belongs to a thread, a scope has no effect on work handed to another thread.
 */
#include "engine/zbsdServerEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdCodeRights.h"

namespace {

thread_local bool tInternalLoginOpen = false;
thread_local bool tLogonWarned = false;

}  // namespace

TzbInternalLoginScope::TzbInternalLoginScope() noexcept : ilsSaved(tInternalLoginOpen) { tInternalLoginOpen = true; }

// Restoring the saved value instead of writing false keeps nested scopes apart. If an outer scope
// is still unclaimed and an inner one is claimed, the flag goes true, true, false and then back to
// true here, so the outer login can still be claimed.
TzbInternalLoginScope::~TzbInternalLoginScope() { tInternalLoginOpen = ilsSaved; }

// Reads and clears the flag together, so a second session created inside the same scope gets false
// and has to log in normally.
bool TzbInternalLoginScope::Claim() noexcept {
  const bool open = tInternalLoginOpen;
  tInternalLoginOpen = false;
  return open;
}

TzbLogonWarnedScope::TzbLogonWarnedScope() noexcept : lwsSaved(tLogonWarned) { tLogonWarned = true; }

TzbLogonWarnedScope::~TzbLogonWarnedScope() { tLogonWarned = lwsSaved; }

// Only reads the flag, unlike Claim, so asking does not use the scope up.
bool TzbLogonWarnedScope::Held() noexcept { return tLogonWarned; }

TzbIntf<IzbComponentInfo31000> TzbAbstractSecurityMonitor::zbcGetComponentInfo() {
  return TzbIntf<IzbComponentInfo31000>(zbNew<TzbAbstractSecurityMonitorComponentInfo>(this));
}

HRESULT TzbAbstractSecurityMonitorComponentInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbAbstractSecurityMonitorComponentInfo31000>(this, aIID, aObj)) return S_OK;
  return TzbStateComponentInfo::QueryInterface(aIID, aObj);
}

TzbIntf<IzbLoggedInUser31000> TzbAbstractSecurityMonitorComponentInfo::LogIn(const std::string& aUserName,
                                                                             const std::string& aPassword) {
  // A disconnected information object logs nobody in.
  return WithComponent(
      [&](TzbComponent& aComponent) {
        // The downcast holds because zbcGetComponentInfo creates this information object with a
        // security monitor as its component.
        return static_cast<TzbAbstractSecurityMonitor&>(aComponent).LogIn(aUserName, aPassword);
      },
      TzbIntf<IzbLoggedInUser31000>());
}

// ---------------------------------------------------------------------------
// The rights of stored code (engine/zbsdCodeRights.h)

namespace {

// One open scope. Session serves only as a key to compare with and is not dereferenced here; the
// rights and the creator are copies.
struct TCodeRightsScopeEntry {
  const TzbAbstractSession* Session;
  TzbCodeRights Rights;
  TzbCodeCreator Creator;
};

// The scopes this thread holds, innermost last.
thread_local std::vector<TCodeRightsScopeEntry> tCodeRightsScopes;

// aSession's security extender's lookup; nil without one.
TzbIntf<IzbCodeRightsLookup> CodeRightsLookupOf(TzbAbstractSession* aSession) {
  if (!aSession) return {};
  void* raw = nullptr;
  // A refused request and an S_OK without an object both end as nil, so callers have a single case
  // to test.
  if (aSession->CreateInstanceFor("<Extenders>", zbSecurityExtenderClassID, nullptr, IzbCodeRightsLookup::IID,
                                  &raw) != S_OK ||
      !raw)
    return {};
  // The void pointer must be cast to the same interface whose IID was requested above.
  return TzbIntf<IzbCodeRightsLookup>::Attach(static_cast<IzbCodeRightsLookup*>(raw));
}

TzbIntf<IzbLoggedInUser31000> CodeRightsLoginOf(TzbAbstractSession* aSession) {
  if (!aSession) return {};
  void* raw = nullptr;
  if (aSession->CreateInstanceFor("<Extenders>", zbSecurityExtenderClassID, nullptr, IzbSecurityExtender31000::IID,
                                  &raw) != S_OK ||
      !raw)
    return {};
  const auto extender = TzbIntf<IzbSecurityExtender31000>::Attach(static_cast<IzbSecurityExtender31000*>(raw));
  return extender->GetLoggedInUser();
}

}  // namespace

std::vector<uint8_t> TzbCodeCreator::Bytes() const {
  switch (Kind) {
    case ccBefore: return {};
    case ccUnchecked: return std::vector<uint8_t>(16, 0x00);
    case ccEngine: return std::vector<uint8_t>(16, 0xFF);
    case ccUser: {
      std::vector<uint8_t> bytes(16);
      std::memcpy(bytes.data(), &User, 16);
      return bytes;
    }
    case ccDamaged: break;
  }
  // A damaged creator is never written back as anything that has rights.
  return std::vector<uint8_t>(16, 0x00);
}

// Reverses Bytes by length first, then by content: no bytes give the default creator, 16 equal
// bytes of 0x00 or 0xFF give the two markers, and other 16-byte values are a user. A value of 15
// bytes, for example, is ccDamaged.
TzbCodeCreator TzbCodeCreator::FromBytes(const std::vector<uint8_t>& aBytes) noexcept {
  if (aBytes.empty()) return {};
  if (aBytes.size() != 16) return {ccDamaged, {}};
  if (std::all_of(aBytes.begin(), aBytes.end(), [](uint8_t b) { return b == 0x00; })) return {ccUnchecked, {}};
  if (std::all_of(aBytes.begin(), aBytes.end(), [](uint8_t b) { return b == 0xFF; })) return {ccEngine, {}};
  TzbCodeCreator creator{ccUser, {}};
  std::memcpy(&creator.User, aBytes.data(), 16);
  return creator;
}

bool TzbCodeCreator::operator==(const TzbCodeCreator& aOther) const noexcept {
  if (Kind != aOther.Kind) return false;
  // User counts only for ccUser; for the other kinds an equal Kind is enough.
  return Kind != ccUser || std::memcmp(&User, &aOther.User, sizeof User) == 0;
}

TzbCodeRightsScope::TzbCodeRightsScope(const TzbAbstractSession* aSession, const TzbCodeRights& aRights,
                                       const TzbCodeCreator& aCreator) {
  tCodeRightsScopes.push_back({aSession, aRights, aCreator});
}

// Removes the last entry without checking whose it is, so scopes must end on the thread that
// opened them and in reverse order. Local variables give that order.
TzbCodeRightsScope::~TzbCodeRightsScope() { tCodeRightsScopes.pop_back(); }

bool TzbCodeRightsScope::Any() noexcept { return !tCodeRightsScopes.empty(); }

// Narrows aRights by every scope of aSession, outer ones included, so an inner scope cannot win
// back what an outer one withheld. Scopes of other sessions are skipped, and false leaves aRights
// as it was.
bool TzbCodeRightsScope::Limit(const TzbAbstractSession* aSession, TzbCodeRights& aRights) noexcept {
  bool found = false;
  for (const TCodeRightsScopeEntry& entry : tCodeRightsScopes)
    if (entry.Session == aSession) {
      aRights = aRights.And(entry.Rights);
      found = true;
    }
  return found;
}

// Searches from the newest scope back, since the code running now is the innermost. aCreator is
// written only when the answer is true.
bool TzbCodeRightsScope::Innermost(const TzbAbstractSession* aSession, TzbCodeCreator& aCreator) noexcept {
  for (auto it = tCodeRightsScopes.rbegin(); it != tCodeRightsScopes.rend(); ++it)
    if (it->Session == aSession) {
      aCreator = it->Creator;
      return true;
    }
  return false;
}

// Starts from the session's login and then applies the open scopes. Without a login the
// default-constructed rights are the starting point.
TzbCodeRights zbSessionRights(TzbAbstractSession* aSession) {
  TzbCodeRights rights;
  if (const TzbIntf<IzbLoggedInUser31000> login = CodeRightsLoginOf(aSession))
    rights = login->GetIsUser() ? TzbCodeRights::Of(login->GetIsAdmin(), login->GetHasReadAccess(),
                                                    login->GetHasWriteAccess())
                                : TzbCodeRights::Unchecked();
  TzbCodeRightsScope::Limit(aSession, rights);
  return rights;
}

TzbCodeCreator zbSessionCreator(TzbAbstractSession* aSession) {
  TzbCodeCreator creator{TzbCodeCreator::ccUnchecked, {}};
  // Code running in a scope acts for that scope's creator; the login is asked only when this
  // session has no scope open.
  if (TzbCodeRightsScope::Innermost(aSession, creator)) return creator;
  if (const TzbIntf<IzbCodeRightsLookup> lookup = CodeRightsLookupOf(aSession)) return lookup->GetLoginCreator();
  return {TzbCodeCreator::ccUnchecked, {}};
}

// Only ccUser needs the session's extender; the fixed kinds are answered without it.
TzbCodeRights zbCreatorRights(TzbAbstractSession* aSession, const TzbCodeCreator& aCreator) {
  switch (aCreator.Kind) {
    case TzbCodeCreator::ccBefore:
    case TzbCodeCreator::ccEngine: return TzbCodeRights::Of(true, true, true);
    case TzbCodeCreator::ccUnchecked: return TzbCodeRights::Unchecked();
    case TzbCodeCreator::ccDamaged: return TzbCodeRights::None();
    case TzbCodeCreator::ccUser: break;
  }
  const TzbIntf<IzbCodeRightsLookup> lookup = CodeRightsLookupOf(aSession);
  // A server without a security monitor checks nothing.
  if (!lookup) return {};
  return lookup->GetCreatorRights(aCreator);
}
