/*
 * Seals tunnel messages into enciphered packets, passes them to a carrying transport as message
 * bodies, and opens the packets that come back. ProcessPacket opens an incoming packet and hands
 * its content to the base's HandleMessage; SendReply, SendRequest and SendPost seal outgoing ones,
 * and ReplyArrived opens the answer to a request. Each of these borrows a keyed cipher from the
 * transport's cache through TCipherHold for one packet. A generation count, raised whenever the
 * cache is emptied, lets a cipher that comes back late be deleted instead of reused.
 */
#include "transport/zbBlowfishRC4SecuredTransport.h"

#include <cstring>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbUnicode.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

// The IV and the check value stay plain because the receiver needs them to decipher and verify;
// everything from offset 16 to the end, padding included, is enciphered.
constexpr uint32_t kIVOffset = 0;
constexpr uint32_t kCheckOffset = 8;
constexpr uint32_t kCipheredOffset = 16;

void PutInt32(uint8_t* aOut, int32_t aValue) noexcept { zbPutUInt32(aOut, static_cast<uint32_t>(aValue)); }
int32_t GetInt32(const uint8_t* aIn) noexcept { return static_cast<int32_t>(zbGetUInt32(aIn)); }

// Takes a cipher from the transport and gives it back on every path.
// aQuiet: none instead of the state error once the transport no longer
// serves (outgoing calls, which then answer 11276 or drop).
class TCipherHold {
 public:
  // Without aQuiet a stopped transport raises here. With it the hold may be empty, so the caller
  // tests it before dereferencing.
  explicit TCipherHold(TzbBlowfishRC4SecuredTransport* aTransport, bool aQuiet = false)
      : chCipher(aQuiet ? aTransport->TryTakeCipher() : aTransport->TakeCipher()) {}
  ~TCipherHold() {
    if (chCipher) chCipher->Recycle();
  }
  explicit operator bool() const noexcept { return chCipher != nullptr; }
  TzbBlowFishRC4& operator*() const noexcept { return *chCipher; }

 private:
  TzbSecuredOwnedBlowFishRC4* chCipher;
};

// What a caller of SendRequest waits for: the proxy that deciphers the
// outer reply, and the caller's callback and cookie.
struct TReplyWrapper {
  // A raw pointer: whoever calls SendRequest keeps the proxy alive until the reply has been
  // delivered.
  TzbBlowfishRC4SecuredConnectionProxy* Proxy;
  TzbMsgID MsgID;
  TzbReplyCallback Callback;
  void* Cookie;
};

// The outer message id is ignored, since it only marks a tunnel packet; the id the caller asked
// with comes from the wrapper.
void WrappedReply(TzbMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen, void* aCookie) {
  auto* wrapper = static_cast<TReplyWrapper*>(aCookie);
  wrapper->Proxy->ReplyArrived(wrapper->MsgID, aErrorCode, aData, aDataLen, wrapper->Callback, wrapper->Cookie);
}

}  // namespace

// ---------------------------------------------------------------------------
// Packets

uint64_t zbSecuredPacketLength(uint64_t aDataLen, bool aWithText, uint64_t aTextLen) noexcept {
  uint64_t length = zbSecuredPacketHeader + aDataLen;
  if (aWithText) length += 4 + 2 * aTextLen;
  // Rounds up to a multiple of 8. Five data bytes without text give 28 + 5 = 33, so 40; with a
  // text of three units 33 + 4 + 6 = 43, so 48. An empty message takes 32.
  return (length + 7) & ~uint64_t(7);
}

