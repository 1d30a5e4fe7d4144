#pragma once
// The sessions registered with the messaging plugin, and the stream form of
// their list (the reply to 5359), written and read with the tagged writer:
//
//   integer   number of items (smallest integer form)
//   per item  integer session identifier (the 8-byte form from 2^31 on),
//             string description, Boolean promiscuous flag
//
// There are no list tags; an empty list is the single integer 0.
//
// Not thread-safe: the plugin guards its list with a list portal.

#include <cstdint>
#include <string>

#include "foundation/zbllList.h"

class TStream;
class TzbBaseTransport;

class TkvzbRegisteredClientItem : public TzbObject {
 public:
  TkvzbRegisteredClientItem(uint32_t aSessionId, std::string aDescription, bool aPromiscuousMode,
                            TzbBaseTransport* aTransport);

  uint32_t SessionID() const noexcept { return FSessionId; }
  const std::string& Description() const noexcept { return FDescription; }
  bool PromiscuousMode() const noexcept { return FPromiscuousMode; }
  void SetPromiscuousMode(bool aValue) noexcept { FPromiscuousMode = aValue; }
  // Where the session registered; nil for items read from a stream.
  TzbBaseTransport* Transport() const noexcept { return FTransport; }

 private:
  uint32_t FSessionId;
  std::string FDescription;
  bool FPromiscuousMode;
  TzbBaseTransport* FTransport;  // not owned
};

// In registration order; owns its items.
class TkvzbRegisteredClientList : public TzbList {
 public:
  TkvzbRegisteredClientList() = default;
  ~TkvzbRegisteredClientList() override;

  TkvzbRegisteredClientItem* GetItem(int32_t aIndex) const {
    return static_cast<TkvzbRegisteredClientItem*>(blGet(aIndex));
  }
  // Frees the item it replaces.
  void SetItem(int32_t aIndex, TkvzbRegisteredClientItem* aItem);
  // The first index of the session, -1 when there is none.
  int32_t IndexOfSessionId(uint32_t aSessionId) const noexcept;
  // Frees and removes the session's first item, if any.
  void DeleteSession(uint32_t aSessionId);
  void SaveToStream(TStream& aStream) const;
  // Appends the items of the stream (without transport); the reader's
  // EReadError for a stream that is not the list form.
  void LoadFromStream(TStream& aStream);
};
