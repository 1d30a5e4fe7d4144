// The node stream: golden byte images of the spine classes, record versions,
// older records, the class registry, text the code page cannot hold, and
// damaged streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbCodePage.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// A base column needs a subclass to exist.
class TzbTestBaseColumn : public TzbSqlBaseColumn {
  ZB_CLASS(TzbTestBaseColumn, TzbSqlBaseColumn)

 public:
  using TzbSqlBaseColumn::TzbSqlBaseColumn;
  // Clone relies on this to copy both names into the new node.
  void Assign(const TzbSqlNode& aSource) override {
    const auto& source = SourceAs<TzbTestBaseColumn>(aSource);
    TableName.SetStr(source.TableNameStr());
    FieldName.SetStr(source.FieldNameStr());
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbTestBaseColumn>(aParent);
    node->Assign(*this);
    return node;
  }
  // Compares with exact case. A null or a node of another class makes the cast give null, and the
  // answer is false.
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbTestBaseColumn*>(aNode);
    return other && other->TableNameStr() == TableNameStr() && other->FieldNameStr() == FieldNameStr();
  }
  std::string ToString() const override { return " " + TableNameStr() + "." + FieldNameStr(); }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// Records the version its payload is read with, before and after its child.
class TzbTestVersionNode : public TzbSqlNode {
  ZB_CLASS(TzbTestVersionNode, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  // Goes into the record header through StreamVersion. The payload has the same layout whatever
  // the number is.
  int32_t WriteVersion = 1;
  // Written as the first payload byte. A reader that finds it true raises an error before it looks
  // for a child.
  bool Fail = false;
  std::unique_ptr<TzbSqlNode> Child;
  int32_t SeenVersion = 0;
  int32_t VersionAfterChild = 0;
  bool ChildFailed = false;

  int32_t StreamVersion() const override { return WriteVersion; }
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override {
    aWriter.WriteBool(Fail);
    // Without a child this writes a single zero byte.
    aWriter.WriteNodeOpt(Child.get());
  }
  void LoadFromStream(TzbSqlPSMReader& aReader) override {
    // Taken before anything else is read, so it is the version from this record's own header.
    SeenVersion = aReader.Version();
    if (aReader.ReadBool()) throw EzbInternalSQLException("payload refused");
    // The child's error is kept here so that this node finishes loading. Only then can
    // VersionAfterChild show whether the reader put the version back after a failure too.
    try {
      Child = aReader.ReadNodeOpt(this);
    } catch (const EzbInternalSQLException&) {
      ChildFailed = true;
    }
    VersionAfterChild = aReader.Version();
  }
  // Assign and Clone carry no fields over and Equals looks only at the class, so equality of two
  // such nodes says nothing about their contents.
  void Assign(const TzbSqlNode&) override {}
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    return std::make_unique<TzbTestVersionNode>(aParent);
  }
  bool Equals(const TzbSqlNode* aNode) const override {
    return dynamic_cast<const TzbTestVersionNode*>(aNode) != nullptr;
  }
  std::string ToString() const override { return " V"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
};

// These objects are built before main runs, so both classes are known to the reader by the time
// any test starts.
TzbSqlNodeRegistration<TzbTestBaseColumn> sRegBaseColumn;
TzbSqlNodeRegistration<TzbTestVersionNode> sRegVersionNode;

// A header is the tag byte, four bytes of version, one byte of name length and the name. For
// TzbSqlColumn that is 1 + 4 + 1 + 12 = 18 bytes; "Amount" adds a four-byte length and 6 letters,
// 28 in all.
TzbBytes ColumnRecord(const std::string& aName) {
  TzbBytes bytes;
  zbPutHeader(bytes, "TzbSqlColumn");
  zbPutLString(bytes, aName);
  return bytes;
}

// Make and Bytes describe the same node independently. The bytes are put together by hand and not
// by the writer under test, so a change of the format shows up as a difference.
struct TGolden {
  const char* Name;
  std::function<std::unique_ptr<TzbSqlNode>(TzbSqlNode*)> Make;
  TzbBytes Bytes;
};

std::vector<TGolden> Goldens() {
  std::vector<TGolden> goldens;
  {
    TzbBytes bytes = ColumnRecord("Amount");
    goldens.push_back({"Column",
                       [](TzbSqlNode* aParent) {
                         auto node = std::make_unique<TzbSqlColumn>(aParent);
                         node->ColumnName.SetStr("Amount");
                         return node;
                       },
                       bytes});
  }
  {
    // 8-bit text in the ANSI code page (1252): o-umlaut F6, sharp s DF.
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlInsertItem");
    // The length counts bytes in the code page. The same name takes 7 bytes as UTF-8, because each
    // of the two special letters needs two there.
    zbPutInt(bytes, 5);
    bytes.insert(bytes.end(), {'G', 'r', 0xF6, 0xDF, 'e'});
    goldens.push_back({"InsertItem",
                       [](TzbSqlNode* aParent) {
                         auto node = std::make_unique<TzbSqlInsertItem>(aParent);
                         // The literal is split before the last letter because a hex escape takes
                         // every hex digit that follows, and e is one.
                         node->ColumnName.SetStr("Gr\xC3\xB6\xC3\x9F" "e");
                         return node;
                       },
                       bytes});
  }
  {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbTestBaseColumn");
    zbPutLString(bytes, "t");
    zbPutLString(bytes, "Name");
    goldens.push_back({"BaseColumn",
                       [](TzbSqlNode* aParent) {
                         auto node = std::make_unique<TzbTestBaseColumn>(aParent);
                         node->TableName.SetStr("t");
                         node->FieldName.SetStr("Name");
                         return node;
                       },
                       bytes});
  }
  {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlNodeList");
    // The count is followed by that many complete records, each with a header of its own.
    zbPutInt(bytes, 2);
    for (const char* name : {"a", "b"}) {
      TzbBytes item = ColumnRecord(name);
      bytes.insert(bytes.end(), item.begin(), item.end());
    }
    goldens.push_back({"NodeList",
                       [](TzbSqlNode* aParent) {
                         auto list = std::make_unique<TzbSqlNodeList>(aParent);
                         for (const char* name : {"a", "b"}) {
                           auto column = std::make_unique<TzbSqlColumn>(list.get());
                           column->ColumnName.SetStr(name);
                           list->Add(std::move(column));
                         }
                         return list;
                       },
                       bytes});
  }
  {
    TzbBytes bytes;
    // Version 3: after the arguments the database, the call marker, the
    // wildcard flag and the quoted flag.
    zbPutHeader(bytes, "TzbSqlFieldRef", 3);
    // The image of UPPER(t.Name). The field name comes first and the table name second, here
    // empty; then follow the number of arguments and their records.
    zbPutLString(bytes, "UPPER");
    zbPutLString(bytes, "");
    zbPutInt(bytes, 1);
    TzbBytes arg;
    zbPutHeader(arg, "TzbSqlFieldRef", 3);
    zbPutLString(arg, "Name");
    zbPutLString(arg, "t");
    zbPutInt(arg, 0);
    zbPutLString(arg, "");
    // Call marker, wildcard flag and quoted flag, all off for the plain reference t.Name.
    arg.push_back(0);
    arg.push_back(0);
    arg.push_back(0);
    bytes.insert(bytes.end(), arg.begin(), arg.end());
    zbPutLString(bytes, "");
    // The call marker is on for UPPER, which was given an argument. Nothing in Make sets it
    // directly.
    bytes.push_back(1);
    bytes.push_back(0);
    bytes.push_back(0);
    goldens.push_back({"FieldRef",
                       [](TzbSqlNode* aParent) {
                         auto ref = std::make_unique<TzbSqlFieldRef>(aParent);
                         ref->SetFieldNameStr("UPPER");
                         auto arg = std::make_unique<TzbSqlFieldRef>(ref.get());
                         arg->SetFieldNameStr("Name");
                         arg->TableName.SetStr("t");
                         ref->AddArg(std::move(arg));
                         return ref;
                       },
                       bytes});
  }
  {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlSetPasswords");
    // The mode is stored as an integer, then the number of passwords, then the passwords in clear
    // text.
    zbPutInt(bytes, spReplaceWithList);
    zbPutInt(bytes, 2);
    zbPutLString(bytes, "one");
    zbPutLString(bytes, "two");
    goldens.push_back({"SetPasswords",
                       [](TzbSqlNode* aParent) {
                         auto node = std::make_unique<TzbSqlSetPasswords>(aParent);
                         node->SetMode(spReplaceWithList);
                         node->AddPassword("one");
                         node->AddPassword("two");
                         return node;
                       },
                       bytes});
  }
  {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlBlock");
    zbPutInt(bytes, 2);
    zbPutHeader(bytes, "TzbSqlSetPasswords");
    // Make never sets a mode, so this also pins spRemoveAll as the mode of a new statement.
    zbPutInt(bytes, spRemoveAll);
    zbPutInt(bytes, 0);
    zbPutHeader(bytes, "TzbSqlStatementBlock");
    zbPutInt(bytes, 0);
    // The flag follows the statements of its own block. The nested block has none, so its flag
    // comes right after the 0, and the batch's flag closes the whole record.
    bytes.push_back(1);  // ATOMIC
    bytes.push_back(0);  // the batch itself is not
    goldens.push_back({"Block",
                       [](TzbSqlNode*) {
                         auto batch = std::make_unique<TzbSqlBlock>(nullptr);
                         batch->AddStatement(std::make_unique<TzbSqlSetPasswords>(batch.get()));
                         auto block = std::make_unique<TzbSqlStatementBlock>(batch.get());
                         block->SetAtomic(true);
                         batch->AddStatement(std::move(block));
                         return batch;
                       },
                       bytes});
  }
  return goldens;
}

TEST(SqlNodeStream, SpineClassesWriteTheirByteImages) {
  for (const TGolden& golden : Goldens()) {
    SCOPED_TRACE(golden.Name);
    TzbSqlBlock batch(nullptr);
    std::unique_ptr<TzbSqlNode> node = golden.Make(&batch);
    // Writing and reading are checked apart against the same image, so an error made alike in both
    // cannot hide.
    EXPECT_EQ(zbSqlNodeBytes(*node), golden.Bytes);
    std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(golden.Bytes, &batch);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ClassName(), node->ClassName());
    EXPECT_TRUE(read->Equals(node.get()));
    EXPECT_EQ(read->ToString(), node->ToString());
    EXPECT_EQ(zbSqlNodeBytes(*read), golden.Bytes);
  }
}

