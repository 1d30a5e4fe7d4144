#pragma once
// A remote cursor over the scripted transport, and a filter the tests can
// hand to the server or keep on the client: records whose first field is
// odd pass.

#include <cstdint>
#include <cstring>
#include <string>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "foundation/zbllRegisterable.h"
#include "foundation/zbllStreams.h"
#include "tests/client/zbreTestTransport.h"
#include "tests/client/zbreTestValues.h"

namespace zbreTest {

class TOddIDFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TOddIDFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  TOddIDFilterDescriptor() = default;
  explicit TOddIDFilterDescriptor(const TzbFilterDescriptorPayload&) {}
  uint32_t WriteToStream(TStream& aStream, int32_t) override {
    WriteClassName(aStream);
    return 0;
  }
};

class TOddIDFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TOddIDFilterEngine, TzbBaseFilterEngine)

 public:
  TOddIDFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource)
      : TzbBaseFilterEngine(aDescriptor, aFieldsSource) {}
  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override {
    return std::make_unique<TOddIDFilterDescriptor>();
  }
  bool MatchesBuffer(PzbByteArray aBuffer) override {
    if (!GetActive()) return true;
    int32_t id = 0;
    std::memcpy(&id, aBuffer, 4);
    return (id & 1) != 0;
  }
};

inline const TzbRegistration<TOddIDFilterDescriptor> sOddIDDescriptor;
inline const TzbRegistration<TOddIDFilterEngine> sOddIDEngine;

// A record of FillDictionary's table: ID, then a short string.
inline Bytes RecordOf(TzbDataDictionary& aDictionary, int32_t aID, const std::string& aName = "") {
  TzbFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  Bytes record(static_cast<size_t>(fields->RecordLength()) + 8, 0);
  const int32_t idAt = fields->FieldDescriptor(0)->Offset();
  std::memcpy(record.data() + idAt, &aID, 4);
  const int32_t nameAt = fields->FieldDescriptor(1)->Offset();
  record[static_cast<size_t>(nameAt)] = static_cast<uint8_t>(aName.size());
  std::memcpy(record.data() + nameAt + 1, aName.data(), aName.size());
  return record;
}

// An engine, a session, a database 0x21 and a cursor 0x51 on index 0 of
// FillDictionary's table "T", with the requests of their opening forgotten.
struct TCursorFixture : TRemoteFixture {
  TCursorFixture() {
    FillDictionary(Dictionary);
    Dictionary.CheckValid(true);
    Session = Open();
    Transport.Then({{0, 0, Tagged({B(true), I(0x91), I(0x21)})}});
    TzbAbstractDatabase* database = nullptr;
    Session->DatabaseOpen(database, "Name", "Data", nullptr, omReadWrite, smShared, 10);
    Database = static_cast<TzbRemoteDatabase*>(database);
    Cursor = OpenCursor("T", 0x51);
    Transport.Sent.clear();
  }
  ~TCursorFixture() {
    delete Cursor;
    delete Database;
  }
  TzbRemoteCursor* OpenCursor(const std::string& aName, uint32_t aID, TzbDataDictionary* aDictionary = nullptr) {
    Transport.Then({{0, 0, Tagged({I(static_cast<int32_t>(aID)), I(0), Dict(aDictionary ? aDictionary : &Dictionary, 30900)})}});
    TzbAbstractCursor* cursor = nullptr;
    Database->CursorOpen(cursor, aName, "", omReadWrite, smShared, 10, false);
    return dynamic_cast<TzbRemoteCursor*>(cursor);
  }
  uint32_t RecLen() { return Cursor->RecordLength(); }
  uint32_t BmSize() { return static_cast<uint32_t>(Dictionary.BookmarkSize(0)); }
  uint32_t KeyLen() { return static_cast<uint32_t>(Dictionary.KeyLen(0)); }
  Bytes Record(int32_t aID) { return RecordOf(Dictionary, aID); }
  // The record part of a reply: the record length only.
  Bytes Stored(int32_t aID) {
    Bytes r = Record(aID);
    r.resize(RecLen());
    return r;
  }
  size_t Requests() const { return Transport.Sent.size(); }

  TzbDataDictionary Dictionary;
  TzbRemoteDatabase* Database = nullptr;
  TzbRemoteCursor* Cursor = nullptr;
};

inline std::string LastText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

}  // namespace zbreTest