std::vector<uint8_t> zbSealSecuredPacket(TzbBlowFishRC4& aCipher, TzbMsgID aMsgID, uint32_t aCode,
                                         const void* aData, int32_t aDataLen, const std::u16string* aText) {
  // Nil data or a length of zero or less makes a packet with n = 0 rather than an error.
  const uint32_t dataLen = aData && aDataLen > 0 ? static_cast<uint32_t>(aDataLen) : 0;
  const uint64_t length = zbSecuredPacketLength(dataLen, aText != nullptr, aText ? aText->size() : 0);
  // Carriers take the length as a signed 32-bit value. The sum is formed in 64 bits, so it cannot
  // wrap before this test.
  if (length > INT32_MAX) throw EzbBaseException(zbErr::InvalidParameter, "The message is too large for a packet");
  // Zero filled, so the padding at the end has defined bytes when it is enciphered.
  std::vector<uint8_t> packet(length, 0);
  uint8_t* p = packet.data();
  zbPutUInt32(p + 16, aMsgID);
  zbPutUInt32(p + 20, aCode);
  PutInt32(p + 24, static_cast<int32_t>(dataLen));
  if (dataLen) std::memcpy(p + zbSecuredPacketHeader, aData, dataLen);
  if (aText) {
    // The text follows the data directly and may start at an odd offset, hence the writing byte by
    // byte, low byte first.
    uint8_t* t = p + zbSecuredPacketHeader + dataLen;
    PutInt32(t, static_cast<int32_t>(aText->size()));
    for (size_t i = 0; i < aText->size(); ++i) {
      t[4 + 2 * i] = static_cast<uint8_t>((*aText)[i] & 0xFF);
      t[5 + 2 * i] = static_cast<uint8_t>((*aText)[i] >> 8);
    }
  }
  // Must come last: it enciphers the finished fields in place and fills in the IV and check value
  // in front of them.
  aCipher.EncodeTransport(p + kIVOffset, p + kCipheredOffset, length - kCipheredOffset, p + kCheckOffset);
  return packet;
}

