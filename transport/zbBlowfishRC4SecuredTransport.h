#pragma once
// The secured transport's packet form: a plain header (IV, check value),
// then the tunnel message enciphered with the engine cipher TzbBlowFishRC4.
// All integers little-endian:
//
//   offset size field                 enciphered
//    0      8  IV (two 32-bit halves)   no   fresh per packet
//    8      8  check value              no   the cipher's Final over 16..end
//   16      4  message id               yes  the tunnel's own message id
//   20      4  error code / time-out    yes  replies: the error; else the
//                                            sender's time-out (not read)
//   24      4  data length n            yes  signed
//   28      n  data                     yes
//   28+n    4  text length c            yes  replies with error texts only:
//   32+n   2c  error text, UTF-16       yes  (c 0 when there is none)
//   ...   0-7  padding to a multiple of 8
//
// A packet travels as the whole body of a carrier message with id 0xFFFF
// (request and its reply) or 0xFFFE (post). A receiver uses a packet only
// when its length is at least 28 and a multiple of 8, the check value
// matches, 0 <= n <= length - 28 and, where a text is read, c >= 0 and
// 28 + n + 4 + 2c <= length; any other is dropped (a reply gets 11276).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllCipher.h"
#include "foundation/zbllSync.h"
#include "transport/zbBaseSecuredTransport.h"

inline constexpr uint32_t zbSecuredPacketHeader = 28;
inline constexpr uint32_t zbSecuredPacketMinimum = 32;

// What a packet carries.
struct TzbSecuredPacket {
  TzbMsgID MsgID = 0;
  uint32_t Code = 0;             // error code of a reply, time-out otherwise
  const uint8_t* Data = nullptr;  // within the packet; nil when n is 0
  int32_t DataLen = 0;
  bool HasText = false;  // a text count was read
  std::u16string Text;
};

// The packet's length for n data bytes, with or without a text of aTextLen
// UTF-16 units.
uint64_t zbSecuredPacketLength(uint64_t aDataLen, bool aWithText, uint64_t aTextLen) noexcept;
// A packet under a fresh IV from aCipher. aText nil: no text field.
std::vector<uint8_t> zbSealSecuredPacket(TzbBlowFishRC4& aCipher, TzbMsgID aMsgID, uint32_t aCode,
                                         const void* aData, int32_t aDataLen, const std::u16string* aText);
// Deciphers aPacket in place; false (and aOut says nothing) for a packet a
// receiver drops. aReadText: the tunnel carries error texts in replies.
bool zbOpenSecuredPacket(TzbBlowFishRC4& aCipher, uint8_t* aPacket, uint64_t aLength, bool aReadText,
                         TzbSecuredPacket& aOut);

class TzbBlowfishRC4SecuredTransport;

// A cipher keyed with its owner's key; it goes back to the owner's cache. (The
// storage layer has a class of the same role under the plain name.)
class TzbSecuredOwnedBlowFishRC4 : public TzbBlowFishRC4 {
 public:
  explicit TzbSecuredOwnedBlowFishRC4(TzbBlowfishRC4SecuredTransport* aOwner);
  void Recycle();
  // The owner's cache generation it was keyed in.
  uint32_t Generation() const noexcept { return obfGeneration; }

 private:
  TzbBlowfishRC4SecuredTransport* const obfOwner;
  const uint32_t obfGeneration;
};

class TzbBlowfishRC4SecuredConnectionProxy : public TzbBaseSecuredConnectionProxy {
 public:
  explicit TzbBlowfishRC4SecuredConnectionProxy(TzbBlowfishRC4SecuredTransport* aTransport);

  void ProcessPacket(TzbDataMessage& aMsg) override;
  // The outer reply of request aMsgID: deciphered for the caller's callback.
  void ReplyArrived(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen, TzbReplyCallback aCallback,
                    void* aCookie);

 protected:
  void SendReply(TzbBaseTransport* aCarrier, TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData,
                 int32_t aDataLen) override;
  void SendRequest(TzbBaseTransport* aCarrier, TzbSessionID aSessionID, TzbThreadPriority aPriority, TzbMsgID aMsgID,
                   uint32_t aTimeOut, const void* aData, int32_t aDataLen, TzbReplyCallback aCallback,
                   void* aCookie) override;
  void SendPost(TzbBaseTransport* aCarrier, TzbSessionID aSessionID, TzbThreadPriority aPriority, TzbMsgID aMsgID,
                const void* aData, int32_t aDataLen, uint32_t aTimeOut) override;

 private:
  TzbBlowfishRC4SecuredTransport* Owner() const noexcept;
};

class TzbBlowfishRC4SecuredTransport : public TzbBaseSecuredTransport {
  ZB_CLASS(TzbBlowfishRC4SecuredTransport, TzbBaseSecuredTransport)

 public:
  explicit TzbBlowfishRC4SecuredTransport(TComponent* aOwner);
  ~TzbBlowfishRC4SecuredTransport() override;

  // 8-bit key bytes; empty by default. Changes only while inactive.
  const std::string& Key() const noexcept { return bfstKey; }
  void SetKey(const std::string& aValue);

  // A cipher for one packet (requires the Started state); give it back with
  // TzbSecuredOwnedBlowFishRC4::Recycle.
  TzbSecuredOwnedBlowFishRC4* TakeCipher();
  // Nil instead of the state error once the transport no longer serves.
  TzbSecuredOwnedBlowFishRC4* TryTakeCipher();
  void RecycleCipher(TzbSecuredOwnedBlowFishRC4* aCipher);

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // After the inherited part: integer 1, the key as 8-bit text.
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

 protected:
  TzbSecuredProxyRef NewProxy() override;
  void scDeactivating() override;
  bool UsesBuiltInSecret() override { return bfstKey.empty() || TzbBaseSecuredTransport::UsesBuiltInSecret(); }

 private:
  void FreeCiphers();
  std::string KeyForCipher();

  std::string bfstKey;
  std::mutex bfstKeyLock;  // the key's writer against the keying of a cipher
  TzbThreadSafeStack bfstBlowfishCache;
  // Counts the emptyings of the cache: a cipher taken before one (a packet
  // in flight while the transport stopped) is not cached again.
  std::atomic<uint32_t> bfstCacheGeneration{0};
  friend class TzbSecuredOwnedBlowFishRC4;
};
