/*
 * Runs hand-made record buffers through validation handlers and compares the error codes and
 * messages that come back, where code 0 means the record passed. The fixture sets up one table; a
 * test hangs validations on its descriptors, builds a handler from them and passes it an old and a
 * new record, a null old record standing for an insert. Where a test changes a descriptor midway,
 * it builds the handler again before the next check. Other tests look at the lists of validations,
 * the lookup of SQL column names and the stream form.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbBcd.h"
#include "platform/zbVariant.h"
#include "tests/dictionary/zbsdSqlServicesDouble.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::ReadDictionary;
using zbDictionaryTest::WriteDictionary;
using TzbValidationClass = TzbFieldValidationsDescriptor::TzbValidationClass;

// AddValidation takes the class to create as a runtime value, so this turns the C++ type T into
// the class object that stands for it.
template <class T>
const TzbValidationClass* ClassOf() {
  return TzbValidationClass::For<T>();
}

// The code and message of the engine error aCall raises.
template <class F>
std::pair<uint32_t, std::string> Failure(F&& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return {e.GetErrorCode(), e.Message()};
  }
  // No error gives code 0 and an empty message, so a test that expects a failure sees the
  // mismatch.
  return {0, {}};
}

// A table of an Int32 "Qty" (required), an Int32 "Price" and a short string "Code".
class Validations : public ::testing::Test {
 protected:
  // The order of these calls fixes the field indexes used below: Qty is 0, Price 1 and Code 2, and
  // a field that a test adds becomes 3.
  Validations() {
    Fields = Dict.FieldsDescriptor();
    Qty = Fields->AddField("Qty", "", zbtInt32, 0, 0, true);
    Price = Fields->AddField("Price", "", zbtInt32, 0, 0, false);
    Code = Fields->AddField("Code", "", zbtShortString, 10, 0, false);
  }

  // Builds a whole record in a buffer of the table's current length. It fills the first three
  // fields only; one added later keeps the state InitRecord gives it. The buffer is owned by the
  // returned vector, so a pointer from data() on a temporary is good only until the end of that
  // full expression.
  Bytes Record(const Variant& aQty, const Variant& aPrice, const Variant& aCode = Variant::Null()) {
    Bytes record(static_cast<size_t>(Fields->RecordLength()));
    Fields->InitRecord(record.data());
    Fields->fsdSetFieldByIndexAsVariant(record.data(), 0, aQty);
    Fields->fsdSetFieldByIndexAsVariant(record.data(), 1, aPrice);
    Fields->fsdSetFieldByIndexAsVariant(record.data(), 2, aCode);
    return record;
  }

  // The result is null when the table has nothing to check at the server, so a test must know of a
  // rule before it uses the handler.
  std::unique_ptr<TzbValidationsHandler> Server() {
    return TzbValidationsHandler::CreateFor(Fields, aaServer, nullptr);
  }

  // Puts a validation named "range" on aField. The cast holds because AddValidation was given that
  // same class. A Null bound leaves its side open.
  TzbMinMaxValidationDescriptor* MinMax(TzbFieldDescriptor* aField, const Variant& aMin,
                                        const Variant& aMax) {
    auto* v = static_cast<TzbMinMaxValidationDescriptor*>(
        aField->EnsureValidations()->AddValidation("range", ClassOf<TzbMinMaxValidationDescriptor>()));
    v->SetMinAsVariant(aMin);
    v->SetMaxAsVariant(aMax);
    return v;
  }

  TzbDataDictionary Dict;
  TzbFieldsDescriptor* Fields;
  TzbFieldDescriptor* Qty;
  TzbFieldDescriptor* Price;
  TzbFieldDescriptor* Code;
};

TEST_F(Validations, NothingToCheckGivesNoHandler) {
  Qty->AddValidations();                                                            // an empty list
  EXPECT_EQ(TzbValidationsHandler::CreateFor(Fields, aaClient, nullptr), nullptr);  // required is server side
  // Qty carried the one rule left, its required flag; without it the server has nothing to check
  // either.
  Fields->RemoveField(0);
  EXPECT_EQ(Server(), nullptr);
}

TEST_F(Validations, RequiredFieldAtTheServer) {
  auto handler = Server();
  ASSERT_NE(handler, nullptr);
  const Bytes ok = Record(1, Variant::Null());
  EXPECT_NO_THROW(handler->ValidateRecord(nullptr, ok.data()));
  const auto [code, message] =
      Failure([&] { handler->ValidateRecord(nullptr, Record(Variant::Null(), 1).data()); });
  EXPECT_EQ(code, 9732u);
  EXPECT_TRUE(
      zbContains(message, "Field validation \"$required\" for field \"Qty\" failed: Field value required."))
      << message;
  try {
    handler->ValidateField(nullptr, Record(Variant::Null(), 1).data(), 0);
    ADD_FAILURE();
  } catch (const EzbNotNullValidationEngineException&) {
  }
  // Only the field at the index is checked: Price is fine, so the missing Qty goes unreported.
  EXPECT_NO_THROW(handler->ValidateField(nullptr, Record(Variant::Null(), 1).data(), 1));
  EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateField(nullptr, ok.data(), 3); }), 9999u);
}

TEST_F(Validations, MinimumAndMaximum) {
  TzbMinMaxValidationDescriptor* range = MinMax(Price, Variant::Null(), 100);
  Dict.CheckValid(true);  // adds the key field that sets the order
  ASSERT_NE(range->KeyField(), nullptr);
  auto handler = Server();
  // The maximum is inclusive: 100 passes and 101 gives 9731. Null passes too, as a missing value
  // is the concern of the required check alone.
  const struct {
    Variant Value;
    uint32_t Code;
  } onlyMax[] = {{100, 0}, {101, 9731}, {-5, 0}, {Variant::Null(), 0}};
  for (const auto& c : onlyMax)
    EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(nullptr, Record(1, c.Value).data()); }), c.Code)
        << VarToStr(c.Value);

  // With the minimum at 10, a value of 9 gives 9730, a code of its own next to the 9731 of the
  // maximum.
  range->SetMinAsVariant(10);
  handler = Server();
  const auto [code, message] = Failure([&] { handler->ValidateRecord(nullptr, Record(1, 9).data()); });
  EXPECT_EQ(code, 9730u);
  EXPECT_TRUE(zbContains(message, "Field validation \"range\" for field \"Price\" failed: ")) << message;
  EXPECT_EQ(range->MinAsVariant().AsInteger(), 10);
  EXPECT_EQ(range->MaxAsVariant().AsInteger(), 100);
  // Client side too, by default only the server.
  EXPECT_EQ(TzbValidationsHandler::CreateFor(Fields, aaClient, nullptr), nullptr);
  range->SetApplyAt(zbcApplyAtBoth);
  EXPECT_EQ(zbErrorCodeOf([&] {
              TzbValidationsHandler::CreateFor(Fields, aaClient, nullptr)
                  ->ValidateRecord(nullptr, Record(1, 9).data());
            }),
            9730u);
}

// A formatted BCD field that is not null but was never given a value holds
// zero bytes: it is checked as zero. Odd bytes from a client give the
// engine's BCD overflow, whatever path the check takes.
TEST_F(Validations, FormattedBcdBoundsTakeAZeroFilledValueAsZero) {
  TzbFieldDescriptor* amount = Fields->AddField("Amount", "", zbtFmtBCD, 10, 2, false);
  TzbMinMaxValidationDescriptor* range = MinMax(amount, Variant(StrToBcd("-1.5")), Variant(StrToBcd("2.25")));
  amount->EnsureValidations()->AddValidation("fixed", ClassOf<TzbNoChangeValidationDescriptor>());
  Dict.CheckValid(true);
  Bytes empty = Record(1, 1);
  // Clears the null flag without writing a value, which leaves the field not null over its zero
  // bytes.
  Fields->SetRecordFieldNull(3, empty.data(), false);
  Bytes two = Record(1, 1);
  Fields->fsdSetFieldByIndexAsVariant(two.data(), 3, Variant(StrToBcd("2")));
  auto handler = Server();
  EXPECT_NO_THROW(handler->ValidateRecord(nullptr, empty.data()));
  // The old value counts as 0 and the new one is 2, so the "fixed" check sees a change.
  EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(empty.data(), two.data()); }), 10502u);

  // Zero now lies below the minimum. The 9730 proves that the empty value is really compared and
  // not skipped.
  range->SetMinAsVariant(Variant(StrToBcd("0.01")));
  handler = Server();
  EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(nullptr, empty.data()); }), 9730u);
  EXPECT_NO_THROW(handler->ValidateRecord(nullptr, two.data()));

  const int32_t at = amount->Offset();
  // The offsets count from the start of the stored value: byte 0 is the precision, byte 1 holds
  // the decimal places and the sign, and the digits follow two to a byte. So 0xA0 at 2 makes a
  // digit of 10, 70 at 0 is more than the 64 digits allowed, and 11 at 1 claims more places than
  // the precision of 10.
  for (const auto& [offset, byte] : {std::pair<int, uint8_t>{2, 0xA0}, {0, 70}, {1, 11}}) {
    Bytes odd = two;
    odd[static_cast<size_t>(at + offset)] = byte;
    EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(nullptr, odd.data()); }), 9985u) << offset;
    EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(two.data(), odd.data()); }), 9985u) << offset;
  }
}

// A value may be set once: going from Null to 5 passes, while 5 to 6 and 5 to Null both count as
// changes.
TEST_F(Validations, NoChange) {
  Price->EnsureValidations()->AddValidation("fixed", ClassOf<TzbNoChangeValidationDescriptor>());
  Dict.CheckValid(true);
  auto handler = Server();
  const struct {
    Variant Old, New;
    uint32_t Code;
  } cases[] = {{Variant::Null(), 5, 0},
               {5, 5, 0},
               {5, 6, 10502},
               {5, Variant::Null(), 10502},
               {Variant::Null(), Variant::Null(), 0}};
  for (const auto& c : cases) {
    const Bytes oldRecord = Record(1, c.Old), newRecord = Record(1, c.New);
    EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(oldRecord.data(), newRecord.data()); }), c.Code)
        << VarToStr(c.Old) << " -> " << VarToStr(c.New);
    // An insert never fails.
    EXPECT_NO_THROW(handler->ValidateRecord(nullptr, newRecord.data()));
  }
}

TEST_F(Validations, ListNamesAndClasses) {
  TzbFieldValidationsDescriptor* list = Price->AddValidations();
  list->AddValidation("$first", ClassOf<TzbNoChangeValidationDescriptor>());
  // Names are compared without regard to case, so "$FIRST" is a duplicate of "$first" even with
  // another class.
  EXPECT_EQ(zbErrorCodeOf([&] { list->AddValidation("$FIRST", ClassOf<TzbMinMaxValidationDescriptor>()); }),
            10009u);
  EXPECT_EQ(zbErrorCodeOf([&] { list->AddValidation(" bad", ClassOf<TzbMinMaxValidationDescriptor>()); }),
            10068u);
  EXPECT_EQ(list->GetValidationDescriptorFromName("$First"), 0);
  // The record-level list takes only record-level classes.
  TzbFieldsValidationsDescriptor* records = Fields->AddValidations();
  const std::string message =
      zbMessageOf([&] { records->AddValidation("r", ClassOf<TzbMinMaxValidationDescriptor>()); });
  EXPECT_TRUE(zbContains(message,
                         "TzbFieldsValidationsDescriptor.AddValidation: aClass must be of type "
                         "TzbBaseFieldsValidationDescriptor but is of type TzbMinMaxValidationDescriptor"))
      << message;
  EXPECT_EQ(list->ValidationCount(), 1);
  list->RemoveValidation(5);  // out of range: nothing
  list->RemoveValidation("$FIRST");
  EXPECT_EQ(list->ValidationCount(), 0);
  // The stream's older name of the list class still reads.
  EXPECT_EQ(TzbFieldValidationsDescriptor::FindDescriptorClass("TzbValidationsDescriptor"),
            TzbFieldValidationsDescriptor::TzbFamilyClass::For<TzbFieldValidationsDescriptor>());
}

TEST_F(Validations, SqlCheckWithoutAndWithAnSqlEngine) {
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(
      Fields->AddValidations()->AddValidation("positive", ClassOf<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraint(u"Price > 0");
  check->SetApplyAt(zbcApplyAtBoth);
  EXPECT_EQ(check->GetApplyAt(), TzbApplyAtSet{aaServer});  // never at the client
  // The Null price makes "Price > 0" unknown rather than false.
  const Bytes bad = Record(1, 0), good = Record(1, 3), unknown = Record(1, Variant::Null());
  // With no SQL engine installed even a good record fails with 12289, instead of passing
  // unchecked.
  EXPECT_EQ(zbErrorCodeOf([&] { Server()->ValidateRecord(nullptr, good.data()); }), 12289u);

  const zbSqlDouble::TInstalled sql;
  auto handler = Server();
  EXPECT_NO_THROW(handler->ValidateRecord(nullptr, good.data()));
  // The statement learns from the old record which action it serves: 1 without one, an insert, and
  // 2 below with one, an update.
  EXPECT_EQ(zbSqlDouble::TCheckStatement::LastTriggerAction, 1);
  EXPECT_NO_THROW(handler->ValidateRecord(good.data(), unknown.data()));  // unknown passes
  EXPECT_EQ(zbSqlDouble::TCheckStatement::LastTriggerAction, 2);
  auto [code, message] = Failure([&] { handler->ValidateRecord(nullptr, bad.data()); });
  EXPECT_EQ(code, 9751u);
  EXPECT_TRUE(zbContains(message, "Fields validation \"positive\" failed: ")) << message;
  check->SetErrorMessage("Price must be positive");
  handler = Server();
  // Index -1 selects the checks of the record as a whole. The descriptor's own message follows
  // "failed: ", and more text in brackets comes after it.
  std::tie(code, message) = Failure([&] { handler->ValidateField(nullptr, bad.data(), -1); });
  EXPECT_TRUE(zbContains(message, "Fields validation \"positive\" failed: Price must be positive ["))
      << message;
  // An evaluation that raises counts as failed.
  check->SetConstraint(u"FAIL");
  // This record passes "Price > 0", so the 9751 can come only from the evaluation that raised.
  EXPECT_EQ(zbErrorCodeOf([&] { Server()->ValidateRecord(nullptr, good.data()); }), 9751u);
  // The text is compiled as a search condition only; its errors pass on.
  check->SetConstraint(u"Price > 0; DROP TABLE x");
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Server(); }), "Syntax error at line 1 pos 1"));
}

TEST_F(Validations, SqlCheckColumnsOfAField) {
  const zbSqlDouble::TInstalled sql;
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(
      Price->EnsureValidations()->AddValidation("grows", ClassOf<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraint(u"NEW > 0");
  auto handler = Server();
  EXPECT_EQ(zbErrorCodeOf([&] { handler->ValidateRecord(nullptr, Record(1, -1).data()); }), 9751u);
  const std::string message = zbMessageOf([&] { handler->ValidateRecord(nullptr, Record(1, -1).data()); });
  EXPECT_TRUE(zbContains(message, "Field validation \"grows\" for field \"Price\" failed: ")) << message;

  // Column names: NEW and OLD are the checked field; "old$x" (any case) a field of the old record.
  zbSqlDouble::TCheckStatement direct(Fields, Price, nullptr, u"NEW > 0");
  TzbBaseSqlCheckStatement* statement = &direct;
  TzbFieldType type;
  int32_t units, decimals;
  TzbLocaleDescriptor* locale;
  // The results encode field and record in one number. A plain index means the new record and
  // 65535 the checked field; 65536 is added for the old record. So "old$qty" is 65536 + 0 and
  // "OLD" is 65536 + 65535 = 131071, while "code" is just 2.
  EXPECT_EQ(statement->ResolveColumn("new", type, units, decimals, locale), 65535);
  EXPECT_EQ(statement->ResolveColumn("OLD", type, units, decimals, locale), 131071);
  EXPECT_EQ(statement->ResolveColumn("old$qty", type, units, decimals, locale), 65536);
  EXPECT_EQ(statement->ResolveColumn("code", type, units, decimals, locale), 2);
  EXPECT_EQ(type, zbtShortString);
  EXPECT_EQ(statement->ResolveColumn("nothing", type, units, decimals, locale), -1);
  zbSqlDouble::TCheckStatement records(Fields, nullptr, nullptr, u"Qty > 0");
  EXPECT_EQ(records.ResolveColumn("NEW", type, units, decimals, locale), -1);  // no field at record level
}

TEST_F(Validations, StreamRoundTrip) {
  MinMax(Price, 1, 50);
  Price->Validations()->AddValidation("fixed", ClassOf<TzbNoChangeValidationDescriptor>());
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(
      Fields->AddValidations()->AddValidation("c", ClassOf<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraint(u"Qty > 0");
  check->SetErrorMessage("bad");
  Dict.CheckValid(true);

  const Bytes bytes = WriteDictionary(Dict, zbVersionNumber);
  auto back = ReadDictionary(bytes);
  TzbFieldsDescriptor* fields = back->FieldsDescriptor();
  EXPECT_TRUE(fields->IsEqual(Fields));
  // Validations keep their order in the stream: "range" was added first and is found at 0.
  auto* range = static_cast<TzbMinMaxValidationDescriptor*>(
      fields->FieldDescriptor(1)->Validations()->ValidationDescriptor(0));
  EXPECT_EQ(range->MaxAsVariant().AsInteger(), 50);
  ASSERT_NE(fields->Validations(), nullptr);
  auto* check2 =
      static_cast<TzbSqlCheckValidationDescriptor*>(fields->Validations()->ValidationDescriptor(0));
  EXPECT_EQ(check2->Constraint(), u"Qty > 0");
  EXPECT_EQ(check2->ErrorMessage(), "bad");
  EXPECT_EQ(WriteDictionary(*back, zbVersionNumber), bytes);
  // A changed bound makes the lists differ.
  range->SetMaxAsVariant(51);
  EXPECT_FALSE(fields->IsEqual(Fields));

  // Too new for a peer before 20000: refused before anything is written.
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    EXPECT_EQ(zbErrorCodeOf([&] { Price->SaveToWriter(writer, 19999); }), 12039u);
    // The record-level list is refused first, with 15498. Once it is gone, the list on Price still
    // blocks the save with 12039.
    EXPECT_EQ(zbErrorCodeOf([&] { Fields->SaveLegacyToWriter(writer, 19999); }), 15498u);
    Fields->RemoveValidations();
    EXPECT_EQ(zbErrorCodeOf([&] { Fields->SaveLegacyToWriter(writer, 19999); }), 12039u);
  }
  EXPECT_TRUE(stream.Bytes().empty());
}

TEST_F(Validations, UnknownClassesInTheStream) {
  Code->EnsureValidations()->AddValidation("v", ClassOf<TzbNoChangeValidationDescriptor>());
  Bytes bytes = WriteDictionary(Dict, zbVersionNumber);
  // Both names have 31 characters, so the swap leaves every length and position in the stream
  // intact and only the class name is unknown.
  const std::string from = "TzbNoChangeValidationDescriptor", to = "TzbNoSuchValidationDescriptorXY";
  ASSERT_EQ(from.size(), to.size());
  std::string text(bytes.begin(), bytes.end());
  text.replace(text.find(from), from.size(), to);
  const std::string message = zbMessageOf([&] { ReadDictionary(Bytes(text.begin(), text.end())); });
  EXPECT_TRUE(
      zbContains(message, "ValidationDescriptor class is not supported: TzbNoSuchValidationDescriptorXY"))
      << message;
}

// A bound follows its field: stored under one code page, it is written in the
// field's current one, so the stream never desynchronises.
TEST_F(Validations, BoundFollowsAChangedField) {
  TzbMinMaxValidationDescriptor* range = MinMax(Code, u"Ä", u"Öl");
  const Bytes before = range->Max();
  Code->AddLocaleDescriptor()->SetOverrideStorageCodepage(850);
  // Taking on the new code page must not alter the text, only its bytes.
  EXPECT_EQ(range->MaxAsVariant().AsWideString(), u"Öl");
  const Bytes max = range->Max();
  // One length byte and the ten characters of the field.
  ASSERT_EQ(max.size(), 11u);
  EXPECT_EQ(max[1], 0x99);  // "Ö" in code page 850
  EXPECT_NE(max, before);
  auto back = ReadDictionary(WriteDictionary(Dict, zbVersionNumber));
  auto* range2 = static_cast<TzbMinMaxValidationDescriptor*>(
      back->FieldsDescriptor()->FieldDescriptor(2)->Validations()->ValidationDescriptor(0));
  EXPECT_EQ(range2->Max(), max);
  EXPECT_EQ(range2->MinAsVariant().AsWideString(), u"Ä");
}

TEST_F(Validations, CheckValidRefusesBlobFields) {
  TzbFieldDescriptor* blob = Fields->AddField("B", "", zbtBlobMemo, 0, 0, false);
  // Adding is still allowed on a blob field; the refusal comes from CheckValid.
  blob->EnsureValidations()->AddValidation("v", ClassOf<TzbNoChangeValidationDescriptor>());
  const std::string message = zbMessageOf([&] { blob->Validations()->CheckValid(true); });
  EXPECT_TRUE(zbContains(
      message, "\"TzbNoChangeValidationDescriptor\" is not supported for field type \"zbtBlobMemo\""))
      << message;
}

}  // namespace
