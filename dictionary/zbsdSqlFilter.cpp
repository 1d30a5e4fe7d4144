/*
 * Carries the text of an SQL filter between peers and applies it to records through a statement
 * object. The descriptor reads and writes the text; the engine copies it and has the class in
 * SqlFilterStatementClass create one statement, which it reuses for every record. That class must
 * therefore be assigned before the first engine is made. During a match the statement holds the
 * current record buffer, from which GetColumnValue serves columns by the index that ResolveColumn
 * returned.
 */
#include "dictionary/zbsdSqlFilter.h"

#include <limits>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlServices.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllWideString.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

constexpr uint8_t kPayloadVersion = 2;

const TzbRegistration<TzbSqlFilterDescriptor> sSqlFilterDescriptor;
const TzbRegistration<TzbSqlFilterEngine> sSqlFilterEngine;

[[noreturn]] void RaiseIncompatibleStream() {
  throw EzbSqlFilterDescriptorException(zbErr::IncompatibleStream);
}

// Exactly aCount bytes, or 15498. The count is checked against what the
// stream still holds before anything is allocated.
std::vector<uint8_t> ReadExactly(TStream& aStream, int64_t aCount) {
  if (aCount < 0 || aCount > int64_t{aStream.Size()} - aStream.Position()) RaiseIncompatibleStream();
  std::vector<uint8_t> bytes(static_cast<size_t>(aCount));
  if (aCount > 0 && aStream.Read(bytes.data(), static_cast<int32_t>(aCount)) != aCount)
    RaiseIncompatibleStream();
  return bytes;
}

