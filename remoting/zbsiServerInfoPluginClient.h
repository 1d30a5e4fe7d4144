#pragma once
// The client side of the server information plugin: each operation asks
// the server through the Session's IzbSessionRequests, with the plugin's
// Timeout, and returns the server's or the request path's code (11278
// without a Session). The out values keep their empty presets (zero time
// and GUID, empty text, cleared list) unless the code is 0; a successful
// fixed reply of the wrong length raises EAssertionFailed.
//
// Threads: the Session's, one call at a time.

#include "remoting/zbsiServerInfoPluginBase.h"

class TzbRemoteServerInfoPlugin : public TzbBaseServerInfoPlugin {
  ZB_CLASS(TzbRemoteServerInfoPlugin, TzbBaseServerInfoPlugin)

 public:
  using TzbBaseServerInfoPlugin::TzbBaseServerInfoPlugin;

  bool bpeIsClientPlugin() override { return true; }

  uint32_t GetServerDateTime(TDateTime& aDateTime) override;
  uint32_t GetServerSystemTime(TzbSystemTime& aSystemTime) override;
  uint32_t GetServerGUID(TGUID& aGUID) override;
  uint32_t GetServerID(TGUID& aID) override;
  uint32_t GetServerVersion(int32_t& aVersion) override;
  uint32_t GetServerVersionString(std::string& aVersionString) override;
  uint32_t GetServerStatsComponents(TStringList& aStatsComponents) override;
  uint32_t GetServerStatsComponentCaptions(const std::string& aStatsComponent,
                                           TStringList& aStatsComponentCaptions) override;
  uint32_t GetServerStatsComponentValues(const std::string& aStatsComponent,
                                         TStringList& aStatsComponentValues) override;
  uint32_t GetServerStatsAll(TStringList& aStats) override;

 private:
  // Sends an empty request and copies a reply of exactly aSize bytes into
  // aOut when the code is 0.
  uint32_t RequestFixed(TzbMsgID aMsgID, void* aOut, size_t aSize);
  // Appends the list reply to aList (cleared first) when the code is 0.
  uint32_t RequestList(TzbMsgID aMsgID, const std::string* aName, TStringList& aList);
};
