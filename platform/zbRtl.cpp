#include "platform/zbRtl.h"

#include <cerrno>

#include "platform/zbFormat.h"
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <unordered_map>

TObject::~TObject() = default;

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  // Demangling costs more than the rest of a dictionary's stream writing,
  // which names every descriptor's class: each thread keeps the names it
  // made, one per class.
  thread_local std::unordered_map<const char*, std::string> sNames;
  if (auto known = sNames.find(mangled); known != sNames.end()) return known->second;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Drop namespaces and template arguments: logs want the plain class name.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  if (auto sep = name.rfind("::"); sep != std::string::npos) name.erase(0, sep + 2);
  sNames.emplace(mangled, name);
  return name;
}

Exception::~Exception() = default;

void zbRaiseOutOfMemory() { throw EOutOfMemory(); }
void zbRaiseInvalidPointer() { throw EInvalidPointer(); }
void zbRaiseAbort() { throw EAbort(); }

uint32_t zbGetLastOSError() noexcept { return static_cast<uint32_t>(errno); }
void zbSetLastOSError(uint32_t aError) noexcept { errno = static_cast<int>(aError); }

std::string zbSysErrorMessage(uint32_t aError) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(static_cast<int>(aError), buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

void zbAssertionFailure(const char* aUnit, int aLine) {
  throw EAssertionFailed(Format("Assertion failure (%s, line %d)", {aUnit, aLine}));
}
