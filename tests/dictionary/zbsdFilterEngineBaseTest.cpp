#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"

namespace {

// ---------------------------------------------------------------------------
// Test doubles

// Records of one byte per field, field n at offset n, never null. Counts the
// references held on it.
class TTestFieldsSource final : public IzbFieldsSource {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbFieldsSource>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++Refs; }
  int32_t _Release() override { return --Refs; }

  bool GetFieldForFilter(int32_t aField, std::string_view, const uint8_t* aData, uint16_t& aType,
                         uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override {
    if (aField < 0 || aField >= kFieldCount) return false;
    aType = zbtByte;
    aSize = 1;
    aIsNull = aData == nullptr;
    aValue = aData ? aData + aField : nullptr;
    aCodePage = 0;
    return true;
  }
  Variant GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) override {
    return Variant(static_cast<int64_t>(aBuffer[aField]));
  }
  bool BlobsSupported() override { return false; }
  int32_t GetFieldFromName(const std::string&) override { return -1; }
  int32_t GetFieldCount() override { return kFieldCount; }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t) override { return nullptr; }
  TzbAbstractCursor* GetCursor() override { return nullptr; }
  int32_t GetFieldsOffset() override { return 0; }

  static constexpr int32_t kFieldCount = 4;
  int32_t Refs = 0;
};

// Passes records whose field holds a given byte. Payload: the field number
// (4 bytes, little-endian), then the byte.
class TzbByteEqualsFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbByteEqualsFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  TzbByteEqualsFilterDescriptor(int32_t aField, uint8_t aValue) : Field(aField), Value(aValue) {}
  explicit TzbByteEqualsFilterDescriptor(const TzbFilterDescriptorPayload& aPayload) {
    aPayload.Stream.ReadBuffer(&Field, sizeof Field);
    if (Field < 0 || Field >= TTestFieldsSource::kFieldCount)
      throw EzbBaseFilterDescriptorException(zbErr::InvalidParameter, "Field out of range: %d", {Field});
    aPayload.Stream.ReadBuffer(&Value, 1);
  }

  uint32_t WriteToStream(TStream& aStream, int32_t) override {
    WriteClassName(aStream);
    aStream.WriteBuffer(&Field, sizeof Field);
    aStream.WriteBuffer(&Value, 1);
    return 0;
  }

  int32_t Field = 0;
  uint8_t Value = 0;
};

class TzbByteEqualsFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbByteEqualsFilterEngine, TzbBaseFilterEngine)

 public:
  TzbByteEqualsFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource)
      : TzbBaseFilterEngine(aDescriptor, aFieldsSource) {
    const auto& descriptor = dynamic_cast<const TzbByteEqualsFilterDescriptor&>(*aDescriptor);
    fField = descriptor.Field;
    fValue = descriptor.Value;
  }

  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override {
    return std::make_unique<TzbByteEqualsFilterDescriptor>(fField, fValue);
  }
  bool MatchesBuffer(PzbByteArray aBuffer) override {
    if (!GetActive()) return true;
    uint16_t type, size, codePage;
    bool isNull;
    const uint8_t* value;
    if (!FieldsSource()->GetFieldForFilter(fField, {}, aBuffer, type, size, isNull, value, codePage) ||
        isNull)
      return false;
    return *value == fValue;
  }

 private:
  int32_t fField = 0;
  uint8_t fValue = 0;
};

// A descriptor without an engine, and one whose suffix is spelled in lower
// case; neither is streamable.
class TzbOrphanFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbOrphanFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  TzbOrphanFilterDescriptor() = default;
  explicit TzbOrphanFilterDescriptor(const TzbFilterDescriptorPayload& aPayload)
      : TzbBaseFilterDescriptor(aPayload) {}
};

class TzbLowerFilterdescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbLowerFilterdescriptor, TzbBaseFilterDescriptor)

 public:
  TzbLowerFilterdescriptor() = default;
  explicit TzbLowerFilterdescriptor(const TzbFilterDescriptorPayload& aPayload)
      : TzbBaseFilterDescriptor(aPayload) {}
};

class TzbLowerFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbLowerFilterEngine, TzbBaseFilterEngine)

 public:
  using TzbBaseFilterEngine::TzbBaseFilterEngine;

  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override {
    return std::make_unique<TzbLowerFilterdescriptor>();
  }
  bool MatchesBuffer(PzbByteArray) override { return true; }
};

const TzbRegistration<TzbByteEqualsFilterDescriptor> sByteEqualsDescriptor;
const TzbRegistration<TzbByteEqualsFilterEngine> sByteEqualsEngine;
const TzbRegistration<TzbOrphanFilterDescriptor> sOrphanDescriptor;
const TzbRegistration<TzbLowerFilterdescriptor> sLowerDescriptor;
const TzbRegistration<TzbLowerFilterEngine> sLowerEngine;

// Cookie of the callback filters: the answer to give and how often it was asked.
struct TCallbackState {
  bool Answer = true;
  int Calls = 0;
  PzbByteArray LastBuffer = nullptr;
};

bool CountingCallback(void* aCookie, PzbByteArray aBuffer) {
  auto* state = static_cast<TCallbackState*>(aCookie);
  ++state->Calls;
  state->LastBuffer = aBuffer;
  return state->Answer;
}

std::unique_ptr<TzbBaseFilterEngine> CallbackEngine(TCallbackState& aState,
                                                    IzbFieldsSource* aSource = nullptr) {
  const auto descriptor = std::make_unique<TzbCallbackFilterDescriptor>(&aState, CountingCallback);
  return TzbBaseFilterEngine::CreateFor(descriptor.get(), aSource);
}

std::unique_ptr<TzbBaseFilterEngine> ByteEqualsEngine(int32_t aField, uint8_t aValue,
                                                      IzbFieldsSource* aSource) {
  const auto descriptor = std::make_unique<TzbByteEqualsFilterDescriptor>(aField, aValue);
  return TzbBaseFilterEngine::CreateFor(descriptor.get(), aSource);
}

// What a cursor does when a client adds a filter.
TzbFilterID AddToHolder(std::unique_ptr<TzbBaseFilterEngine>& aVar,
                        std::unique_ptr<TzbBaseFilterEngine> aEngine) {
  const TzbFilterID id = aEngine->FilterID();
  if (!aVar)
    aVar = std::move(aEngine);
  else if (auto* hub = dynamic_cast<TzbFilterEngineHub*>(aVar.get()))
    hub->AddFilter(std::move(aEngine));
  else
    aVar = std::make_unique<TzbFilterEngineHub>(std::move(aVar), std::move(aEngine));
  return id;
}

std::string PendingText(uint32_t aCode) {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return code == aCode ? text : "<no text for this code>";
}

std::vector<uint8_t> Envelope(const std::string& aName, const std::vector<uint8_t>& aPayload = {}) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(aName.size())};
  bytes.insert(bytes.end(), aName.begin(), aName.end());
  bytes.insert(bytes.end(), aPayload.begin(), aPayload.end());
  return bytes;
}

// ---------------------------------------------------------------------------
// Descriptor stream