TEST(SqlNodeStream, ReadChildrenHangUnderTheirReaders) {
  TzbSqlBlock batch(nullptr);
  // Takes the last entry, so the Block image has to stay at the end of Goldens. It is copied
  // because the vector is gone after this statement.
  const TGolden block = Goldens().back();
  std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(block.Bytes, &batch);
  auto& readBatch = static_cast<TzbSqlBlock&>(*read);
  EXPECT_EQ(readBatch.Parent(), nullptr);  // a batch never has one
  ASSERT_EQ(readBatch.StatementCount(), 2);
  // Children get the node that reads them as parent, and not the batch passed to zbSqlReadBytes.
  EXPECT_EQ(readBatch.Statement(0)->Parent(), &readBatch);
  EXPECT_EQ(readBatch.Statement(0)->Owner(), &readBatch);
  EXPECT_TRUE(static_cast<TzbSqlStatementBlock*>(readBatch.Statement(1))->Atomic());
  EXPECT_FALSE(readBatch.Atomic());

  // A set-passwords statement read with no passwords has no list.
  auto* passwords = static_cast<TzbSqlSetPasswords*>(readBatch.Statement(0));
  EXPECT_EQ(passwords->PasswordList(), nullptr);
  EXPECT_EQ(passwords->ToString(), "SET PASSWORDS");
}

