// Web sessions, the authentication registry with Basic authentication, and
// the MIME table.

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <unordered_map>
#include <vector>

#include "foundation/zbllBase64.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "web/zbwsBaseWebServer.h"
#include "web/zbwsBaseWebServerInternal.h"

extern const char zbwsMimeTypesText[];

using namespace zbwsDetail;

namespace {

// A random positive 63-bit number.
int64_t RandomID() {
  for (;;) {
    uint64_t value = 0;
    size_t got = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(&value);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already held.
    while (got < sizeof value) {
      const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EOSError("getrandom", static_cast<uint32_t>(errno));
      }
      got += static_cast<size_t>(n);
    }
    // Clears the sign bit: 0x8000000000000005 becomes 5. A result of 0 is drawn again, because
    // Lookup takes numbers from 1 up only.
    const auto id = static_cast<int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
    if (id > 0) return id;
  }
}

struct TAuthenticationRegistry {
  std::mutex Lock;
  TStringList Names;  // sorted, without regard to case; the class in Classes
  std::vector<std::pair<std::string, TzbAuthenticationClass>> Classes;
};

TAuthenticationRegistry& Authentications() {
  // Made on first use, so registration during static initialisation works whatever the order in
  // which source files are initialised.
  static TAuthenticationRegistry registry;
  return registry;
}

std::unique_ptr<TzbBaseAuthentication> NewBasic(const std::string& aRealm) {
  return std::make_unique<TzbBasicAuthentication>(aRealm);
}

// Basic registers itself when the program starts.
const bool kBasicRegistered = [] {
  // The constant exists to run this call; its value carries no information.
  TzbBaseAuthentication::Register("BASIC", &NewBasic);
  return true;
}();

}  // namespace

// --- Authentication ------------------------------------------------------------------------

void TzbBaseAuthentication::Register(const std::string& aName, TzbAuthenticationClass aClass) {
  TAuthenticationRegistry& registry = Authentications();
  // Held over both the search and the insertion, so two threads cannot register the same name.
  // Names differing only in case count as the same.
  std::lock_guard guard(registry.Lock);
  for (const auto& entry : registry.Classes)
    if (zbCompareTextAscii(entry.first, aName) == 0)
      throw EzbWebServerError(Format("The descriptor \"%s\" is already registered", {aName}));
  registry.Classes.emplace_back(aName, aClass);
}

// Returns null for a name that is not registered, which SetAuthenticationMethod relies on to
// reject it.
TzbAuthenticationClass TzbBaseAuthentication::FindAuthentication(const std::string& aName) {
  TAuthenticationRegistry& registry = Authentications();
  std::lock_guard guard(registry.Lock);
  for (const auto& entry : registry.Classes)
    if (zbCompareTextAscii(entry.first, aName) == 0) return entry.second;
  return nullptr;
}

std::string TzbBasicAuthentication::Challenge() const {
  return "WWW-Authenticate: Basic realm=\"" + Realm() + "\"";
}

// Decodes the Base64 text to bytes and converts those from the ANSI code page: "YTpi" gives "a:b".
// Splitting at the colon is left to the caller.
std::string TzbBasicAuthentication::DecodeCredentials(const std::string& aText) const {
  return FromAnsi(zbBase64ToStr(ToAnsi(Trim(aText))));
}

// --- Sessions -----------------------------------------------------------------------------

namespace zbws {

// The live sessions by number, and each server's sessions from the least
// to the most recently used, so that making room takes them from the front.
struct TzbSessionList {
  std::mutex Lock;
  // Owns the sessions; ByUse holds plain pointers to them. Remove takes a session out of both, so
  // no pointer outlives its entry.
  std::unordered_map<int64_t, std::shared_ptr<TzbBaseSession>> Items;               // guarded by Lock
  std::unordered_map<const TzbBaseWebServer*, std::list<TzbBaseSession*>> ByUse;  // guarded by Lock

