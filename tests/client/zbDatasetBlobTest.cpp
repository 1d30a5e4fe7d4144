// The dataset's BLOB streams and its memo and key fields, over the
// in-process engine.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "client/zbBlobStream.h"
#include "client/zbMemoField.h"
#include "platform/zbUnicode.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "tests/client/zbDatasetTestSupport.h"

namespace {

using namespace zbDatasetTesting;

// Notes the length of every server read; Fault, when set, answers the next
// one instead of the server.
class TWatchedBlobStream : public TzbBlobStream {
 public:
  using TzbBlobStream::TzbBlobStream;
  std::vector<uint32_t> Calls;
  uint32_t Fault = 0;

 protected:
  uint32_t ServerBlobRead(int64_t aBlobNr, uint32_t aOffset, uint32_t aLength, TStream* aStream) override {
    Calls.push_back(aLength);
    if (const uint32_t fault = std::exchange(Fault, 0)) return fault;
    return TzbBlobStream::ServerBlobRead(aBlobNr, aOffset, aLength, aStream);
  }
};

std::string Pattern(size_t aSize) {
  std::string bytes(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

std::string ReadAll(TStream& aStream, int32_t aCount) {
  std::string bytes(static_cast<size_t>(aCount), '\0');
  bytes.resize(static_cast<size_t>(aStream.Read(bytes.data(), aCount)));
  return bytes;
}

// Writes row aId's BLOB afresh behind the dataset's back (a new BLOB number).
void Rewrite(TzbAbstractCursor* aCursor, int32_t aId, const std::string& aBlob) {
  uint8_t* buffer = aCursor->RecordBufferAlloc();
  ASSERT_EQ(aCursor->SetToBegin(), 0u);
  while (aCursor->RecordGetNext(zbltNoLock, buffer) == 0) {
    if (aCursor->GetFieldAsVariant(buffer, 0).AsInteger() != aId) continue;
    ASSERT_EQ(aCursor->RecordGet(zbltWriteLock, buffer), 0u);
    // The replaced BLOB goes with the change.
    int64_t nr = 0;
    bool isNull = true;
    aCursor->TableDescriptor()->FieldsDescriptor()->GetRecordField(2, buffer, isNull, &nr);
    if (!isNull) { ASSERT_EQ(aCursor->BlobDelete(2, nr), 0u); }
    ASSERT_EQ(aCursor->BlobCreate(2, nr), 0u);
    ASSERT_EQ(aCursor->BlobWrite(2, nr, 0, static_cast<uint32_t>(aBlob.size()), aBlob.data()), 0u);
    aCursor->TableDescriptor()->FieldsDescriptor()->SetRecordField(2, buffer, &nr);
    ASSERT_EQ(aCursor->RecordModify(buffer, true), 0u);
    break;
  }
  aCursor->RecordBufferFree(buffer);
}

void Remove(TzbAbstractCursor* aCursor, int32_t aId) {
  uint8_t* buffer = aCursor->RecordBufferAlloc();
  ASSERT_EQ(aCursor->SetToBegin(), 0u);
  while (aCursor->RecordGetNext(zbltNoLock, buffer) == 0)
    if (aCursor->GetFieldAsVariant(buffer, 0).AsInteger() == aId) {
      ASSERT_EQ(aCursor->RecordDelete(buffer), 0u);
      break;
    }
  aCursor->RecordBufferFree(buffer);
}

TEST_F(DatasetTest, BlobStreamsReadInChunksAndFollowAnotherUsersChanges) {
  const std::string big = Pattern(1200000);
  TzbAbstractCursor* writer = RawCursor(*fDatabase);
  Insert(writer, 1, big);
  Insert(writer, 2);
  Insert(writer, 3, "old");
  Insert(writer, 4, "doomed");
  TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.Open();
  TField* data = table.FieldByName("Data");

  // Three server reads with the default chunk size, one without a limit.
  {
    TWatchedBlobStream stream(data, bmRead);
    EXPECT_EQ(ReadAll(stream, 1200000), big);
    EXPECT_EQ(stream.Calls, (std::vector<uint32_t>{524288, 524288, 151424}));
  }
  {
    TWatchedBlobStream stream(data, bmRead);
    stream.SetChunkSize(0);
    EXPECT_EQ(ReadAll(stream, 1200000), big);
    EXPECT_EQ(stream.Calls, (std::vector<uint32_t>{1200000}));
    // Past the end: the rest, then nothing.
    EXPECT_EQ(stream.Seek(-40, soFromEnd), 1200000 - 40);
    EXPECT_EQ(ReadAll(stream, 100), big.substr(1200000 - 40));
    EXPECT_EQ(ReadAll(stream, 100), "");
    // An offset past the end reads nothing and raises nothing.
    stream.SetPosition(2000000);
    EXPECT_EQ(ReadAll(stream, 100), "");
  }

  // A null BLOB: nothing to read, the end is at 0.
  GoTo(table, 2);
  {
    TzbBlobStream stream(data, bmRead);
    EXPECT_EQ(stream.Seek(0, soFromEnd), 0);
    EXPECT_EQ(ReadAll(stream, 10), "");
  }

  // Another user rewrote the BLOB: a read meeting 15493 goes on with the
  // record's new BLOB. A deleted record ends the read with what was read.
  GoTo(table, 3);
  Rewrite(writer, 3, "fresh");
  {
    TWatchedBlobStream stream(data, bmRead);
    stream.Fault = 15493;
    EXPECT_EQ(ReadAll(stream, 100), "fresh");
    EXPECT_EQ(stream.Calls.size(), 2u);
  }
  GoTo(table, 4);
  Remove(writer, 4);
  {
    TWatchedBlobStream stream(data, bmRead);
    stream.Fault = 15493;
    EXPECT_EQ(ReadAll(stream, 100), "");
    EXPECT_EQ(ReadAll(stream, 100), "");
  }
  // A read meeting 15493 on a BLOB nobody rewrote fails with the server's
  // own text for it, though the record was read again in between.
  GoTo(table, 3);
  {
    TWatchedBlobStream stream(data, bmRead);
    stream.Fault = 15493;
    EzbBaseException::SetLastConvertedException(15493, "Segment 9 of the server has been deleted");
    std::string message;
    try {
      ReadAll(stream, 100);
    } catch (const EzbDatabaseError& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find("Segment 9 of the server has been deleted"), std::string::npos) << message;
  }
  table.First();

  // bmWrite empties the BLOB before anything is written.
  table.Edit();
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmWrite));
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("abc", 3);
  }
  table.Post();
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
    EXPECT_EQ(ReadAll(*stream, 10), "abc");
  }

  // The refusals of opening a stream, each naming the field.
  struct TCase {
    const char* Name;
    std::function<void()> Open;
    std::string Text;
  };
  const TCase cases[] = {
      {"writing outside an edit", [&] { TzbBlobStream s(data, bmReadWrite); },
       "The BLOB stream is being opened for read/write access but the DataSet is not being edited"},
      {"writing the old value", [&] { TzbBlobStream s(data, bmWrite, true); },
       "The field is readonly but BLOB stream is being opened for read/write access"},
      {"a field that is no BLOB", [&] { delete table.CreateBlobStream(table.FieldByName("Name"), bmRead); },
       "Field is not a BLOB."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string message;
    CodeOf(c.Open, &message);
    EXPECT_NE(message.find(c.Text), std::string::npos) << message;
    EXPECT_EQ(table.BlobStreams(), nullptr);
  }
  std::string message;
  table.Edit();
  EXPECT_EQ(CodeOf([&] { TzbBlobStream(data, bmRead).SetSize(0); }, &message), 10502u);
  table.Cancel();
  EXPECT_EQ(CodeOf([&] { table.CreateBlobStream(nullptr, bmRead); }), 9986u);
  TzbAbstractServerObject::FreeObject(writer);
}