TEST(SqlNodeStream, PrimitivesAndTheAbsentNode) {
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  // An absent node is an empty class name: one zero byte without tag or version.
  writer.WriteNodeOpt(nullptr);
  EXPECT_EQ(zbSqlStreamBytes(stream), TzbBytes{0});

  writer.WriteByte(0x7F);
  writer.WriteInt(-2);
  writer.WriteInt64(0x0102030405060708);
  writer.WritePString("ab");
  writer.WriteWString(u"\u00E9x");
  writer.WriteLString("");
  writer.WriteBool(true);
  // Numbers stand with the lowest byte first, so -2 is FE FF FF FF. WritePString puts one length
  // byte before the text, the other two string forms put four. The length of the wide string
  // counts characters: 2, though four bytes follow.
  const TzbBytes expected = {0x00, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04,
                             0x03, 0x02, 0x01, 0x02, 'a', 'b', 0x02, 0x00, 0x00, 0x00, 0xE9,
                             0x00, 'x', 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(zbSqlStreamBytes(stream), expected);

  // The values carry no type marks, so they have to be read in exactly the order they were
  // written.
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  // The optional read stops after its single zero byte, which leaves 0x7F for the next call.
  EXPECT_EQ(reader.ReadNodeOpt(nullptr), nullptr);
  EXPECT_EQ(reader.ReadByte(), 0x7F);
  EXPECT_EQ(reader.ReadInt(), -2);
  EXPECT_EQ(reader.ReadInt64(), 0x0102030405060708);
  EXPECT_EQ(reader.ReadPString(), "ab");
  EXPECT_EQ(reader.ReadWString(), u"\u00E9x");
  EXPECT_EQ(reader.ReadLString(), "");
  EXPECT_TRUE(reader.ReadBool());
}

TEST(SqlNodeStream, EachRecordIsReadWithItsOwnVersion) {
  TzbSqlBlock batch(nullptr);
  for (bool innerFails : {false, true}) {
    SCOPED_TRACE(innerFails);
    TzbTestVersionNode outer(&batch);
    // The outer record is version 2 and the inner one keeps the default 1, so the two can be told
    // apart when read.
    outer.WriteVersion = 2;
    auto inner = std::make_unique<TzbTestVersionNode>(&outer);
    inner->Fail = innerFails;
    outer.Child = std::move(inner);
    const TzbBytes bytes = zbSqlNodeBytes(outer);
    // Byte 0 is the tag; byte 1 is the lowest byte of the version.
    EXPECT_EQ(bytes[1], 2);

    TzbMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    // The reader is made here because its own version is checked once the record is done.
    TzbSqlPSMReader reader(stream);
    std::unique_ptr<TzbSqlNode> node = reader.ReadNode(&batch);
    auto& read = static_cast<TzbTestVersionNode&>(*node);
    EXPECT_EQ(read.SeenVersion, 2);
    // After the child's version 1 the reader is back at 2. Otherwise whatever follows a child in
    // its parent's record would be read by the child's rules.
    EXPECT_EQ(read.VersionAfterChild, 2);
    EXPECT_EQ(read.ChildFailed, innerFails);
    // A child that failed was never stored, so there is no node to ask.
    if (!innerFails) {
      EXPECT_EQ(static_cast<TzbTestVersionNode&>(*read.Child).SeenVersion, 1);
    }
    // Outside any record the reader stands at version 1 again.
    EXPECT_EQ(reader.Version(), 1);
  }
}

TEST(SqlNodeStream, OlderRecordsAndClassNamesInAnyCase) {
  TzbSqlBlock batch(nullptr);
  // No tag: the first byte is the name's length, and the version is 1.
  TzbBytes untagged = {18};
  zbPutText(untagged, "TzbTestVersionNode");
  untagged.push_back(0);  // Fail
  // The payload is Fail and the child, the same as in a tagged record.
  untagged.push_back(0);  // no child
  auto read = zbSqlReadBytes(untagged, &batch);
  ASSERT_TRUE(read);
  EXPECT_EQ(static_cast<TzbTestVersionNode&>(*read).SeenVersion, 1);

  // An empty first name stands before the real one.
  TzbBytes doubled = {0, 12};
  // The 0 is the empty name and 12 the length of TzbSqlColumn. The payload after it is the usual
  // one.
  zbPutText(doubled, "TzbSqlColumn");
  zbPutLString(doubled, "x");
  read = zbSqlReadBytes(doubled, &batch);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ToString(), " x");

  TzbBytes upper;
  zbPutHeader(upper, "TZBSQLCOLUMN");
  zbPutLString(upper, "y");
  read = zbSqlReadBytes(upper, &batch);
  ASSERT_TRUE(read);
  // The name in the stream serves only for the search. The node answers with its class's own
  // spelling.
  EXPECT_EQ(read->ClassName(), "TzbSqlColumn");

  // Both names empty: no node.
  EXPECT_EQ(zbSqlReadBytes(TzbBytes{0, 0}, &batch), nullptr);
}