  static TzbSessionList& Instance() {
    static TzbSessionList list;
    return list;
  }

  // With a timeout of 30 and a last use at 100, the session is alive at 130 and idle at 131. A
  // negative timeout counts as 0. Callers read the clock before taking the lock, so a Touch can be
  // later than aNow; the first test keeps the unsigned difference from wrapping to a huge value.
  static bool Idle(const TzbBaseSession& aSession, uint64_t aNow) {
    const uint64_t last = aSession.fLastUse.load(std::memory_order_acquire);
    const auto limit = static_cast<uint64_t>(std::max(aSession.fWebServer->SessionIdleTimeout(), 0));
    return aNow > last && aNow - last > limit;
  }

  // Lock held; the session is freed outside it, by the caller's holder.
  std::shared_ptr<TzbBaseSession> Remove(TzbBaseSession* aSession) {
    // The session must still be in the list: the result of find is used without a test.
    auto found = Items.find(aSession->fID);
    std::shared_ptr<TzbBaseSession> held = std::move(found->second);
    Items.erase(found);
    auto uses = ByUse.find(aSession->fWebServer);
    // Runs after the erase from Items; held is what keeps aSession alive for this read.
    uses->second.erase(aSession->fUsePosition);
    // An empty list is never kept, so MakeRoom and RemoveAll may call front() on any list they
    // find.
    if (uses->second.empty()) ByUse.erase(uses);
    return held;
  }