TEST_F(DatasetTest, BlockModeAndBatchAppendBlobStreams) {
  Fill(4);
  TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.SetBlockReadSize(1 << 20);
  table.Open();
  TField* data = table.FieldByName("Data");
  // In the block: row 1 has no BLOB, row 2 has ten bytes.
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
    ASSERT_NE(dynamic_cast<TzbBlockModeBlobStream*>(stream.get()), nullptr);
    EXPECT_EQ(ReadAll(*stream, 10), "");
    EXPECT_EQ(CodeOf([&] { static_cast<TzbBaseBlobStream*>(stream.get())->Truncate(); }), 10502u);
  }
  table.Next();
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
    EXPECT_EQ(stream->Seek(0, soFromEnd), 10);
    stream->SetPosition(4);
    EXPECT_EQ(ReadAll(*stream, 100), std::string(6, 'c'));
    stream->Seek(-5, soFromBeginning);
    EXPECT_EQ(ReadAll(*stream, 100), "");
    EXPECT_EQ(stream->Write("x", 1), 0);
  }
  EXPECT_EQ(CodeOf([&] { delete table.CreateBlobStream(data, bmWrite); }), 10502u);
  table.SetBlockReadSize(0);

  // A batch-append stream opened again in bmReadWrite starts at 0 over what
  // was written; bmWrite starts empty.
  table.BeginBatchAppend(1 << 20);
  table.Append();
  table.FieldByName("ID")->SetAsInteger(9);
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmWrite));
    ASSERT_NE(dynamic_cast<TzbBatchAppendBlobStream*>(stream.get()), nullptr);
    stream->WriteBuffer("hello world", 11);
  }
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmReadWrite));
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(ReadAll(*stream, 5), "hello");
    stream->SetPosition(0);
    stream->WriteBuffer("HE", 2);
  }
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
    EXPECT_EQ(stream->Write("x", 1), 0);
    EXPECT_EQ(ReadAll(*stream, 100), "HEllo world");
  }
  table.Post();
  table.EndBatchAppend();
  GoTo(table, 9);
  std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
  EXPECT_EQ(ReadAll(*stream, 100), "HEllo world");
}

