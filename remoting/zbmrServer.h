#pragma once
// The message relay server: one instance shared by every client while any
// reference to it lives (its class is served by a singleton factory). Each
// registration is in the server's list from its making to its last release.
//
// Delivery takes a snapshot of the receivers (their counted callbacks)
// under the read side of the portal and calls them outside it, so a
// receiver may register, release or send from inside ReceivedMessage, on
// any thread, and a slow receiver holds up no registration. A callback that
// raises is cleared on its registration and never called again; the
// registration stays listed.
//
// Threads: any; the list and its links are guarded by mrsClientsPortal, a
// registration's callback by its own lock.

#include <mutex>

#include "foundation/zbllSyncPortal.h"
#include "remoting/zbmrTypes.h"

inline constexpr TGUID zbMessageRelayServerClassID{"{DA7B0DE5-FB26-4EFE-869D-A84980C976BF}"};
inline constexpr TGUID zbMessageRelayRegisteredClientClassID{"{0561734D-D096-4A95-A6F0-C629F2476F31}"};

class TzbMessageRelayRegisteredClient;

class TzbMessageRelayServer : public TzbClass, public IzbMessageRelayServer {
  ZB_CLASS(TzbMessageRelayServer, TzbClass)

 public:
  using TzbClass::TzbClass;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbClass::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbClass::_AddRef(); }
  int32_t _Release() override { return TzbClass::_Release(); }

  TzbIntf<IzbMessageRelayRegisteredClient> RegisterClient(IzbMessageRelayClient* aClient,
                                                          const std::u16string& aDescription,
                                                          bool aPromiscuous) override;

  // Calls every receiver of the message but aFrom; never reports a failure.
  void DeliverMessage(const TGUID& aFrom, const TGUID& aTo, const TGUID& aMsgID, const std::u16string& aMsg,
                      const std::vector<uint8_t>& aData, IInterface* aIntf);

 private:
  friend class TzbMessageRelayRegisteredClient;
  friend class TzbServerMessageRelayClientList;

  TzbInternalReadWritePortal mrsClientsPortal;
  TzbMessageRelayRegisteredClient* mrsClientsHead = nullptr;  // GUARDED_BY(mrsClientsPortal); not counted
  TzbMessageRelayRegisteredClient* mrsClientsTail = nullptr;  // GUARDED_BY(mrsClientsPortal); not counted
};

class TzbMessageRelayRegisteredClient : public TzbClass, public IzbMessageRelayRegisteredClient {
  ZB_CLASS(TzbMessageRelayRegisteredClient, TzbClass)

 public:
  TzbMessageRelayRegisteredClient(TzbMessageRelayServer* aServer, IzbMessageRelayClient* aClient,
                                  std::u16string aDescription, bool aPromiscuous);
  ~TzbMessageRelayRegisteredClient() override;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbClass::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbClass::_AddRef(); }
  int32_t _Release() override { return TzbClass::_Release(); }

  TGUID OwnID() override { return rmrcID; }
  void SendMessage(const TGUID& aTo, const TGUID& aMsgID, const std::u16string& aMsg,
                   const std::vector<uint8_t>& aData, IInterface* aIntf) override;
  TzbIntf<IzbMessageRelayClientList> GetClientList() override;

 protected:
  // Joins the server's list, at its tail.
  void Initialize() override;

 private:
  friend class TzbMessageRelayServer;
  friend class TzbServerMessageRelayClientList;

  // The callback, nil once a delivery to it failed.
  TzbIntf<IzbMessageRelayClient> Callback();
  // Clears the callback when it still is aFailed.
  void CutOff(IzbMessageRelayClient* aFailed);

  const TGUID rmrcID;
  TzbMessageRelayServer* rmrcServer;                // not counted; nil once unlinked
  TzbIntf<IzbMessageRelayServer> rmrcServerIntf;    // keeps the shared server alive
  TzbMessageRelayRegisteredClient* rmrcServerPrev = nullptr;  // GUARDED_BY(server's portal)
  TzbMessageRelayRegisteredClient* rmrcServerNext = nullptr;  // GUARDED_BY(server's portal)
  std::mutex rmrcClientLock;
  TzbIntf<IzbMessageRelayClient> rmrcClient;        // GUARDED_BY(rmrcClientLock)
  const std::u16string rmrcDescription;
  const bool rmrcPromiscuous;
};

// A snapshot of a server's registrations but one; read back on the other
// side as a plain TzbMessageRelayClientList (same class ID).
class TzbServerMessageRelayClientList : public TzbMessageRelayClientList {
  ZB_CLASS(TzbServerMessageRelayClientList, TzbMessageRelayClientList)

 public:
  TzbServerMessageRelayClientList(TzbMessageRelayServer* aServer, TzbMessageRelayRegisteredClient* aExclude);
};