TEST(SqlNodeStream, RegistryRefusesDuplicatesAndUnknownNames) {
  EXPECT_EQ(zbSqlErrorText([] { zbRegisterSqlNodeClass<TzbSqlColumn>(); }),
            "Class already registered");
  EXPECT_EQ(zbSqlErrorText([] { zbSqlCreateNodeByClassName("TzbNoSuchNode", nullptr); }),
            "Type TzbNoSuchNode is not registered with the PSM streaming system");
  // An empty name gives no node and raises nothing, in keeping with the zero byte that stands for
  // an absent node.
  EXPECT_EQ(zbSqlCreateNodeByClassName("", nullptr), nullptr);
  for (const char* name : {"TzbSqlBlock", "TzbSqlColumn", "TzbSqlFieldRef", "TzbSqlInsertItem",
                           "TzbSqlNodeList", "TzbSqlSetPasswords", "TzbSqlStatementBlock"}) {
    auto node = zbSqlCreateNodeByClassName(name, nullptr);
    ASSERT_TRUE(node) << name;
    // The names in this list need their exact spelling, because they are compared with ClassName.
    EXPECT_EQ(node->ClassName(), name);
  }
}

// Text the ANSI code page cannot hold unchanged is refused, naming the text;
// the code page in force decides.
TEST(SqlNodeStream, TextTheCodePageCannotHoldIsRefused) {
  TzbSqlBlock batch(nullptr);
  auto column = std::make_unique<TzbSqlColumn>(&batch);
  // Two characters, written as six bytes of UTF-8.
  const std::string japanese = "\xE5\x90\x8D\xE5\x89\x8D";
  column->ColumnName.SetStr(japanese);
  const std::string text = zbSqlErrorText([&] { zbSqlNodeBytes(*column); });
  // The message gives the text as it was set, in quotes, and the number of the code page that
  // could not hold it.
  EXPECT_TRUE(zbContains(text, "\"" + japanese + "\"")) << text;
  EXPECT_TRUE(zbContains(text, "1252")) << text;

  TzbSqlSetPasswords passwords(&batch);
  passwords.AddPassword("\xE2\x82\xAC\xF0\x9F\x98\x80");  // the euro fits, the emoji does not
  // One character that does not fit is enough to refuse the whole text.
  EXPECT_NE(zbSqlErrorText([&] { zbSqlNodeBytes(passwords); }), "");

  // A routine stored under 1251 can be rewritten under 1251 only.
  const std::string cyrillic = "\xD0\x98\xD0\xBC\xD1\x8F";
  column->ColumnName.SetStr(cyrillic);
  // The code page is still 1252 here, so the Cyrillic name is refused like the Japanese one.
  EXPECT_NE(zbSqlErrorText([&] { zbSqlNodeBytes(*column); }), "");
  ASSERT_TRUE(zbSetAnsiCodePage(1251));
  TzbBytes bytes;
  // The error is kept as text and not asserted yet. An assertion that left the test at this point
  // would skip the reset below, and 1251 would stay in force for the tests that follow.
  const std::string written = zbSqlErrorText([&] { bytes = zbSqlNodeBytes(*column); });
  std::unique_ptr<TzbSqlNode> read;
  // Reading has to happen before the reset as well, because the code page in force also turns the
  // bytes back into text.
  if (written.empty()) read = zbSqlReadBytes(bytes, &batch);
  zbSetAnsiCodePage(0);
  EXPECT_EQ(written, "");
  ASSERT_TRUE(read);
  EXPECT_EQ(static_cast<TzbSqlColumn&>(*read).ColumnNameStr(), cyrillic);
  // One byte for each of the three letters, where UTF-8 takes two.
  EXPECT_EQ(TzbBytes(bytes.end() - 3, bytes.end()), (TzbBytes{0xC8, 0xEC, 0xFF}));
}