// A BLOB field's text is its bytes, read and written through the dataset's
// BLOB streams as a memo's is; an empty text makes it Null.
TEST_F(DatasetTest, ABlobFieldsTextIsItsContents) {
  Fill(2);
  TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.Open();
  TField* data = table.FieldByName("Data");
  EXPECT_EQ(data->AsString(), "");
  GoTo(table, 2);
  EXPECT_EQ(data->AsString(), std::string(10, 'c'));
  const std::string bytes("bin\0ary\xff", 8);
  table.Edit();
  data->SetAsString(bytes);
  EXPECT_EQ(data->AsString(), bytes);
  table.Post();
  GoTo(table, 1);
  table.Edit();
  data->SetAsString("first");
  table.Post();
  GoTo(table, 2);
  EXPECT_EQ(data->AsString(), bytes);
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(data, bmRead));
    EXPECT_EQ(ReadAll(*stream, 100), bytes);
  }
  GoTo(table, 1);
  EXPECT_EQ(data->AsString(), "first");
  table.Edit();
  data->SetAsString("");
  table.Post();
  EXPECT_TRUE(data->IsNull());
  EXPECT_EQ(data->AsString(), "");
}

// A table M with a two-field key, a wide memo and an 8-bit memo in the
// Cyrillic code page.
void CreateMemoTable(TzbDatabase& aDatabase) {
  TzbDataDictionary dictionary;
  TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
  fields->AddField("ID", "", zbtInt32, 0, 0, false);
  fields->AddField("K", "", zbtNullString, 10, 0, false);
  fields->AddField("W", "", zbtBlobWideMemo, 0, 0, false);
  fields->AddField("A", "", zbtBlobMemo, 0, 0, false)->AddLocaleDescriptor()->SetLocale(0x0419);
  dictionary.AddBlobDescriptor();
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()
          ->AddIndex("Pair", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("ID");
  key->Add("K");
  aDatabase.CreateTable(false, "M", "", &dictionary, tsPersistent);
}

TEST_F(DatasetTest, MemoFieldsConvertAndTheKeyFieldShowsTheKey) {
  CreateMemoTable(*fDatabase);
  TTestTable table(fDatabase.get(), "M");
  table.IndexName = "Pair";
  table.Modifiable = true;
  table.SetOptions(TzbDataSetOptions{dsoAddKeyAsVariantField});
  table.Open();
  auto* wide = dynamic_cast<TzbMemoField*>(table.FieldByName("W"));
  auto* ansi = dynamic_cast<TzbMemoField*>(table.FieldByName("A"));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(ansi, nullptr);
  EXPECT_TRUE(wide->IsWide());
  EXPECT_FALSE(ansi->IsWide());
  EXPECT_EQ(ansi->CodePage(), 1251);

  table.Append();
  table.FieldByName("ID")->SetAsInteger(5);
  table.FieldByName("K")->SetAsString("xy");
  wide->SetAsWideString(u"Grüße €");
  // Cyrillic goes through; ä has no place in the code page.
  ansi->SetAsWideString(u"Привет ä");
  table.Post();
  EXPECT_EQ(wide->AsWideString(), u"Grüße €");
  EXPECT_EQ(ansi->AsWideString(), u"Привет ?");
  EXPECT_EQ(ansi->AsVariant().AsWideString(), u"Привет ?");

  // The key field shows the key's values joined by ", ", one value alone,
  // nothing for an empty array; assigning it changes nothing.
  TField* key = table.FieldByName("_Key");
  ASSERT_NE(dynamic_cast<TzbKeyAsVariantField*>(key), nullptr);
  EXPECT_FALSE(key->AsString().empty());
  const std::pair<Variant, std::string> keys[] = {
      {Variant::FromArray({Variant(5), Variant(std::string("xy"))}), "5, xy"},
      {Variant(5), "5"},
      {Variant::FromArray({}), ""},
  };
  for (const auto& [value, text] : keys) {
    table.Key = [&] { return value; };
    EXPECT_EQ(key->AsString(), text);
    EXPECT_EQ(key->AsWideString(), zbUtf8ToUtf16(text));
  }
  table.Key = [] { return Variant::FromArray({Variant(5), Variant(std::string("xy"))}); };
  table.Edit();
  key->SetAsVariant(Variant(std::string("other")));
  EXPECT_EQ(key->AsString(), "5, xy");

  // An odd byte at the end of a wide memo is no code unit; '' makes Null.
  {
    std::unique_ptr<TStream> stream(table.CreateBlobStream(wide, bmWrite));
    stream->WriteBuffer("A\0B\0C", 5);
  }
  EXPECT_EQ(wide->AsWideString(), u"AB");
  wide->SetAsString("");
  EXPECT_TRUE(wide->IsNull());
  table.Post();
  EXPECT_TRUE(wide->IsNull());
  EXPECT_EQ(ansi->AsString(), "Привет ?");

  // A memo buffer goes back through its inner stream when freed; an emptied
  // buffer empties the BLOB; a read-mode buffer takes nothing.
  table.Edit();
  {
    TzbMemoBlobStream memo(ansi, bmReadWrite, new TzbBlobStream(ansi, bmReadWrite), new TzbAnsiStringStream(),
                           false, ansi->CodePage());
    memo.WriteBuffer("Hello", 5);
  }
  EXPECT_EQ(ansi->AsString(), "Hello");
  {
    TzbMemoBlobStream memo(wide, bmReadWrite, new TzbBlobStream(wide, bmReadWrite), new TzbMemoryStream(), true, 0);
    memo.WriteBuffer("Hi", 2);
  }
  EXPECT_EQ(wide->AsWideString(), u"Hi");
  {
    TzbMemoBlobStream memo(ansi, bmReadWrite, new TzbBlobStream(ansi, bmReadWrite), new TzbMemoryStream(), false, 0);
    memo.WriteBuffer("x", 1);
    memo.SetPosition(0);
    memo.Truncate();
  }
  EXPECT_EQ(ansi->AsString(), "");
  {
    TzbMemoBlobStream memo(wide, bmRead, new TzbBlobStream(wide, bmRead), new TzbMemoryStream(), true, 0);
    EXPECT_EQ(memo.Write("x", 1), 0);
    EXPECT_EQ(CodeOf([&] { memo.Truncate(); }), 10502u);
  }
  EXPECT_EQ(wide->AsWideString(), u"Hi");
  table.Post();
  EXPECT_EQ(table.BlobStreams(), nullptr);
}

}  // namespace
