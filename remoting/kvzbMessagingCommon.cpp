#include "remoting/kvzbMessagingCommon.h"

#include <memory>

#include "foundation/zbllReaderWriter.h"
#include "platform/zbStream.h"

TkvzbRegisteredClientItem::TkvzbRegisteredClientItem(uint32_t aSessionId, std::string aDescription,
                                                     bool aPromiscuousMode, TzbBaseTransport* aTransport)
    : FSessionId(aSessionId),
      FDescription(std::move(aDescription)),
      FPromiscuousMode(aPromiscuousMode),
      FTransport(aTransport) {}

TkvzbRegisteredClientList::~TkvzbRegisteredClientList() {
  for (int32_t i = 0; i < Count(); ++i) delete GetItem(i);
}

void TkvzbRegisteredClientList::SetItem(int32_t aIndex, TkvzbRegisteredClientItem* aItem) {
  TkvzbRegisteredClientItem* old = GetItem(aIndex);
  if (old == aItem) return;
  liPut(aIndex, aItem);
  delete old;
}

int32_t TkvzbRegisteredClientList::IndexOfSessionId(uint32_t aSessionId) const noexcept {
  for (int32_t i = 0; i < Count(); ++i)
    if (static_cast<TkvzbRegisteredClientItem*>(blList[i])->SessionID() == aSessionId) return i;
  return -1;
}

void TkvzbRegisteredClientList::DeleteSession(uint32_t aSessionId) {
  const int32_t index = IndexOfSessionId(aSessionId);
  if (index < 0) return;
  TkvzbRegisteredClientItem* item = GetItem(index);
  Delete(index);
  delete item;
}

void TkvzbRegisteredClientList::SaveToStream(TStream& aStream) const {
  TzbWriter writer(aStream);
  writer.WriteInteger(Count());
  for (int32_t i = 0; i < Count(); ++i) {
    const TkvzbRegisteredClientItem* item = GetItem(i);
    writer.WriteInteger(static_cast<int64_t>(item->SessionID()));
    writer.WriteString(item->Description());
    writer.WriteBoolean(item->PromiscuousMode());
  }
  writer.FlushBuffer();
}

void TkvzbRegisteredClientList::LoadFromStream(TStream& aStream) {
  TzbReader reader(aStream);
  const int32_t count = reader.ReadInteger();
  if (count < 0) throw EReadError("Invalid property value");
  // Each item is read whole before it joins, so a stream that ends early
  // leaves the items before it; the count allocates nothing.
  for (int32_t i = 0; i < count; ++i) {
    const auto session = static_cast<uint32_t>(reader.ReadInt64());
    std::string description = reader.ReadString();
    const bool promiscuous = reader.ReadBoolean();
    auto item = std::make_unique<TkvzbRegisteredClientItem>(session, std::move(description), promiscuous, nullptr);
    Add(item.get());
    item.release();
  }
}