// Five bytes come first: the version and a 32-bit count, low byte first. The count means bytes in
// version 1 and UTF-16 units in version 2, so a count of 3 is followed by 3 or 6 bytes.
std::u16string ReadExpression(TStream& aStream) {
  const std::vector<uint8_t> head = ReadExactly(aStream, 5);
  const uint8_t version = head[0];
  if (version != 1 && version != 2) RaiseIncompatibleStream();
  const auto count = static_cast<int32_t>(head[1] | (head[2] << 8) | (head[3] << 16) |
                                          (static_cast<uint32_t>(head[4]) << 24));
  // A count with its top bit set turns negative here and is refused before it is used as a size.
  if (count < 0) RaiseIncompatibleStream();
  if (version == 1) {
    const std::vector<uint8_t> text = ReadExactly(aStream, count);
    return zbBytesToWideString(text.data(), count, 0);
  }
  // Doubled in 64 bits, since a large count would overflow 32.
  const std::vector<uint8_t> bytes = ReadExactly(aStream, int64_t{count} * 2);
  std::u16string text(static_cast<size_t>(count), u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

}  // namespace

// Starts as null at compile time, so an assignment made during another file's static
// initialization is not overwritten. Whoever sets it should store with release order to pair with
// the acquire load in the engine's constructor.
std::atomic<const TzbSqlFilterStatementClass*> SqlFilterStatementClass{nullptr};

// ---------------------------------------------------------------------------
// Descriptors

TzbBaseSqlFilterDescriptor::TzbBaseSqlFilterDescriptor(const TzbFilterDescriptorPayload& aPayload)
    : bsfdExpression(ReadExpression(aPayload.Stream)) {}

TzbSqlFilterDescriptor::TzbSqlFilterDescriptor(const TzbFilterDescriptorPayload& aPayload)
    : TzbBaseSqlFilterDescriptor(aPayload) {}

// Ignores the peer's version and always writes payload version 2. A text that is refused is
// reported before anything reaches the stream.
uint32_t TzbSqlFilterDescriptor::WriteToStream(TStream& aStream, int32_t) {
  const std::u16string& text = Expression();
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
    return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, "SQL filter text too long: %d characters",
                                          {static_cast<int64_t>(text.size())});
  std::vector<uint8_t> bytes;
  bytes.reserve(5 + 2 * text.size());
  const auto count = static_cast<uint32_t>(text.size());
  bytes.push_back(kPayloadVersion);
  // Low byte first: 258 is written as 02 01 00 00, the order ReadExpression expects.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(count >> shift));
  for (const char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  WriteClassName(aStream);
  aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return 0;
}

// ---------------------------------------------------------------------------
// TzbBaseSqlFilterStatement

TzbBaseSqlFilterStatement::TzbBaseSqlFilterStatement(IzbFieldsSource* aFieldsSource, const std::u16string&)
    : bsfsFieldsSource(aFieldsSource) {}

TzbBaseSqlFilterStatement::~TzbBaseSqlFilterStatement() = default;

// An exception during evaluation means that the record does not match; it does not reach the
// caller. The buffer is set only while Evaluate runs and is cleared on both outcomes, so no
// pointer to an old record remains.
bool TzbBaseSqlFilterStatement::MatchesBuffer(PzbByteArray aBuffer) {
  bsfsBuffer = aBuffer;
  bool result;
  try {
    result = Evaluate();
  } catch (...) {
    result = false;
  }
  bsfsBuffer = nullptr;
  return result;
}

// Returns -1 when the column cannot be used and then leaves the output parameters unchanged.
int32_t TzbBaseSqlFilterStatement::ResolveColumn(const std::string& aName, TzbFieldType& aType,
                                                 int32_t& aUnits, int32_t& aDecimals,
                                                 TzbLocaleDescriptor*& aLocale) {
  IzbFieldsSource* source = FieldsSource();
  if (!source) return -1;
  const int32_t index = source->GetFieldFromName(aName);
  if (index < 0) return -1;
  const TzbIntf<IzbFieldDescriptor> field = source->GetFieldDescriptor(index);
  // Blob columns can be used only when the source has a cursor; without one they are treated as
  // unknown.
  if (zbcBlobTypes.Contains(field->GetFieldType()) && !source->GetCursor()) return -1;
  aType = field->GetFieldType();
  aUnits = field->GetFieldUnits();
  aDecimals = field->GetFieldDecPl();
  aLocale = field->ldiOuterGetUsedLocaleDescriptor();
  return index;
}

// Gives null outside a running match, when there is no record to read from.
Variant TzbBaseSqlFilterStatement::GetColumnValue(int32_t aColumn) {
  if (!bsfsBuffer || !FieldsSource()) return Variant::Null();
  return FieldsSource()->GetFieldAsVariant(bsfsBuffer, aColumn);
}

// ---------------------------------------------------------------------------
// TzbSqlFilterEngine

TzbSqlFilterEngine::TzbSqlFilterEngine(const TzbBaseFilterDescriptor* aDescriptor,
                                       IzbFieldsSource* aFieldsSource)
    : TzbBaseSqlFilterEngine(aDescriptor, aFieldsSource) {
  const auto* descriptor = dynamic_cast<const TzbSqlFilterDescriptor*>(aDescriptor);
  if (!descriptor) throw EInvalidCast();
  sfeExpression = descriptor->Expression();
  const TzbSqlFilterStatementClass* cls = SqlFilterStatementClass.load(std::memory_order_acquire);
  if (!cls)
    throw EzbSqlFilterEngineException(zbErr::NotSupported,
                                      "SQL Filters require SqlFilterStatementClass to be assigned");
  // Created once per engine, so work done on the text at creation is not repeated for each record.
  sfeStatement = cls->Create(aFieldsSource, sfeExpression);
}

TzbSqlFilterEngine::~TzbSqlFilterEngine() = default;

std::unique_ptr<TzbBaseFilterDescriptor> TzbSqlFilterEngine::CreateDescriptor() const {
  return std::make_unique<TzbSqlFilterDescriptor>(sfeExpression);
}

bool TzbSqlFilterEngine::MatchesBuffer(PzbByteArray aBuffer) {
  // An inactive filter and a missing buffer both let the record pass, and this is decided before
  // the statement is needed.
  if (!GetActive() || !aBuffer) return true;
  if (!sfeStatement)
    throw EzbSqlFilterEngineException(
        zbErr::NotSupported, "TzbSqlFilterEngine.MatchesBuffer requires sfeStatement to be assigned");
  return sfeStatement->MatchesBuffer(aBuffer);
}

void TzbSqlFilterEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseSqlFilterEngine::AddExceptionData(aContainer);
  // Added even when the text is empty, and converted because the container is given UTF-8.
  aContainer->AddString("Expression", zbUtf16ToUtf8(sfeExpression));
}