TEST(FilterDescriptorStream, WritesTheEnvelopeAndReadsItBackByClassName) {
  const auto original = std::make_unique<TzbByteEqualsFilterDescriptor>(2, 0x41);
  TzbBytesStream stream;
  ASSERT_EQ(original->WriteToStream(stream, zbVersionNumber), 0u);
  EXPECT_EQ(stream.Bytes(), Envelope("TzbByteEqualsFilterDescriptor", {2, 0, 0, 0, 0x41}));

  stream.SetPosition(0);
  std::unique_ptr<TzbBaseFilterDescriptor> read;
  ASSERT_EQ(TzbBaseFilterDescriptor::CreateFromStream(stream, read), 0u);
  const auto* copy = dynamic_cast<TzbByteEqualsFilterDescriptor*>(read.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Field, 2);
  EXPECT_EQ(copy->Value, 0x41);
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(FilterDescriptorStream, FindsAClassNamedWithoutItsSuffix) {
  TzbBytesStream stream(Envelope("TZBBYTEEQUALSFILTER", {1, 0, 0, 0, 7}));
  std::unique_ptr<TzbBaseFilterDescriptor> read;
  ASSERT_EQ(TzbBaseFilterDescriptor::CreateFromStream(stream, read), 0u);
  EXPECT_STREQ(read->ClassType()->ClassName(), "TzbByteEqualsFilterDescriptor");
}

TEST(FilterDescriptorStream, RefusesMalformedEnvelopesAndPayloads) {
  struct TCase {
    const char* Label;
    std::vector<uint8_t> Bytes;
    uint32_t Code;
    const char* Text;  // nil: the text is not checked
  };
  const std::vector<TCase> cases = {
      {"empty stream", {}, 9986, nullptr},
      {"name cut short", {40, 'T', 'z', 'b'}, 9986, nullptr},
      {"empty name", {0}, 12289, "Filter descriptor not supported: "},
      {"unknown name", Envelope("TzbNoSuchFilter"), 12289,
       "Filter descriptor not supported: TzbNoSuchFilter"},
      {"callback filter", Envelope("TzbCallbackFilterDescriptor"), 12289,
       "TzbCallbackFilterDescriptor can not be created from a stream"},
      {"descriptor hub", Envelope("TzbFilterDescriptorHub"), 12289,
       "TzbFilterDescriptorHub can not be created from a stream"},
      {"payload cut short", Envelope("TzbByteEqualsFilterDescriptor", {1, 0}), 15521, nullptr},
      {"payload out of range", Envelope("TzbByteEqualsFilterDescriptor", {0xFF, 0xFF, 0xFF, 0x7F, 1}), 9986,
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TzbBytesStream stream(c.Bytes);
    std::unique_ptr<TzbBaseFilterDescriptor> read = std::make_unique<TzbOrphanFilterDescriptor>();
    const uint32_t code = TzbBaseFilterDescriptor::CreateFromStream(stream, read);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(code, c.Code);
    if (c.Text) {
      EXPECT_NE(PendingText(code).find(c.Text), std::string::npos) << PendingText(code);
    }
  }
}

TEST(FilterDescriptorStream, ClassesWithoutStreamSupportWriteNothing) {
  const std::unique_ptr<TzbBaseFilterDescriptor> callback =
      std::make_unique<TzbCallbackFilterDescriptor>(nullptr, nullptr);
  const std::unique_ptr<TzbBaseFilterDescriptor> hub = std::make_unique<TzbFilterDescriptorHub>();
  for (TzbBaseFilterDescriptor* descriptor : {callback.get(), hub.get()}) {
    TzbBytesStream stream;
    const uint32_t code = descriptor->WriteToStream(stream, zbVersionNumber);
    EXPECT_EQ(code, 12289u);
    EXPECT_EQ(PendingText(code), "WriteToStream is not supported by " + descriptor->ClassName());
    EXPECT_TRUE(stream.Bytes().empty());
  }
}

// ---------------------------------------------------------------------------
// Pairing

TEST(FilterEngineCreation, PairsEachDescriptorWithTheEngineOfItsName) {
  TCallbackState state;
  const auto callback = std::make_unique<TzbCallbackFilterDescriptor>(&state, CountingCallback);
  EXPECT_STREQ(TzbBaseFilterEngine::CreateFor(callback.get(), nullptr)->ClassType()->ClassName(),
               "TzbCallbackFilterEngine");

  // "Descriptor" is replaced whatever its letter case.
  const auto lower = std::make_unique<TzbLowerFilterdescriptor>();
  EXPECT_STREQ(TzbBaseFilterEngine::CreateFor(lower.get(), nullptr)->ClassType()->ClassName(),
               "TzbLowerFilterEngine");

  // A descriptor hub gives an engine hub with an engine per sub-descriptor.
  TTestFieldsSource source;
  const auto hubDescriptor = std::make_unique<TzbFilterDescriptorHub>();
  hubDescriptor->AddFilter(std::make_unique<TzbCallbackFilterDescriptor>(&state, CountingCallback));
  hubDescriptor->AddFilter(std::make_unique<TzbByteEqualsFilterDescriptor>(1, 9));
  std::unique_ptr<TzbBaseFilterEngine> engine = TzbBaseFilterEngine::CreateFor(hubDescriptor.get(), &source);
  auto* hub = dynamic_cast<TzbFilterEngineHub*>(engine.get());
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->FilterCount(), 2);
  EXPECT_STREQ(hub->Filters(0)->ClassType()->ClassName(), "TzbCallbackFilterEngine");
  EXPECT_STREQ(hub->Filters(1)->ClassType()->ClassName(), "TzbByteEqualsFilterEngine");
  EXPECT_EQ(hub->Filters(1)->FieldsSource(), &source);
  EXPECT_FALSE(hub->GetActive());
}

TEST(FilterEngineCreation, ADescriptorWithoutEngineRaises15503) {
  const auto orphan = std::make_unique<TzbOrphanFilterDescriptor>();
  try {
    TzbBaseFilterEngine::CreateFor(orphan.get(), nullptr);
    FAIL() << "no exception";
  } catch (const EzbBaseFilterEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15503u);
    EXPECT_NE(e.Message().find("Unknown Filter engine: \"TzbOrphanFilterEngine\""), std::string::npos)
        << e.Message();
  }
}

