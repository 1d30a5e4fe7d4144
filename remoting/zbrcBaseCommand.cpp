#include "remoting/zbrcBaseCommand.h"

#include <algorithm>
#include <map>

#include "foundation/zbllException.h"
#include "foundation/zbllOutputCache.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"

namespace {

// Keys in ASCII upper case: lookups ignore letter case.
using TRegistry = std::map<std::string, TzbrcBaseCommandClass>;

// Made by the first registration, freed when this unit ends.
std::unique_ptr<TRegistry>& Registry() {
  static std::unique_ptr<TRegistry> registry;
  return registry;
}

std::string KeyOf(const std::string& aDescriptor) {
  std::string key = aDescriptor;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return key;
}

struct TBaseCommandUnit {
  TBaseCommandUnit() { TzbrcBaseCommand::Register<TzbrcEchoCommand>("cmdEcho"); }
  ~TBaseCommandUnit() { Registry().reset(); }
} gBaseCommandUnit;

}  // namespace

TzbrcBaseCommand::TzbrcBaseCommand()
    : bcOutput(std::make_unique<TzbSimpleOutputCache>(nullptr)), bcOptions(std::make_unique<TStringList>()) {}

TzbrcBaseCommand::~TzbrcBaseCommand() = default;

void TzbrcBaseCommand::RegisterClass(const TzbrcBaseCommandClass& aClass) {
  std::unique_ptr<TRegistry>& registry = Registry();
  if (!registry) registry = std::make_unique<TRegistry>();
  if (!registry->emplace(KeyOf(aClass.Descriptor), aClass).second)
    throw Exception("The descriptor \"" + aClass.Descriptor + "\" is already registered");
}

void TzbrcBaseCommand::Unregister(const std::string& aDescriptor) noexcept {
  if (std::unique_ptr<TRegistry>& registry = Registry()) registry->erase(KeyOf(aDescriptor));
}

const TzbrcBaseCommandClass* TzbrcBaseCommand::FindCommand(const std::string& aDescriptor) {
  const std::unique_ptr<TRegistry>& registry = Registry();
  if (!registry) return nullptr;
  const auto found = registry->find(KeyOf(aDescriptor));
  return found == registry->end() ? nullptr : &found->second;
}

void TzbrcEchoCommand::Execute(const std::string& aCommand, const std::string& aParams, int32_t& aErrorCode,
                               std::string& aErrorMessage) {
  aErrorCode = 0;
  aErrorMessage = aCommand + ", " + aParams;
}

std::string zbrcScriptName(const std::string& aCommand, const std::string& aParams) {
  if (!aCommand.empty()) return aCommand;
  TStringList params;
  params.SetText(aParams);
  return params.Values("/Script");
}

bool zbrcIsPlainScriptName(const std::string& aName) noexcept {
  if (aName.empty()) return false;
  if (aName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  return aName.find("..") == std::string::npos;
}
