/*
 * Keeps two registries that map an engine name to its classes, and supplies the default behaviour
 * that concrete block ciphers inherit. Register files a class under a name and a priority,
 * FindEngineClass picks the one that serves the name, and CreateEngine and the two reserved-space
 * queries go through that lookup before calling the class record. CreateEngine reports an unknown
 * name as a returned code, while the reserved-space queries raise it. The registries are shared
 * process-wide without a lock, so registration must not overlap with lookups. The instance methods
 * are defaults for an engine that has neither cookie nor checksum.
 */
#include "storage/zbsrEncryptionEngineBase.h"

#include <cstdio>
#include <map>

#include "platform/zbStringList.h"

namespace {

constexpr const char* kUnknownEngineMsg = "Unknown encryption engine: \"%s\"";

// Folds a to z onto A to Z and compares other bytes by unsigned value, whatever the locale. "aes"
// and "AES" are thus one key, while non-ASCII letters that differ in case stay two keys.
struct TTextLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int ca = (a[i] >= 'a' && a[i] <= 'z') ? a[i] - 32 : static_cast<unsigned char>(a[i]);
      const int cb = (b[i] >= 'a' && b[i] <= 'z') ? b[i] - 32 : static_cast<unsigned char>(b[i]);
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

// Under each name the classes by priority, written as 8 hexadecimal digits
// so that -1 (FFFFFFFF) sorts after every non-negative priority; the last
// entry serves the name.
using TPriorities = std::map<std::string, TzbEncryptionEngineClass>;
using TRegistry = std::map<std::string, TPriorities, TTextLess>;

// Created on the first registration into it, freed when it becomes empty.
// Plain pointers: constant-initialised, so units that register while the
// process starts or ends never meet them unconstructed or destroyed.
TRegistry* gRegistries[2] = {nullptr, nullptr};

// Eight digits plus the terminator fill the nine bytes. The fixed width makes text order equal
// unsigned order: 9 gives 00000009 and 10 gives 0000000A, which sorts after it.
std::string PriorityKey(int32_t aPriority) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", static_cast<uint32_t>(aPriority));
  return text;
}

// For callers that have no error code to return: a failed lookup becomes an exception, so the
// result is never null.
TzbEncryptionEngineClass MustFind(const std::string& aName, bool aForServer) {
  TzbEncryptionEngineClass cls = TzbBaseEncryptionEngine::FindEngineClass(aName, aForServer);
  if (!cls) throw EzbBaseEncryptionEngineException(zbErr::UnsupportedSubEngine, kUnknownEngineMsg, {aName});
  return cls;
}

}  // namespace

TzbBaseEncryptionEngine::TzbBaseEncryptionEngine(const std::string&, const TzbUnicodeStrings&, PzbByteArray, bool,
                                                 bool) {}

TzbBaseEncryptionEngine::~TzbBaseEncryptionEngine() = default;

void TzbBaseEncryptionEngine::beeAddChecksumForBlock(const void*, uint32_t, uint32_t, std::vector<uint8_t>&) {
  zbAssertionFailure("zbsrEncryptionEngineBase", __LINE__);
}

void TzbBaseEncryptionEngine::beeAddChecksumForCookie(const std::vector<uint8_t>&, uint32_t,
                                                      std::vector<uint8_t>&) {
  zbAssertionFailure("zbsrEncryptionEngineBase", __LINE__);
}

void TzbBaseEncryptionEngine::CodeBlockEx(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen,
                                          uint32_t aRandomizer, std::vector<uint8_t>&, std::vector<uint8_t>&) {
  // The product is the block's byte offset, for example 4096 * 3 = 12288 for block 3. It is formed
  // in 32 bits and wraps there; DecodeBlockEx must form it in the same way or the block will not
  // decipher.
  CodeBlock(aBlockIn, aBlockOut, aBlockLen, aBlockLen * aRandomizer);
}

void TzbBaseEncryptionEngine::DecodeBlockEx(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                                            std::vector<uint8_t>& aCookie) {
  aCookie.clear();
  DecodeBlock(aBlock, aBlockLen, aBlockLen * aRandomizer);
}

// Doing nothing is a valid default, because the file code calls this and VerifyHeaderChecksum on
// block 0 for whichever engine is set.
void TzbBaseEncryptionEngine::UpdateHeaderChecksum(void*, uint32_t) {}

void TzbBaseEncryptionEngine::VerifyHeaderChecksum(void*, uint32_t) {}