TEST(FilterEngineCreation, EnginesLieBelow4GBAndHoldTheirFieldsSource) {
  TTestFieldsSource source;
  {
    std::unique_ptr<TzbBaseFilterEngine> engine = ByteEqualsEngine(0, 1, &source);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(engine.get()), engine->FilterID());
    EXPECT_NE(engine->FilterID(), 0u);
    EXPECT_EQ(engine->FieldsSource(), &source);
    EXPECT_EQ(source.Refs, 1);
  }
  EXPECT_EQ(source.Refs, 0);
}

// ---------------------------------------------------------------------------
// Plain engines

TEST(FilterEngine, InactiveEnginesPassEveryRecord) {
  TTestFieldsSource source;
  uint8_t record[4] = {0, 5, 0, 0};
  std::unique_ptr<TzbBaseFilterEngine> engine = ByteEqualsEngine(1, 6, &source);
  EXPECT_FALSE(engine->GetActive());
  EXPECT_TRUE(engine->MatchesBuffer(record));
  EXPECT_FALSE(engine->IsEvalLocal());
  EXPECT_TRUE(engine->IsEvalRemote());

  EXPECT_EQ(engine->ActivateFilter(0), 0u);
  EXPECT_TRUE(engine->GetActive());
  EXPECT_TRUE(engine->IsEvalLocal());
  EXPECT_FALSE(engine->IsEvalRemote());
  EXPECT_FALSE(engine->MatchesBuffer(record));
  record[1] = 6;
  EXPECT_TRUE(engine->MatchesBuffer(record));
}

TEST(FilterEngine, AcceptsOnlyItsOwnIDOrZero) {
  std::unique_ptr<TzbBaseFilterEngine> engine = ByteEqualsEngine(0, 0, nullptr);
  const TzbFilterID id = engine->FilterID();
  EXPECT_EQ(engine->ActivateFilter(id + 8), 10050u);
  EXPECT_FALSE(engine->GetActive());
  EXPECT_EQ(engine->ActivateFilter(id), 0u);
  EXPECT_EQ(engine->DeactivateFilter(id + 8), 10050u);
  EXPECT_TRUE(engine->GetActive());
  EXPECT_EQ(engine->DeactivateFilter(0), 0u);
  EXPECT_FALSE(engine->GetActive());

  // Removal takes only the exact ID.
  EXPECT_EQ(engine->RemoveFilter(0, engine), 10050u);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->RemoveFilter(id + 8, engine), 10050u);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->RemoveFilter(id, engine), 0u);
  EXPECT_EQ(engine, nullptr);
}

