#pragma once
// The message relay's remote interfaces and the client list that travels by
// value. Client programs register a callback with the relay server and send
// one another messages addressed by registration IDs; the broadcast address
// reaches every registration but the sender's.
//
// State of a client list (IzbRemoteableClass):
//   identifier "MessageRelayClientList", integer 1 (the version), integer
//   count, list begin, per entry GUID ID, string description, Boolean
//   promiscuous, list end.

#include <cstdint>
#include <string>
#include <vector>

#include "remoting/zbrdClass.h"
#include "remoting/zbrbTypes.h"

inline constexpr TGUID zbMessageRelayBroadcastID{"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"};
inline constexpr TGUID zbMessageRelayClientListClassID{"{5907D7E5-BA1F-47F0-8FC0-B346BEAA8979}"};
// A state of another identifier or version.
inline constexpr HRESULT zbMessageRelayBadState = static_cast<HRESULT>(0x8001000C);

class IzbMessageRelayClient : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{A6CFDD43-B0A6-4786-8CBB-F1D266A3769B}"};
  virtual void ReceivedMessage(const TGUID& aFrom, const TGUID& aTo, const TGUID& aMsgID, const std::u16string& aMsg,
                               const std::vector<uint8_t>& aData, IInterface* aIntf) = 0;

 protected:
  ~IzbMessageRelayClient() = default;
};

class IzbMessageRelayClientList : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{07829803-8743-43B1-9DAA-EFD66EABBCAB}"};
  virtual int32_t GetClientCount() = 0;
  // Outside 0 to count - 1: the null GUID, an empty text, False.
  virtual TGUID GetClientID(int32_t aIndex) = 0;
  virtual std::u16string GetClientDescription(int32_t aIndex) = 0;
  virtual bool GetClientPromiscuous(int32_t aIndex) = 0;

 protected:
  ~IzbMessageRelayClientList() = default;
};

class IzbMessageRelayRegisteredClient : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0D43B801-9630-4FD7-9588-909B39B0CDA8}"};
  virtual TGUID OwnID() = 0;
  virtual void SendMessage(const TGUID& aTo, const TGUID& aMsgID, const std::u16string& aMsg,
                           const std::vector<uint8_t>& aData, IInterface* aIntf) = 0;
  virtual TzbIntf<IzbMessageRelayClientList> GetClientList() = 0;

 protected:
  ~IzbMessageRelayRegisteredClient() = default;
};

class IzbMessageRelayServer : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{F37BD480-3CA1-452C-AF86-96892E0F4CC7}"};
  virtual TzbIntf<IzbMessageRelayRegisteredClient> RegisterClient(IzbMessageRelayClient* aClient,
                                                                  const std::u16string& aDescription,
                                                                  bool aPromiscuous) = 0;

 protected:
  ~IzbMessageRelayServer() = default;
};

struct TzbMessageRelayClientInfo {
  TGUID mrciID{};
  std::u16string mrciDescription;
  bool mrciPromiscuous = false;
  friend bool operator==(const TzbMessageRelayClientInfo&, const TzbMessageRelayClientInfo&) = default;
};
using TzbMessageRelayClientInfos = std::vector<TzbMessageRelayClientInfo>;

// A copy of the registrations at one moment; any thread may read it.
class TzbMessageRelayClientList : public TzbClass, public IzbMessageRelayClientList, public IzbRemoteableClass {
  ZB_CLASS(TzbMessageRelayClientList, TzbClass)

 public:
  using TzbClass::TzbClass;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbClass::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbClass::_AddRef(); }
  int32_t _Release() override { return TzbClass::_Release(); }
  HRESULT GetClassID(TGUID& aClassID) override { return TzbClass::GetClassID(aClassID); }

  int32_t GetClientCount() override { return static_cast<int32_t>(mrclInfos.size()); }
  TGUID GetClientID(int32_t aIndex) override;
  std::u16string GetClientDescription(int32_t aIndex) override;
  bool GetClientPromiscuous(int32_t aIndex) override;

  HRESULT WriteState(IzbWriter* aWriter) override;
  // Empties the list first; a count the body cannot hold is refused with
  // the reader's error before anything is sized.
  HRESULT ReadState(IzbReader* aReader) override;

  const TzbMessageRelayClientInfos& Infos() const noexcept { return mrclInfos; }

 protected:
  TzbMessageRelayClientInfos mrclInfos;  // set before the list is handed out, then constant
};