bool zbOpenSecuredPacket(TzbBlowFishRC4& aCipher, uint8_t* aPacket, uint64_t aLength, bool aReadText,
                         TzbSecuredPacket& aOut) {
  // Cleared first and set only after every check has passed, so a refused packet leaves nothing of
  // its content behind.
  aOut = TzbSecuredPacket();
  // Tested before any field is read. Together the two length rules make 32 the shortest packet
  // accepted.
  if (!aPacket || aLength < zbSecuredPacketHeader || aLength % 8 != 0) return false;
  if (!aCipher.DecodeTransport(aPacket + kIVOffset, aPacket + kCipheredOffset, aLength - kCipheredOffset,
                               aPacket + kCheckOffset))
    return false;
  // The lengths are the sender's word: checked against what arrived.
  const int32_t n = GetInt32(aPacket + 24);
  // The subtraction cannot wrap, as the length is at least 28 here. In a packet of 40 bytes n may
  // be 0 to 12; padding is not told apart from data.
  if (n < 0 || static_cast<uint64_t>(n) > aLength - zbSecuredPacketHeader) return false;
  TzbSecuredPacket out;
  out.MsgID = zbGetUInt32(aPacket + 16);
  out.Code = zbGetUInt32(aPacket + 20);
  out.DataLen = n;
  // Points into aPacket, so the caller's buffer must outlive the use of Data.
  out.Data = n > 0 ? aPacket + zbSecuredPacketHeader : nullptr;
  if (aReadText) {
    const uint64_t textAt = zbSecuredPacketHeader + static_cast<uint64_t>(n);
    if (textAt + 4 > aLength) return false;
    const int32_t c = GetInt32(aPacket + textAt);
    // Computed in 64 bits, so a huge count cannot wrap. With length 48 and n = 5 the text field
    // starts at 33: c = 3 ends at 43 and passes, c = 6 would end at 49 and is refused.
    if (c < 0 || textAt + 4 + 2 * static_cast<uint64_t>(c) > aLength) return false;
    out.HasText = true;
    out.Text.resize(static_cast<size_t>(c));
    for (int32_t i = 0; i < c; ++i)
      out.Text[i] = static_cast<char16_t>(aPacket[textAt + 4 + 2 * i] | (aPacket[textAt + 5 + 2 * i] << 8));
  }
  aOut = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------
// TzbSecuredOwnedBlowFishRC4

TzbSecuredOwnedBlowFishRC4::TzbSecuredOwnedBlowFishRC4(TzbBlowfishRC4SecuredTransport* aOwner)
    : TzbBlowFishRC4(aOwner->KeyForCipher()),
      obfOwner(aOwner),
      obfGeneration(aOwner->bfstCacheGeneration.load()) {}

// The cipher may be deleted by this call; do not touch it afterwards.
void TzbSecuredOwnedBlowFishRC4::Recycle() { obfOwner->RecycleCipher(this); }

// ---------------------------------------------------------------------------
// TzbBlowfishRC4SecuredConnectionProxy

TzbBlowfishRC4SecuredConnectionProxy::TzbBlowfishRC4SecuredConnectionProxy(TzbBlowfishRC4SecuredTransport* aTransport)
    : TzbBaseSecuredConnectionProxy(aTransport) {}

// The cast holds because the constructor accepts no other transport class.
TzbBlowfishRC4SecuredTransport* TzbBlowfishRC4SecuredConnectionProxy::Owner() const noexcept {
  return static_cast<TzbBlowfishRC4SecuredTransport*>(Transport());
}

void TzbBlowfishRC4SecuredConnectionProxy::ProcessPacket(TzbDataMessage& aMsg) {
  TCurrentScope current(this);
  if (aMsg.dmMsg != zbSecuredRequestMsgID && aMsg.dmMsg != zbSecuredPostMsgID) return;
  if (!aMsg.dmData || aMsg.dmDataLen < static_cast<intptr_t>(zbSecuredPacketHeader) || aMsg.dmDataLen % 8 != 0)
    return;
  TzbSecuredPacket packet;
  {
    // The block gives the cipher back before HandleMessage runs, so it is not tied up while the
    // command handler works. The packet's data stays valid, since it was deciphered in place in
    // the message's own buffer.
    TCipherHold cipher(Owner());
    // Requests never carry a text; the reader does not look for one.
    if (!zbOpenSecuredPacket(*cipher, static_cast<uint8_t*>(aMsg.dmData), static_cast<uint64_t>(aMsg.dmDataLen),
                             false, packet))
      return;
  }
  HandleMessage(packet.MsgID, packet.Data, packet.DataLen, aMsg.dmMsg == zbSecuredRequestMsgID);
}

void TzbBlowfishRC4SecuredConnectionProxy::SendReply(TzbBaseTransport* aCarrier, TzbMsgID aMsgID, uint32_t aErrorCode,
                                                     const void* aData, int32_t aDataLen) {
  std::u16string text;
  const bool withText = ExceptionMessageSupported();
  if (withText) {
    uint32_t lastCode = 0;
    std::string lastText;
    EzbBaseException::GetLastConvertedException(lastCode, lastText);
    // The text is sent only when it belongs to the code being answered; a leftover from another
    // error yields an empty text. The field itself is still written, because the receiver expects
    // it whenever texts are supported.
    if (lastCode == aErrorCode) text = zbUtf8ToUtf16(lastText);
    // Cleared so that a later reply on this thread does not pick up the same text.
    EzbBaseException::SetLastConvertedException(0, {});
  }
  std::vector<uint8_t> packet;
  {
    // Stopped meanwhile: no reply, the carrier answers the request itself.
    TCipherHold cipher(Owner(), true);
    if (!cipher) return;
    packet = zbSealSecuredPacket(*cipher, aMsgID, aErrorCode, aData, aDataLen, withText ? &text : nullptr);
  }
  // The outer error code is 0 even for a failed call: the tunnel's own code travels inside the
  // packet, and ReplyArrived takes a nonzero outer code as a failure of the carrier.
  if (aCarrier)
    aCarrier->btReply(zbSecuredRequestMsgID, 0, packet.data(), static_cast<int32_t>(packet.size()));
}

void TzbBlowfishRC4SecuredConnectionProxy::SendRequest(TzbBaseTransport* aCarrier, TzbSessionID aSessionID,
                                                       TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeOut,
                                                       const void* aData, int32_t aDataLen,
                                                       TzbReplyCallback aCallback, void* aCookie) {
  std::vector<uint8_t> packet;
  {
    TCipherHold cipher(Owner(), true);
    if (cipher) packet = zbSealSecuredPacket(*cipher, aMsgID, aTimeOut, aData, aDataLen, nullptr);
  }
  // An empty packet means that no cipher was to be had, as a sealed one has at least 32 bytes. The
  // callback is still called, so the caller learns of the failure.
  if (!aCarrier || packet.empty()) {
    if (aCallback) aCallback(aMsgID, zbErr::LostCommunication, nullptr, 0, aCookie);
    return;
  }
  // Lives on this stack frame, so the carrier has to call WrappedReply before its Request returns.
  TReplyWrapper wrapper{this, aMsgID, aCallback, aCookie};
  aCarrier->Request(0, aSessionID, aPriority, zbSecuredRequestMsgID, aTimeOut, packet.data(),
                    static_cast<int32_t>(packet.size()), WrappedReply, &wrapper);
}

void TzbBlowfishRC4SecuredConnectionProxy::SendPost(TzbBaseTransport* aCarrier, TzbSessionID aSessionID,
                                                    TzbThreadPriority aPriority, TzbMsgID aMsgID, const void* aData,
                                                    int32_t aDataLen, uint32_t aTimeOut) {
  std::vector<uint8_t> packet;
  {
    TCipherHold cipher(Owner(), true);
    // A post has no answer, so it is dropped silently once the transport has stopped.
    if (!cipher) return;
    packet = zbSealSecuredPacket(*cipher, aMsgID, aTimeOut, aData, aDataLen, nullptr);
  }
  if (aCarrier)
    aCarrier->Post(0, aSessionID, aPriority, zbSecuredPostMsgID, packet.data(), static_cast<int32_t>(packet.size()),
                   aTimeOut);
}

void TzbBlowfishRC4SecuredConnectionProxy::ReplyArrived(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen,
                                                        TzbReplyCallback aCallback, void* aCookie) {
  if (!aCallback) return;
  // Failures carry the request's own id, so that a caller waiting for that
  // id learns the code instead of a mismatch.
  if (aErrorCode != 0) {
    aCallback(aMsgID, aErrorCode, nullptr, 0, aCookie);
    return;
  }
  // The carrier's buffer is its own: decipher a copy.
  std::vector<uint8_t> bytes;
  // Without data the vector stays empty, and zbOpenSecuredPacket refuses it for its length.
  if (aData && aDataLen > 0) bytes.assign(static_cast<const uint8_t*>(aData), static_cast<const uint8_t*>(aData) + aDataLen);
  TzbSecuredPacket packet;
  bool valid = false;
  // Any exception while deciphering becomes LostCommunication. The callbacks stand outside the try
  // block, so what they raise is passed on and does not lead to a second call.
  try {
    TCipherHold cipher(Owner(), true);
    valid = cipher && zbOpenSecuredPacket(*cipher, bytes.data(), bytes.size(), ExceptionMessageSupported(), packet);
  } catch (...) {
    valid = false;
  }
  if (!valid) {
    aCallback(aMsgID, zbErr::LostCommunication, nullptr, 0, aCookie);
    return;
  }
  // An empty text clears the thread's last exception, so that an older text is not taken for this
  // reply's.
  if (packet.HasText) {
    if (!packet.Text.empty())
      EzbBaseException::SetLastConvertedException(packet.Code, zbUtf16ToUtf8(packet.Text));
    else
      EzbBaseException::SetLastConvertedException(0, {});
  }
  // The id and code are those from inside the packet. The data lies in the local copy and is valid
  // only during the callback.
  aCallback(packet.MsgID, packet.Code, packet.Data, packet.DataLen, aCookie);
}

// ---------------------------------------------------------------------------
// TzbBlowfishRC4SecuredTransport

TzbBlowfishRC4SecuredTransport::TzbBlowfishRC4SecuredTransport(TComponent* aOwner)
    : TzbBaseSecuredTransport(aOwner) {}

TzbBlowfishRC4SecuredTransport::~TzbBlowfishRC4SecuredTransport() {
  // An exception must not leave a destructor. The stop comes first, so that TryTakeCipher hands
  // out no more ciphers when the cache is emptied.
  try {
    SetActive(false);
  } catch (...) {
  }
  FreeCiphers();
}

void TzbBlowfishRC4SecuredTransport::SetKey(const std::string& aValue) {
  // Setting the same key again is accepted even while active, since the state check comes after
  // this comparison.
  if (aValue == bfstKey) return;
  scCheckInactive();
  std::lock_guard<std::mutex> guard(bfstKeyLock);
  bfstKey = aValue;
}

std::string TzbBlowfishRC4SecuredTransport::KeyForCipher() {
  // A packet that passed the state check as the transport stopped may key
  // a cipher while the key is being set.
  std::lock_guard<std::mutex> guard(bfstKeyLock);
  // Returns a copy made under the lock, so the keying itself runs without holding it.
  return bfstKey;
}

TzbSecuredOwnedBlowFishRC4* TzbBlowfishRC4SecuredTransport::TakeCipher() {
  CheckServing();
  // The first check raises when already stopped; the second one covers a stop between that check
  // and the taking.
  if (TzbSecuredOwnedBlowFishRC4* cipher = TryTakeCipher()) return cipher;
  CheckServing();  // stopped meanwhile
  return nullptr;
}

TzbSecuredOwnedBlowFishRC4* TzbBlowfishRC4SecuredTransport::TryTakeCipher() {
  if (!Serving()) return nullptr;
  if (auto* cipher = static_cast<TzbSecuredOwnedBlowFishRC4*>(bfstBlowfishCache.Pop())) return cipher;
  return new TzbSecuredOwnedBlowFishRC4(this);
}

void TzbBlowfishRC4SecuredTransport::RecycleCipher(TzbSecuredOwnedBlowFishRC4* aCipher) {
  // Read before the push: once in the cache, the cipher may be popped and deleted by another
  // thread. One keyed in generation 0 that returns after an emptying finds 1 and is deleted.
  const uint32_t generation = aCipher->Generation();
  if (generation != bfstCacheGeneration.load()) {
    delete aCipher;
    return;
  }
  bfstBlowfishCache.Push(aCipher);
  // Emptied between the check and the push: empty it again.
  if (generation != bfstCacheGeneration.load()) FreeCiphers();
}

void TzbBlowfishRC4SecuredTransport::FreeCiphers() {
  // Counted before the popping: a cipher pushed after the last Pop then meets the new count in
  // RecycleCipher, which empties the cache again.
  bfstCacheGeneration.fetch_add(1);
  while (auto* cipher = static_cast<TzbSecuredOwnedBlowFishRC4*>(bfstBlowfishCache.Pop())) delete cipher;
}

TzbSecuredProxyRef TzbBlowfishRC4SecuredTransport::NewProxy() {
  return std::make_shared<TzbBlowfishRC4SecuredConnectionProxy>(this);
}

void TzbBlowfishRC4SecuredTransport::scDeactivating() {
  // The inherited part runs first, and the cache is emptied after it.
  TzbBaseSecuredTransport::scDeactivating();
  // A new key takes effect on the next start.
  FreeCiphers();
}

void TzbBlowfishRC4SecuredTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseSecuredTransport::GetConfigSettings(aSettings);
  // A password setting: the key is never shown on a settings page.
  aSettings.AddSetting(std::make_unique<TzbSetting>("Key", zbstPasswordString, Variant(std::string()), "Key"));
}