  // Drops aServer's idle sessions, then its longest idle ones until one
  // more fits. Lock held.
  void MakeRoom(TzbBaseWebServer* aServer, uint64_t aNow, std::vector<std::shared_ptr<TzbBaseSession>>& aRemoved) {
    // At least one session is allowed, even if the setting is 0 or negative.
    const size_t limit = static_cast<size_t>(std::max(aServer->MaxSessions(), 1));
    for (;;) {
      // Looked up anew each round, since Remove may have erased the server's list.
      auto uses = ByUse.find(aServer);
      if (uses == ByUse.end()) return;
      TzbBaseSession* oldest = uses->second.front();
      // The front is the longest unused, so if it is not idle, none behind it is. With a limit of
      // 3 and three live sessions the front one goes, and the new session makes three again.
      if (!Idle(*oldest, aNow) && uses->second.size() < limit) return;
      aRemoved.push_back(Remove(oldest));
    }
  }
};

// Does not enter the session into the list; Create does that. The server's clock serves the idle
// test, zbNow the time that LastTouch reports.
TzbBaseSession::TzbBaseSession(TzbBaseWebServer* aWebServer, int64_t aID) : fWebServer(aWebServer), fID(aID) {
  fLastUse.store(aWebServer->Now(), std::memory_order_release);
  fLastTouch = zbNow();
}

std::shared_ptr<TzbBaseSession> TzbBaseSession::Create(TzbBaseWebServer* aWebServer) {
  TzbSessionList& list = TzbSessionList::Instance();
  const uint64_t now = aWebServer->Now();
  // Declared before the guard and so destroyed after it: session destructors run without the
  // list's lock.
  std::vector<std::shared_ptr<TzbBaseSession>> removed;  // freed after the lock
  std::lock_guard guard(list.Lock);
  list.MakeRoom(aWebServer, now, removed);
  int64_t id = RandomID();
  while (list.Items.count(id)) id = RandomID();
  auto session = std::make_shared<TzbBaseSession>(aWebServer, id);
  std::list<TzbBaseSession*>& uses = list.ByUse[aWebServer];
  // The newest goes to the back. The position is kept so that Touch and Remove need not search the
  // list.
  session->fUsePosition = uses.insert(uses.end(), session.get());
  list.Items.emplace(id, session);
  return session;
}

// Finding a session does not count as using it, so the sweeps in FormToken and KeptLogin do not
// prolong any session.
std::shared_ptr<TzbBaseSession> TzbBaseSession::Lookup(TzbBaseWebServer* aWebServer, int64_t aID) {
  if (aID <= 0) return nullptr;
  TzbSessionList& list = TzbSessionList::Instance();
  const uint64_t now = aWebServer->Now();
  std::shared_ptr<TzbBaseSession> removed;  // freed after the lock
  std::lock_guard guard(list.Lock);
  const auto it = list.Items.find(aID);
  // A number that belongs to another web server is treated as unknown.
  if (it == list.Items.end() || it->second->fWebServer != aWebServer) return nullptr;
  if (TzbSessionList::Idle(*it->second, now)) {
    removed = list.Remove(it->second.get());
    return nullptr;
  }
  return it->second;
}

void TzbBaseSession::RemoveAll(TzbBaseWebServer* aWebServer) {
  TzbSessionList& list = TzbSessionList::Instance();
  std::vector<std::shared_ptr<TzbBaseSession>> removed;  // freed after the lock
  std::lock_guard guard(list.Lock);
  auto uses = list.ByUse.find(aWebServer);
  while (uses != list.ByUse.end()) {
    removed.push_back(list.Remove(uses->second.front()));
    // Remove erases the list with its last session, and this search then ends the loop.
    uses = list.ByUse.find(aWebServer);
  }
}

bool TzbBaseSession::Live() const {
  TzbSessionList& list = TzbSessionList::Instance();
  std::lock_guard guard(list.Lock);
  const auto it = list.Items.find(fID);
  // Compares the object as well as the number, because a caller can still hold a session that the
  // list has dropped.
  return it != list.Items.end() && it->second.get() == this;
}

TDateTime TzbBaseSession::LastTouch() const {
  std::lock_guard guard(fLock);
  return fLastTouch;
}

void TzbBaseSession::Touch() {
  {
    TzbSessionList& list = TzbSessionList::Instance();
    std::lock_guard guard(list.Lock);
    // The use order and the last use change together, so that the front of
    // the order is always the longest idle.
    fLastUse.store(fWebServer->Now(), std::memory_order_release);
    const auto it = list.Items.find(fID);
    // A request may still hold a session already removed. Its fUsePosition is then no longer valid
    // and must not be used.
    if (it != list.Items.end() && it->second.get() == this) {
      std::list<TzbBaseSession*>& uses = list.ByUse[fWebServer];
      // splice moves the node without copying it, so fUsePosition stays valid.
      uses.splice(uses.end(), uses, fUsePosition);
    }
  }
  // Taken only after the list's lock is released, so the two locks are not held together here.
  std::lock_guard guard(fLock);
  fLastTouch = zbNow();
}

std::string TzbBaseSession::GetVar(const std::string& aName) const {
  std::lock_guard guard(fLock);
  return fSessionVarList.Values(aName);
}

void TzbBaseSession::SetVar(const std::string& aName, const std::string& aValue) {
  std::lock_guard guard(fLock);
  fSessionVarList.SetValue(aName, aValue);
}

}  // namespace zbws

// --- MIME table -----------------------------------------------------------------------------

namespace {

// extension=type lines in the data file's order; "#" lines are comments.
const std::vector<std::pair<std::string, std::string>>& MimeTable() {
  // Parsed once, at the first call, and never changed afterwards, so readers need no lock.
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> lines;
    TStringList text;
    text.SetText(zbwsMimeTypesText);
    for (int i = 0; i < text.Count(); ++i) {
      const std::string& line = text.Strings(i);
      const size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      // Splits at the first "=" only: "x=a=b" gives "x" and "a=b".
      lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
  }();
  return table;
}

}  // namespace

// Searches in table order without regard to case, so the first of several equal extensions wins.
// An unknown extension gives an empty text.
std::string zbwsMimeType(std::string_view aExtension) {
  for (const auto& [extension, type] : MimeTable())
    if (zbCompareTextAscii(extension, aExtension) == 0) return type;
  return {};
}
