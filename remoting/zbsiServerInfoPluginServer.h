#pragma once
// The server side of the server information plugin: it answers from the
// server process. The statistics operations read the components reachable
// from the plugin over component links, in the order the walk lists them;
// each component guards its own statistics.
//
// Threads: any number of requests at once; the server's GUID is written only
// at creation.

#include "remoting/zbsiServerInfoPluginBase.h"

class TzbServerInfoPlugin : public TzbBaseServerInfoPlugin {
  ZB_CLASS(TzbServerInfoPlugin, TzbBaseServerInfoPlugin)

 public:
  explicit TzbServerInfoPlugin(TComponent* aOwner);

  uint32_t GetServerDateTime(TDateTime& aDateTime) override;
  uint32_t GetServerSystemTime(TzbSystemTime& aSystemTime) override;
  // A new version 4 GUID on every call.
  uint32_t GetServerGUID(TGUID& aGUID) override;
  // The same GUID for the life of the plugin.
  uint32_t GetServerID(TGUID& aID) override;
  uint32_t GetServerVersion(int32_t& aVersion) override;
  // "ZorbeDB[ AWE Edition] 4.1201 <build description>".
  uint32_t GetServerVersionString(std::string& aVersionString) override;
  uint32_t GetServerStatsComponents(TStringList& aStatsComponents) override;
  // 8712 when no display name matches (ASCII case ignored); the list is
  // then untouched.
  uint32_t GetServerStatsComponentCaptions(const std::string& aStatsComponent,
                                           TStringList& aStatsComponentCaptions) override;
  uint32_t GetServerStatsComponentValues(const std::string& aStatsComponent,
                                         TStringList& aStatsComponentValues) override;
  // Per component: display name, category, the count of statistics, then
  // caption and value pairs. 8712 at once for a component whose captions
  // and values differ in number (the lines before it stay).
  uint32_t GetServerStatsAll(TStringList& aStats) override;

  const TGUID& ServerUniqueID() const noexcept { return sipServerUniqueID; }

 private:
  uint32_t FindStats(const std::string& aStatsComponent, TStringList& aTarget, bool aCaptions);

  TGUID sipServerUniqueID;
};

// A random (version 4) GUID from the system's random source.
TGUID zbsiNewGuid();