TEST(FilterEngine, CallbackFilterAsksItsFunctionOnlyWhileActive) {
  TCallbackState state;
  state.Answer = false;
  uint8_t record[4] = {};
  std::unique_ptr<TzbBaseFilterEngine> engine = CallbackEngine(state);
  EXPECT_TRUE(engine->MatchesBuffer(record));
  EXPECT_EQ(state.Calls, 0);

  engine->SetActive(true);
  EXPECT_FALSE(engine->MatchesBuffer(record));
  EXPECT_EQ(state.Calls, 1);
  EXPECT_EQ(state.LastBuffer, record);
  state.Answer = true;
  EXPECT_TRUE(engine->MatchesBuffer(record));

  // Without a function every record passes.
  const auto empty = std::make_unique<TzbCallbackFilterDescriptor>(&state, nullptr);
  std::unique_ptr<TzbBaseFilterEngine> noCallback = TzbBaseFilterEngine::CreateFor(empty.get(), nullptr);
  noCallback->SetActive(true);
  EXPECT_TRUE(noCallback->MatchesBuffer(record));
  EXPECT_EQ(state.Calls, 2);

  std::unique_ptr<TzbBaseFilterDescriptor> descriptor = engine->CreateDescriptor();
  const auto* copy = dynamic_cast<TzbCallbackFilterDescriptor*>(descriptor.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Cookie(), &state);
  EXPECT_EQ(copy->Callback(), &CountingCallback);
}

TEST(FilterEngine, DuplicateCarriesKindAndActivityToTheNewFieldsSource) {
  TTestFieldsSource first, second;
  uint8_t record[4] = {0, 0, 3, 0};
  std::unique_ptr<TzbBaseFilterEngine> engine = ByteEqualsEngine(2, 4, &first);
  engine->ActivateFilter(0);
  std::unique_ptr<TzbBaseFilterEngine> copy = engine->Duplicate(&second);
  EXPECT_STREQ(copy->ClassType()->ClassName(), "TzbByteEqualsFilterEngine");
  EXPECT_NE(copy->FilterID(), engine->FilterID());
  EXPECT_EQ(copy->FieldsSource(), &second);
  EXPECT_TRUE(copy->GetActive());
  EXPECT_FALSE(copy->MatchesBuffer(record));
  record[2] = 4;
  EXPECT_TRUE(copy->MatchesBuffer(record));
  EXPECT_EQ(first.Refs, 1);
  EXPECT_EQ(second.Refs, 1);
}

TEST(FilterEngine, DescribesItselfInExceptionData) {
  TCallbackState state;
  std::unique_ptr<TzbBaseFilterEngine> engine = CallbackEngine(state);
  engine->SetActive(true);
  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
  engine->AddExceptionData(data.Get());
  std::vector<std::string> names;
  for (int32_t i = 0; i < data->GetCount(); ++i) names.push_back(data->GetValue(i)->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"SelfPtr", "ClassName", "Active", "Cookie"}));
  EXPECT_TRUE(data->GetValue(2)->AsBoolean());
  EXPECT_EQ(data->GetValue(3)->AsInteger(), static_cast<int64_t>(reinterpret_cast<intptr_t>(&state)));
}

// ---------------------------------------------------------------------------
// Hubs

TEST(FilterDescriptorHub, OwnsItsFiltersAndRemovesThemByIndexOrIdentity) {
  const auto hub = std::make_unique<TzbFilterDescriptorHub>();
  hub->AddFilter(std::make_unique<TzbByteEqualsFilterDescriptor>(0, 1));
  hub->AddFilter(std::make_unique<TzbByteEqualsFilterDescriptor>(1, 2));
  hub->AddFilter(std::make_unique<TzbByteEqualsFilterDescriptor>(2, 3));
  TzbBaseFilterDescriptor* middle = hub->Filters(1);
  hub->RemoveFilter(middle);
  ASSERT_EQ(hub->FilterCount(), 2);
  EXPECT_EQ(static_cast<TzbByteEqualsFilterDescriptor*>(hub->Filters(1))->Field, 2);
  hub->RemoveFilter(0);
  ASSERT_EQ(hub->FilterCount(), 1);
  EXPECT_EQ(static_cast<TzbByteEqualsFilterDescriptor*>(hub->Filters(0))->Field, 2);
  EXPECT_THROW(hub->Filters(1), EListError);
  EXPECT_THROW(hub->RemoveFilter(middle), EListError);

  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
  hub->AddExceptionData(data.Get());
  EXPECT_EQ(data->GetValue(data->GetCount() - 1)->GetName(), "Filters[0]");
  EXPECT_EQ(data->GetValue(data->GetCount() - 1)->GetKind(), zbedkContainer);
}

