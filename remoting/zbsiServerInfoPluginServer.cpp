#include "remoting/zbsiServerInfoPluginServer.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbStringList.h"

namespace {

struct TServerInfoPluginServerUnit {
  TServerInfoPluginServerUnit() { TzbRegisterableComponent::zbcRegister<TzbServerInfoPlugin>(); }
  ~TServerInfoPluginServerUnit() { TzbRegisterableComponent::zbcUnregister<TzbServerInfoPlugin>(); }
} gServerInfoPluginServerUnit;

// A target list filled inside BeginUpdate/EndUpdate.
struct TUpdate {
  TStringList& List;
  explicit TUpdate(TStringList& aList) : List(aList) { List.BeginUpdate(); }
  ~TUpdate() { List.EndUpdate(); }
};

}  // namespace

TGUID zbsiNewGuid() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EzbBaseException::CreateOSError<EzbBaseException>(zbErr::UnknownOSError, "zbsiNewGuid/getrandom/1");
    }
    got += static_cast<size_t>(n);
  }
  // The text form's order: the version in the top nibble of D3, the
  // RFC 4122 variant in the top bits of D4[0].
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.D3 = static_cast<uint16_t>(0x4000 | (bytes[6] & 0x0F) << 8 | bytes[7]);
  std::memcpy(guid.D4, bytes + 8, 8);
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
  return guid;
}

TzbServerInfoPlugin::TzbServerInfoPlugin(TComponent* aOwner)
    : TzbBaseServerInfoPlugin(aOwner), sipServerUniqueID(zbsiNewGuid()) {}

uint32_t TzbServerInfoPlugin::GetServerDateTime(TDateTime& aDateTime) {
  aDateTime = zbNow();
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerSystemTime(TzbSystemTime& aSystemTime) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  aSystemTime.wYear = static_cast<uint16_t>(utc.tm_year + 1900);
  aSystemTime.wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
  aSystemTime.wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
  aSystemTime.wDay = static_cast<uint16_t>(utc.tm_mday);
  aSystemTime.wHour = static_cast<uint16_t>(utc.tm_hour);
  aSystemTime.wMinute = static_cast<uint16_t>(utc.tm_min);
  aSystemTime.wSecond = static_cast<uint16_t>(utc.tm_sec);
  aSystemTime.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerGUID(TGUID& aGUID) {
  aGUID = zbsiNewGuid();
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerID(TGUID& aID) {
  aID = sipServerUniqueID;
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerVersion(int32_t& aVersion) {
  aVersion = zbVersionNumber;
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerVersionString(std::string& aVersionString) {
  std::string text = "ZorbeDB";
  if (zbMemoryManagerUsesAWE()) text += " AWE Edition";
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, "%0.4f", (zbVersionNumber % 10000) / 10000.0);
  text += " " + std::to_string(zbVersionNumber / 10000) + "." + std::string(fraction + 2) + " " +
          zbBuildDescription();
  aVersionString = text;
  return 0;
}

uint32_t TzbServerInfoPlugin::GetServerStatsComponents(TStringList& aStatsComponents) {
  std::unique_ptr<TzbIterationList> components = IterateDependents();
  TUpdate update(aStatsComponents);
  for (int32_t i = 0; i < components->Count(); ++i) aStatsComponents.Add(components->Items(i)->DisplayName());
  return 0;
}

uint32_t TzbServerInfoPlugin::FindStats(const std::string& aStatsComponent, TStringList& aTarget, bool aCaptions) {
  std::unique_ptr<TzbIterationList> components = IterateDependents();
  for (int32_t i = 0; i < components->Count(); ++i) {
    TzbComponent* component = components->Items(i);
    if (!zbSameTextAscii(component->DisplayName(), aStatsComponent)) continue;
    TUpdate update(aTarget);
    if (aCaptions)
      component->GetStatsCaptions(aTarget);
    else
      component->GetStatsValues(aTarget);
    return 0;
  }
  return zbErr::ObjectNotFound;
}

uint32_t TzbServerInfoPlugin::GetServerStatsComponentCaptions(const std::string& aStatsComponent,
                                                              TStringList& aStatsComponentCaptions) {
  return FindStats(aStatsComponent, aStatsComponentCaptions, true);
}

uint32_t TzbServerInfoPlugin::GetServerStatsComponentValues(const std::string& aStatsComponent,
                                                            TStringList& aStatsComponentValues) {
  return FindStats(aStatsComponent, aStatsComponentValues, false);
}

uint32_t TzbServerInfoPlugin::GetServerStatsAll(TStringList& aStats) {
  std::unique_ptr<TzbIterationList> components = IterateDependents();
  TUpdate update(aStats);
  for (int32_t i = 0; i < components->Count(); ++i) {
    TzbComponent* component = components->Items(i);
    aStats.Add(component->DisplayName());
    aStats.Add(component->DisplayCategory());
    TStringList captions;
    TStringList values;
    component->GetStatsCaptions(captions);
    component->GetStatsValues(values);
    if (captions.Count() != values.Count()) return zbErr::ObjectNotFound;
    aStats.Add(std::to_string(captions.Count()));
    for (int j = 0; j < captions.Count(); ++j) {
      aStats.Add(captions.Strings(j));
      aStats.Add(values.Strings(j));
    }
  }
  return 0;
}