// --- Damaged streams ---------------------------------------------------------

TzbBytes Nested(int32_t aDepth) {
  TzbBytes bytes;
  for (int32_t i = 0; i < aDepth; ++i) {
    zbPutHeader(bytes, "TzbSqlNodeList");
    zbPutInt(bytes, 1);
  }
  TzbBytes leaf = ColumnRecord("x");
  bytes.insert(bytes.end(), leaf.begin(), leaf.end());
  return bytes;
}

TEST(SqlNodeStream, DamagedStreamsGiveTheStreamError) {
  struct TCase {
    const char* Name;
    TzbBytes Bytes;
  };
  std::vector<TCase> cases;
  // Fills a fresh buffer and stores it under its name. Each case is meant to go wrong in one place
  // only.
  auto add = [&](const char* aName, std::function<void(TzbBytes&)> aFill) {
    TzbBytes bytes;
    aFill(bytes);
    cases.push_back({aName, bytes});
  };
  add("negative count", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlNodeList");
    zbPutInt(b, -1);
  });
  add("count beyond the stream", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlNodeList");
    // A million items are announced, but just four bytes follow.
    zbPutInt(b, 1000000);
    zbPutInt(b, 0);
  });
  add("truncated text", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlColumn");
    // The length promises 10 bytes and the stream ends after 2.
    zbPutInt(b, 10);
    zbPutText(b, "ab");
  });
  add("huge text length", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlColumn");
    zbPutInt(b, INT32_MAX);
  });
  // The tag is there, but only two of the four version bytes.
  add("truncated version", [](TzbBytes& b) { b = {0xFF, 0x01, 0x00}; });
  // The version is complete; the class name should have 20 letters and has 2.
  add("truncated class name", [](TzbBytes& b) { b = {0xFF, 1, 0, 0, 0, 20, 'T', 'z'}; });
  add("missing payload", [](TzbBytes& b) { zbPutHeader(b, "TzbSqlFieldRef"); });
  add("statement of the wrong class", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlBlock");
    zbPutInt(b, 1);
    TzbBytes column = ColumnRecord("x");
    b.insert(b.end(), column.begin(), column.end());
    // The batch's own flag byte completes the record, so the class of its one statement is all
    // that is wrong.
    b.push_back(0);
  });
  add("missing list item", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlNodeList");
    zbPutInt(b, 1);
    // Two empty names mean no node. That is a valid answer for a whole stream, as tested above,
    // but not for a list that counts one item.
    b.insert(b.end(), {0, 0});
  });
  add("unknown password mode", [](TzbBytes& b) {
    zbPutHeader(b, "TzbSqlSetPasswords");
    // No statement mode has the number 9. The password count of 0 after it is valid.
    zbPutInt(b, 9);
    zbPutInt(b, 0);
  });
  add("nested too deep", [](TzbBytes& b) { b = Nested(TzbSqlPSMReader::kMaxNodeDepth + 1); });

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbSqlBlock batch(nullptr);
    try {
      zbSqlReadBytes(c.Bytes, &batch);
      ADD_FAILURE() << "read";
    } catch (const EzbInternalSQLException& e) {
      // Each case must give the same code, whichever check found the damage. The wording between
      // the two parts compared below is left open.
      EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
      EXPECT_TRUE(zbContains(e.GetErrorString(), "Incompatible stream: ")) << e.GetErrorString();
      EXPECT_TRUE(zbContains(e.GetErrorString(), " at offset ")) << e.GetErrorString();
    }
  }

  // The limit itself is fine.
  TzbSqlBlock batch(nullptr);
  // One list fewer than the limit, plus the column inside, makes exactly kMaxNodeDepth nodes.
  EXPECT_TRUE(zbSqlReadBytes(Nested(TzbSqlPSMReader::kMaxNodeDepth - 1), &batch));
}