TEST(FilterEngineHub, AnEmptyHubMatchesEverythingAndAnswersNothing) {
  const auto hub =
      std::make_unique<TzbFilterEngineHub>(static_cast<const TzbBaseFilterDescriptor*>(nullptr), nullptr);
  uint8_t record[4] = {};
  EXPECT_TRUE(hub->MatchesBuffer(record));
  EXPECT_FALSE(hub->GetActive());
  EXPECT_FALSE(hub->IsEvalLocal());
  EXPECT_FALSE(hub->IsEvalRemote());
  EXPECT_EQ(hub->ActivateFilter(0), 10050u);
  EXPECT_EQ(hub->DeactivateFilter(0), 10050u);
}

TEST(FilterEngineHub, RecordsMustPassEveryChildInOrder) {
  TCallbackState first, second;
  std::unique_ptr<TzbBaseFilterEngine> holder;
  AddToHolder(holder, CallbackEngine(first));
  AddToHolder(holder, CallbackEngine(second));
  ASSERT_EQ(holder->ActivateFilter(0), 0u);
  uint8_t record[4] = {};

  EXPECT_TRUE(holder->MatchesBuffer(record));
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(second.Calls, 1);
  first.Answer = false;
  EXPECT_FALSE(holder->MatchesBuffer(record));
  EXPECT_EQ(first.Calls, 2);
  EXPECT_EQ(second.Calls, 1);  // the first refusal ends the test
}

TEST(FilterEngineHub, SwitchesChildrenByIDAndAnswersForAnyOfThem) {
  TCallbackState state;
  std::unique_ptr<TzbBaseFilterEngine> holder;
  const TzbFilterID first = AddToHolder(holder, CallbackEngine(state));
  const TzbFilterID second = AddToHolder(holder, CallbackEngine(state));
  auto* hub = dynamic_cast<TzbFilterEngineHub*>(holder.get());
  ASSERT_NE(hub, nullptr);

  EXPECT_EQ(hub->ActivateFilter(second), 0u);
  EXPECT_FALSE(hub->Filters(0)->GetActive());
  EXPECT_TRUE(hub->Filters(1)->GetActive());
  EXPECT_TRUE(hub->GetActive());
  // One child local, one remote: the hub is both.
  EXPECT_TRUE(hub->IsEvalLocal());
  EXPECT_TRUE(hub->IsEvalRemote());

  EXPECT_EQ(hub->ActivateFilter(hub->FilterID()), 10050u);  // not the hub's own ID
  EXPECT_EQ(hub->ActivateFilter(first + second), 10050u);
  EXPECT_EQ(hub->ActivateFilter(0), 0u);
  EXPECT_TRUE(hub->Filters(0)->GetActive());
  EXPECT_FALSE(hub->IsEvalRemote());
  EXPECT_EQ(hub->DeactivateFilter(first), 0u);
  EXPECT_FALSE(hub->Filters(0)->GetActive());
  EXPECT_TRUE(hub->Filters(1)->GetActive());
  EXPECT_EQ(hub->DeactivateFilter(0), 0u);
  EXPECT_FALSE(hub->GetActive());
}

