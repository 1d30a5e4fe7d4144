/*
 * Implements the process identity, the interface queries of the tagged writer and reader, and the
 * wire form of object identities and routing paths. The write and read routines come in pairs that
 * must keep the same order of values. Counts are tested through zbReaderBytesLeft before memory is
 * reserved by them.
 */
#include "remoting/zbrbTypes.h"

#include "platform/zbStream.h"

namespace {

[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }

// Made before any remoting object can exist.
const TGUID& gLocalServerIDAtStart = zbLocalServerID();

}  // namespace

// The function-local static is initialised once even with several threads, and later calls return
// the same GUID.
const TGUID& zbLocalServerID() noexcept {
  static const TGUID id = zbCreateGUID();
  return id;
}

HRESULT TzbTaggedWriter::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWriter>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbTaggedReader::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbReader, IzbReaderLimit>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

int64_t TzbTaggedReader::BytesLeft() {
  const int64_t left = static_cast<int64_t>(trStream.Size()) - trReader.Position();
  return left > 0 ? left : 0;
}

int64_t zbReaderBytesLeft(IzbReader& aReader) {
  TzbIntf<IzbReaderLimit> limit;
  // -1 stays distinct from 0, which means the reader is at its end.
  if (!Supports(&aReader, limit)) return -1;
  return limit->BytesLeft();
}

void zbWriteObjectIdentity(IzbWriter& aWriter, const TzbObjectIdentity& aIdentity) {
  aWriter.WriteGuid(aIdentity.oiServerID);
  aWriter.WriteGuid(aIdentity.oiInstanceID);
}

void zbReadObjectIdentity(IzbReader& aReader, TzbObjectIdentity& aIdentity) {
  aIdentity.oiServerID = aReader.ReadGuid();
  aIdentity.oiInstanceID = aReader.ReadGuid();
}

void zbWriteRoutingPath(IzbWriter& aWriter, const TzbRoutingPath& aPath) {
  if (aPath.empty()) {
    aWriter.WriteValue(vaNil);
    return;
  }
  aWriter.WriteListBegin();
  aWriter.WriteInteger(static_cast<int32_t>(aPath.size()));
  for (const TzbObjectIdentity& identity : aPath) zbWriteObjectIdentity(aWriter, identity);
  aWriter.WriteListEnd();
}

void zbReadRoutingPath(IzbReader& aReader, TzbRoutingPath& aPath) {
  aPath.clear();
  if (aReader.NextValue() == vaNil) {
    aReader.ReadValue();
    return;
  }
  aReader.ReadListBegin();
  const int32_t count = aReader.ReadInteger();
  if (count < 0) ReadError();
  // An identity takes 42 bytes, so a path of 3 needs 3 * 42 + 1 = 127 bytes; with 126 left the
  // read fails here.
  const int64_t left = zbReaderBytesLeft(aReader);
  // The identities and the list end must still be there.
  if (left >= 0 && static_cast<int64_t>(count) * zbObjectIdentityWireSize + 1 > left) ReadError();
  TzbRoutingPath path;
  // Without a known limit the vector grows by identities actually read.
  if (left >= 0) path.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TzbObjectIdentity identity;
    zbReadObjectIdentity(aReader, identity);
    path.push_back(identity);
  }
  aReader.ReadListEnd();
  // Assigned only once complete; an error midway leaves aPath empty.
  aPath = std::move(path);
}