// The offset is where reading stopped. The list header takes 1 + 4 + 1 + 14 = 20 bytes and the
// count 4; the column header takes 18 and the text length 4, which gives 46. The class named is
// the innermost record, not the list around it.
TEST(SqlNodeStream, StreamErrorNamesTheClassAndTheOffset) {
  TzbBytes bytes;
  zbPutHeader(bytes, "TzbSqlNodeList");
  zbPutInt(bytes, 1);
  zbPutHeader(bytes, "TzbSqlColumn");
  zbPutInt(bytes, 50);
  TzbSqlBlock batch(nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(bytes, &batch); }),
            "Incompatible stream: a text of 50 bytes where 0 remain in the record of TzbSqlColumn "
            "at offset 46");
}

// Fixed-seed mutations of the golden images: every damaged stream gives a
// node or an engine error, never a crash (the sanitizers watch), and what
// reads writes back as it read.
TEST(SqlNodeStream, MutatedGoldenStreamsNeverCrash) {
  std::vector<TzbBytes> seeds;
  for (const TGolden& golden : Goldens()) seeds.push_back(golden.Bytes);
  seeds.push_back(Nested(3));
  // The generator gives the same numbers with every standard library, and the helper below uses a
  // plain remainder, so a failing round comes back on each run.
  std::mt19937 random(46);
  // Gives a number below aLimit, or 0 when the limit is 0. Earlier mutations can leave the buffer
  // empty, and a remainder by zero is undefined.
  auto below = [&](size_t aLimit) { return aLimit == 0 ? 0 : static_cast<size_t>(random() % aLimit); };
  int read = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    TzbBytes bytes = seeds[below(seeds.size())];
    // One to three mutations are applied, one on top of the other.
    for (int m = 0, count = 1 + static_cast<int>(below(3)); m < count; ++m) {
      const size_t at = below(bytes.size());
      switch (below(5)) {
        case 0:
          if (!bytes.empty()) bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          // Flips a single bit, a smaller step than the whole random byte above.
          if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << below(8));
          break;
        case 2:
          // Cuts the stream before position at. A position of 0 leaves nothing.
          bytes.resize(at);
          break;
        case 3: {
          static constexpr uint8_t kEdges[] = {0xFF, 0x00, 0x80, 0x7F};
          // Moves everything behind it by one byte, so lengths and counts are read from the wrong
          // place. In an empty buffer at is 0, which is still a valid place to insert.
          bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), kEdges[below(4)]);
          break;
        }
        default: {
          // Puts the tail of a seed into the middle of the stream. The tail comes from seeds and
          // never from bytes itself, so the insertion cannot disturb its own source.
          const TzbBytes& other = seeds[below(seeds.size())];
          const size_t from = below(other.size());
          bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), other.begin() + static_cast<ptrdiff_t>(from), other.end());
        }
      }
    }
    TzbSqlBlock batch(nullptr);
    try {
      std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(bytes, &batch);
      // Counted before the node is written again. If that step raises an engine error, the round
      // counts as refused as well.
      ++read;
      // A stream that starts with two empty names reads as no node, without an error.
      if (node) {
        node->ToString();
        const TzbBytes again = zbSqlNodeBytes(*node);
        std::unique_ptr<TzbSqlNode> reread = zbSqlReadBytes(again, &batch);
        // The nodes are compared and not the bytes. Input without a tag, or with a class name in
        // another case, reads well but is written back in the current form.
        ASSERT_TRUE(reread && reread->Equals(node.get()));
      }
    } catch (const EzbBaseException&) {
      ++refused;
    }
  }
  // Both outcomes must occur. If everything read or everything was refused, the mutations would
  // exercise only half of the code.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