void TzbBlowfishRC4SecuredTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSecuredTransport::LoadConfig(aConfig);
  // The present key is passed as the default for a missing entry. A different key raises while the
  // transport is active.
  SetKey(VarToStr(aConfig.GetValue("Key", Variant(bfstKey))));
}

void TzbBlowfishRC4SecuredTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSecuredTransport::SaveConfig(aConfig);
  aConfig.SetValue("Key", Variant(bfstKey));
}

void TzbBlowfishRC4SecuredTransport::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbBaseSecuredTransport::SaveSettingsToStream(aWriter);
  // Marks the layout of this class's part; LoadSettingsFromStream refuses any other number, and
  // both methods must keep the same order.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteAnsiString(bfstKey);
}

void TzbBlowfishRC4SecuredTransport::LoadSettingsFromStream(TzbReader& aReader) {
  TzbBaseSecuredTransport::LoadSettingsFromStream(aReader);
  // Checked before the key is read, so an unknown layout leaves the key as it was, though the
  // inherited settings are already loaded.
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  SetKey(aReader.ReadString());
}

namespace {
// The static object below registers the class during static initialization and unregisters it at
// shutdown.
struct TBlowfishRC4SecuredTransportUnit {
  TBlowfishRC4SecuredTransportUnit() { TzbRegisterableComponent::zbcRegister<TzbBlowfishRC4SecuredTransport>(); }
  ~TBlowfishRC4SecuredTransportUnit() {
    TzbRegisterableComponent::zbcUnregister<TzbBlowfishRC4SecuredTransport>();
  }
} gBlowfishRC4SecuredTransportUnit;
}  // namespace