TEST(FilterEngineHub, RemovingDownToOneChildHandsThatChildBack) {
  TCallbackState state;
  std::unique_ptr<TzbBaseFilterEngine> holder;
  const TzbFilterID first = AddToHolder(holder, CallbackEngine(state));
  const TzbFilterID second = AddToHolder(holder, CallbackEngine(state));
  const TzbFilterID third = AddToHolder(holder, CallbackEngine(state));
  const TzbFilterID hubID = holder->FilterID();

  EXPECT_EQ(holder->RemoveFilter(first + third, holder), 10050u);
  EXPECT_EQ(holder->RemoveFilter(0, holder), 10050u);
  EXPECT_EQ(holder->RemoveFilter(second, holder), 0u);
  ASSERT_EQ(holder->FilterID(), hubID);  // two left: still the hub
  EXPECT_EQ(static_cast<TzbFilterEngineHub*>(holder.get())->FilterCount(), 2);

  EXPECT_EQ(holder->RemoveFilter(first, holder), 0u);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->FilterID(), third);
  EXPECT_EQ(dynamic_cast<TzbFilterEngineHub*>(holder.get()), nullptr);

  EXPECT_EQ(holder->RemoveFilter(third, holder), 0u);
  EXPECT_EQ(holder, nullptr);
}

TEST(FilterEngineHub, RemovingTheHubsOwnIDFreesItWholeAndNestedChildrenAreNotFound) {
  TCallbackState state;
  std::unique_ptr<TzbBaseFilterEngine> inner;
  const TzbFilterID nested = AddToHolder(inner, CallbackEngine(state));
  AddToHolder(inner, CallbackEngine(state));
  std::unique_ptr<TzbBaseFilterEngine> holder;
  AddToHolder(holder, CallbackEngine(state));
  AddToHolder(holder, std::move(inner));

  EXPECT_EQ(holder->RemoveFilter(nested, holder), 10050u);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->RemoveFilter(holder->FilterID(), holder), 0u);
  EXPECT_EQ(holder, nullptr);
}

TEST(FilterEngineHub, DuplicateAndCreateDescriptorRebuildEveryChild) {
  TTestFieldsSource first, second;
  TCallbackState state;
  std::unique_ptr<TzbBaseFilterEngine> holder;
  AddToHolder(holder, CallbackEngine(state, &first));
  const TzbFilterID active = AddToHolder(holder, ByteEqualsEngine(3, 8, &first));
  holder->ActivateFilter(active);

  std::unique_ptr<TzbBaseFilterEngine> copy = holder->Duplicate(&second);
  auto* hub = dynamic_cast<TzbFilterEngineHub*>(copy.get());
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->FieldsSource(), &second);
  ASSERT_EQ(hub->FilterCount(), 2);
  EXPECT_STREQ(hub->Filters(0)->ClassType()->ClassName(), "TzbCallbackFilterEngine");
  EXPECT_STREQ(hub->Filters(1)->ClassType()->ClassName(), "TzbByteEqualsFilterEngine");
  EXPECT_FALSE(hub->Filters(0)->GetActive());
  EXPECT_TRUE(hub->Filters(1)->GetActive());
  EXPECT_EQ(hub->Filters(1)->FieldsSource(), &second);
  uint8_t record[4] = {0, 0, 0, 8};
  EXPECT_TRUE(hub->MatchesBuffer(record));
  record[3] = 9;
  EXPECT_FALSE(hub->MatchesBuffer(record));

  std::unique_ptr<TzbBaseFilterDescriptor> descriptor = holder->CreateDescriptor();
  auto* hubDescriptor = dynamic_cast<TzbFilterDescriptorHub*>(descriptor.get());
  ASSERT_NE(hubDescriptor, nullptr);
  ASSERT_EQ(hubDescriptor->FilterCount(), 2);
  EXPECT_NE(dynamic_cast<TzbCallbackFilterDescriptor*>(hubDescriptor->Filters(0)), nullptr);
  const auto* byteEquals = dynamic_cast<TzbByteEqualsFilterDescriptor*>(hubDescriptor->Filters(1));
  ASSERT_NE(byteEquals, nullptr);
  EXPECT_EQ(byteEquals->Field, 3);
  EXPECT_EQ(byteEquals->Value, 8);
}

}  // namespace