uint32_t TzbBaseEncryptionEngine::AuthenticatePassword(const TzbUnicodeStrings&) { return 0; }

std::string TzbBaseEncryptionEngine::ExtractPassword() { return {}; }

void TzbBaseEncryptionEngine::ChangePassword(PzbByteArray, const std::string&) {
  throw EzbBaseEncryptionEngineException(zbErr::NotSupported, "%s not supported by %s",
                                         {"ChangePassword", ClassName()});
}

std::string TzbBaseEncryptionEngine::SavePasswordKey() const { return {}; }

void TzbBaseEncryptionEngine::RestorePasswordKey(const std::string&) {}

void TzbBaseEncryptionEngine::Register(TzbEncryptionEngineClass aClass, const std::string& aName, bool aForServer,
                                       int32_t aPriority) {
  // A reference to the array slot, so that the assignment below creates the registry for later
  // callers too.
  TRegistry*& registry = gRegistries[aForServer ? 1 : 0];
  if (!registry) registry = new TRegistry();
  TPriorities& classes = (*registry)[aName];
  // emplace leaves an existing entry untouched, so a refused duplicate does not replace the class
  // registered first.
  if (!classes.emplace(PriorityKey(aPriority), aClass).second) {
    throw EStringListError("String list does not allow duplicates");
  }
}

// A class may stand under several names or priorities, and all those entries go. A name that keeps
// other classes is then served by the highest priority left.
void TzbBaseEncryptionEngine::Unregister(TzbEncryptionEngineClass aClass) noexcept {
  for (TRegistry*& registry : gRegistries) {
    if (!registry) continue;
    for (auto name = registry->begin(); name != registry->end();) {
      std::erase_if(name->second, [aClass](const auto& aEntry) { return aEntry.second == aClass; });
      // Erasing invalidates the iterator to that name, so the loop goes on from the one erase
      // returns.
      name = name->second.empty() ? registry->erase(name) : std::next(name);
    }
    if (registry->empty()) {
      delete registry;
      // The null pointer tells lookups that there is nothing to search, and lets a later Register
      // start a new registry.
      registry = nullptr;
    }
  }
}

void TzbBaseEncryptionEngine::GetRegisteredEngines(TStringList& aList, bool aForServer) {
  aList.Clear();
  aList.Add("");
  if (const TRegistry* registry = gRegistries[aForServer ? 1 : 0])
    for (const auto& entry : *registry) aList.Add(entry.first);
}

TzbEncryptionEngineClass TzbBaseEncryptionEngine::FindEngineClass(const std::string& aName, bool aForServer) noexcept {
  const TRegistry* registry = gRegistries[aForServer ? 1 : 0];
  if (!registry) return nullptr;
  const auto it = registry->find(aName);
  if (it == registry->end() || it->second.empty()) return nullptr;
  // The last key is the highest priority. With 0, 10 and -1 registered, the keys end in FFFFFFFF
  // and the class registered with -1 is returned.
  return it->second.rbegin()->second;
}

uint32_t TzbBaseEncryptionEngine::CreateEngine(const std::string& aName, const TzbUnicodeStrings& aPasswords,
                                               PzbByteArray aHeader, bool aCreating, bool aForServer,
                                               TzbBaseEncryptionEngine*& aEngine) {
  // Cleared before the lookup, so the caller finds nil in aEngine after an unknown name as well.
  aEngine = nullptr;
  TzbEncryptionEngineClass cls = FindEngineClass(aName, aForServer);
  if (!cls) return EzbBaseException::zbSetMessage(zbErr::UnsupportedSubEngine, kUnknownEngineMsg, {aName});
  return cls->CreateEngine(aName, aPasswords, aHeader, aCreating, aForServer, aEngine);
}

uint32_t TzbBaseEncryptionEngine::ReservedHeaderSpace(const std::string& aEngine, bool aForServer) {
  if (aEngine.empty()) return 0;
  TzbEncryptionEngineClass cls = MustFind(aEngine, aForServer);
  return cls->beeReservedHeaderSpace() + cls->beeChecksumSize();
}

uint32_t TzbBaseEncryptionEngine::ReservedSpacePerBlock(const std::string& aEngine, bool aForServer,
                                                        TzbBlockSize aBlockSize) {
  // An empty name gets no special case here, unlike in ReservedHeaderSpace: it is looked up like
  // any other.
  return MustFind(aEngine, aForServer)->beeReservedSpacePerBlock(aBlockSize);
}
