// Web sessions, the authentication registry with Basic authentication, and
// the MIME table.

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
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
    while (got < sizeof value) {
      const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EOSError("getrandom", static_cast<uint32_t>(errno));
      }
      got += static_cast<size_t>(n);
    }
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
  static TAuthenticationRegistry registry;
  return registry;
}

std::unique_ptr<TzbBaseAuthentication> NewBasic(const std::string& aRealm) {
  return std::make_unique<TzbBasicAuthentication>(aRealm);
}

// Basic registers itself when the program starts.
const bool kBasicRegistered = [] {
  TzbBaseAuthentication::Register("BASIC", &NewBasic);
  return true;
}();

}  // namespace

// --- Authentication ------------------------------------------------------------------------

void TzbBaseAuthentication::Register(const std::string& aName, TzbAuthenticationClass aClass) {
  TAuthenticationRegistry& registry = Authentications();
  std::lock_guard guard(registry.Lock);
  for (const auto& entry : registry.Classes)
    if (zbCompareTextAscii(entry.first, aName) == 0)
      throw EzbWebServerError(Format("The descriptor \"%s\" is already registered", {aName}));
  registry.Classes.emplace_back(aName, aClass);
}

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

std::string TzbBasicAuthentication::DecodeCredentials(const std::string& aText) const {
  return FromAnsi(zbBase64ToStr(ToAnsi(Trim(aText))));
}

// --- Sessions -----------------------------------------------------------------------------

namespace zbws {

struct TzbSessionList {
  std::mutex Lock;
  std::unordered_map<int64_t, std::shared_ptr<TzbBaseSession>> Items;  // guarded by Lock

  static TzbSessionList& Instance() {
    static TzbSessionList list;
    return list;
  }

  static bool Idle(const TzbBaseSession& aSession, uint64_t aNow) {
    const uint64_t last = aSession.fLastUse.load(std::memory_order_acquire);
    const auto limit = static_cast<uint64_t>(std::max(aSession.fWebServer->SessionIdleTimeout(), 0));
    return aNow > last && aNow - last > limit;
  }

  // Drops aServer's idle sessions, then its longest idle ones until one
  // more fits. Lock held.
  void MakeRoom(TzbBaseWebServer* aServer, uint64_t aNow) {
    int64_t count = 0;
    for (auto it = Items.begin(); it != Items.end();) {
      if (it->second->fWebServer != aServer) {
        ++it;
      } else if (Idle(*it->second, aNow)) {
        it = Items.erase(it);
      } else {
        ++count;
        ++it;
      }
    }
    const int64_t limit = std::max(aServer->MaxSessions(), 1);
    while (count >= limit) {
      auto oldest = Items.end();
      for (auto it = Items.begin(); it != Items.end(); ++it)
        if (it->second->fWebServer == aServer &&
            (oldest == Items.end() || it->second->fLastUse.load() < oldest->second->fLastUse.load()))
          oldest = it;
      if (oldest == Items.end()) break;
      Items.erase(oldest);
      --count;
    }
  }
};

TzbBaseSession::TzbBaseSession(TzbBaseWebServer* aWebServer, int64_t aID) : fWebServer(aWebServer), fID(aID) {
  fLastUse.store(aWebServer->Now(), std::memory_order_release);
  fLastTouch = zbNow();
}

std::shared_ptr<TzbBaseSession> TzbBaseSession::Create(TzbBaseWebServer* aWebServer) {
  TzbSessionList& list = TzbSessionList::Instance();
  const uint64_t now = aWebServer->Now();
  std::lock_guard guard(list.Lock);
  list.MakeRoom(aWebServer, now);
  int64_t id = RandomID();
  while (list.Items.count(id)) id = RandomID();
  auto session = std::make_shared<TzbBaseSession>(aWebServer, id);
  list.Items.emplace(id, session);
  return session;
}

std::shared_ptr<TzbBaseSession> TzbBaseSession::Lookup(TzbBaseWebServer* aWebServer, int64_t aID) {
  if (aID <= 0) return nullptr;
  TzbSessionList& list = TzbSessionList::Instance();
  const uint64_t now = aWebServer->Now();
  std::lock_guard guard(list.Lock);
  const auto it = list.Items.find(aID);
  if (it == list.Items.end() || it->second->fWebServer != aWebServer) return nullptr;
  if (TzbSessionList::Idle(*it->second, now)) {
    list.Items.erase(it);
    return nullptr;
  }
  return it->second;
}

void TzbBaseSession::RemoveAll(TzbBaseWebServer* aWebServer) {
  TzbSessionList& list = TzbSessionList::Instance();
  std::vector<std::shared_ptr<TzbBaseSession>> removed;  // freed outside the lock
  std::lock_guard guard(list.Lock);
  for (auto it = list.Items.begin(); it != list.Items.end();) {
    if (it->second->fWebServer == aWebServer) {
      removed.push_back(std::move(it->second));
      it = list.Items.erase(it);
    } else {
      ++it;
    }
  }
}

bool TzbBaseSession::Live() const {
  TzbSessionList& list = TzbSessionList::Instance();
  std::lock_guard guard(list.Lock);
  const auto it = list.Items.find(fID);
  return it != list.Items.end() && it->second.get() == this;
}

TDateTime TzbBaseSession::LastTouch() const {
  std::lock_guard guard(fLock);
  return fLastTouch;
}

void TzbBaseSession::Touch() {
  fLastUse.store(fWebServer->Now(), std::memory_order_release);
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
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> lines;
    TStringList text;
    text.SetText(zbwsMimeTypesText);
    for (int i = 0; i < text.Count(); ++i) {
      const std::string& line = text.Strings(i);
      const size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
  }();
  return table;
}

}  // namespace

std::string zbwsMimeType(std::string_view aExtension) {
  for (const auto& [extension, type] : MimeTable())
    if (zbCompareTextAscii(extension, aExtension) == 0) return type;
  return {};
}
