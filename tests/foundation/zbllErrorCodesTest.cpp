#include "foundation/zbllErrorCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

struct TableRow {
  uint32_t Code;
  const char* Hex;
  const char* Text;
};

// The published table: decimal code, hexadecimal code, standard text.
const TableRow kTable[] = {
    {8455, "2107", "System has been illegally re-entered."},
    {8705, "2201", "At beginning of table."},
    {8706, "2202", "At end of table."},
    {8708, "2204", "Record/Key deleted."},
    {8709, "2205", "No current record."},
    {8710, "2206", "Could not find record."},
    {8711, "2207", "End of BLOB."},
    {8712, "2208", "Could not find object."},
    {8961, "2301", "Corrupt table/index header."},
    {8962, "2302", "Corrupt file - other than header."},
    {8965, "2305", "Corrupt index."},
    {9217, "2401", "Read failure."},
    {9218, "2402", "Write failure."},
    {9219, "2403", "Cannot access directory."},
    {9221, "2405", "Cannot access file. File may be in use by another process."},
    {9473, "2501", "Insufficient memory for this operation."},
    {9479, "2507", "Table is full."},
    {9486, "250E", "Too many clients."},
    {9487, "250F", "Too many indexes on table."},
    {9729, "2601", "Key violation."},
    {9730, "2602", "Minimum validity check failed."},
    {9731, "2603", "Maximum validity check failed."},
    {9732, "2604", "Field value required."},
    {9733, "2605", "Master record missing."},
    {9734, "2606", "Master has detail records. Cannot delete or modify."},
    {9740, "260C", "Field is blank."},
    {9751, "2617", "Expression validity check failed."},
    {9985, "2701", "Number is out of range."},
    {9986, "2702", "Invalid parameter."},
    {9990, "2706", "Invalid handle to the function."},
    {9992, "2708", "Cannot open file."},
    {9997, "270D", "Index does not exist."},
    {9998, "270E", "Invalid offset into the BLOB."},
    {9999, "270F", "Invalid descriptor number."},
    {10000, "2710", "Invalid field type."},
    {10001, "2711", "Invalid field descriptor."},
    {10002, "2712", "Invalid field transformation."},
    {10003, "2713", "Invalid record structure."},
    {10004, "2714", "Invalid descriptor."},
    {10005, "2715", "Invalid array of index descriptors."},
    {10009, "2719", "Name not unique in this context."},
    {10014, "271E", "Unknown database."},
    {10015, "271F", "Invalid password given."},
    {10018, "2722", "The alias references a directory that does not exist."},
    {10019, "2723", "Translate Error. Value out of bounds."},
    {10020, "2724", "Cannot set cursor of one table to another."},
    {10021, "2725", "Bookmarks do not match table."},
    {10022, "2726", "Invalid index name."},
    {10023, "2727", "Invalid index descriptor."},
    {10024, "2728", "Table does not exist."},
    {10027, "272B", "Index already exists."},
    {10029, "272D", "Invalid BLOB length."},
    {10030, "272E", "Invalid BLOB handle in record buffer."},
    {10031, "272F", "Table is open."},
    {10036, "2734", "Unknown user name or password."},
    {10038, "2736", "Invalid field name."},
    {10039, "2737", "Invalid table name."},
    {10042, "273A", "Invalid file extension."},
    {10043, "273B", "Invalid language Driver."},
    {10050, "2742", "Filter handle is invalid"},
    {10051, "2743", "Invalid Filter"},
    {10067, "2753", "Invalid alias name."},
    {10068, "2754", "Invalid name."},
    {10241, "2801", "Record locked by another user."},
    {10245, "2805", "File is locked."},
    {10249, "2809", "Lock time out."},
    {10253, "280D", "Object cannot be opened for exclusive use."},
    {10254, "280E", "Conflicting lock in this session."},
    {10255, "280F", "A deadlock was detected. You need to rollback this transaction."},
    {10256, "2810", "A user transaction is already in progress."},
    {10257, "2811", "No user transaction is currently in progress."},
    {10258, "2812", "Record lock failed."},
    {10259, "2813", "Couldn't perform the edit because another user changed the record."},
    {10260, "2814", "Couldn't perform the edit because another user deleted or moved the record."},
    {10498, "2902", "Insufficient table rights for operation."},
    {10501, "2905", "Database is read only."},
    {10502, "2906", "Trying to modify read-only field."},
    {10503, "2907", "Encrypted tables not supported."},
    {10753, "2A01", "Field is not a BLOB."},
    {10756, "2A04", "Operation not applicable."},
    {10757, "2A05", "Table is not indexed."},
    {10760, "2A08", "Objects are not owned by the same session."},
    {10763, "2A0B", "Table is read only."},
    {10764, "2A0C", "No associated index."},
    {11047, "2B27", "Unknown internal operating system error."},
    {11114, "2B6A", "No ServerEngine is connected to the CommandHandler."},
    {11276, "2C0C", "Lost communication with network server."},
    {11278, "2C0E", "Cannot locate or connect to network server."},
    {11896, "2E78", "General BLOB error."},
    {12039, "2F07", "Server is incompatible version."},
    {12040, "2F08", "Higher table level required"},
    {12289, "3001", "Capability not supported."},
    {13058, "3302", "BLOB has been modified."},
    {13060, "3304", "Table already exists."},
    {13062, "3306", "Update aborted."},
    {15360, "3C00", "TzbBaseFile contains invalid data"},
    {15363, "3C03", "File could not be closed"},
    {15392, "3C20", "Error when copying a file"},
    {15393, "3C21", "Error when deleting a file"},
    {15394, "3C22", "Error when renaming a file"},
    {15409, "3C31", "Block number is either < 0, or >= number of blocks in file"},
    {15412, "3C34", "Record reference number is invalid"},
    {15413, "3C35", "Block read from file is not a data block"},
    {15414, "3C36", "A TzbServerEngine without file header access factories has been detected. Please add \"zbseAllEngines\" to your program's USES clause, and recompile."},
    {15415, "3C37", "The table cannot be opened because it was created with a newer version of ZorbeDB."},
    {15416, "3C38", "Block read from file is not a heap block"},
    {15421, "3C3D", "Block read from file is not a stream block"},
    {15424, "3C40", "Block read from file is not an index block"},
    {15425, "3C41", "Index number passed to routine is out of range"},
    {15440, "3C50", "An error occurred when opening the external file for a file BLOB"},
    {15441, "3C51", "An error occurred when reading the external file for a file BLOB"},
    {15442, "3C52", "An error occurred when closing the external file for a file BLOB"},
    {15443, "3C53", "The transaction was corrupt due to an earlier failure. No commit took place. You need to rollback this transaction."},
    {15444, "3C54", "The filter timed out."},
    {15461, "3C65", "The operation could not be completed in the allotted time."},
    {15465, "3C69", "The session is not connected to a server engine."},
    {15488, "3C80", "The cursor dictionaries are incompatible. Verify the correct field types, lengths, units, and decimal places have been specified."},
    {15489, "3C81", "The cursors may not reference the same table for this operation."},
    {15490, "3C82", "BLOB size exceeds maximum size."},
    {15491, "3C83", "Sub-Engine is incompatible with the selected file header structure."},
    {15492, "3C84", "Invalid segment number"},
    {15493, "3C85", "Segment has been deleted"},
    {15494, "3C86", "Maximum key size has been exceeded"},
    {15495, "3C87", "Maximum record size has been exceeded"},
    {15496, "3C88", "Temporary Storage: Invalid block number"},
    {15497, "3C89", "Temporary Storage: Full"},
    {15498, "3C8A", "Incompatible stream"},
    {15499, "3C8B", "Unsupported dictionary descriptor"},
    {15500, "3C8C", "The data dictionary is read only"},
    {15501, "3C8D", "Duplicated autoinc field"},
    {15502, "3C8E", "Object is currently in use"},
    {15503, "3C8F", "Specified sub-engine is not supported"},
    {15504, "3C90", "Specified file header access is not supported"},
    {15505, "3C91", "Servername of the transport is not set"},
    {15506, "3C92", "Duplicated RecRev field"},
    {15507, "3C93", "A SIGNAL has been raised"},
    {15508, "3C94", "The databases may not reference the same folder for this operation."},
    {15509, "3C95", "Recovery failed."},
    {15511, "3C97", "Index is not empty."},
    {15521, "3CA1", "Unknown (unexpected exception object raised)"},
    {15522, "3CA2", "Message is unrecognized."},
    {15540, "3CB4", "The value cannot be converted to the requested type."},
    {15541, "3CB5", "A view cannot be the target of UPDATE or DELETE."},
    {15542, "3CB6", "The statement needs more memory than its budget allows."},
};

TEST(ErrorCodes, EveryTableCodeHasItsTextAndMessage) {
  for (const TableRow& row : kTable) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(zbErrorCodeToText(row.Code), row.Text);
    EXPECT_EQ(zbComposeMessage(row.Text, row.Code),
              std::string("ZorbeDB: ") + row.Text + " [$" + row.Hex + "/" +
                  std::to_string(row.Code) + "]");
  }
}

TEST(ErrorCodes, OnlyTableCodesHaveTextsAndNoTextRepeats) {
  std::map<uint32_t, std::string> expected;
  for (const TableRow& row : kTable) expected.emplace(row.Code, row.Text);
  ASSERT_EQ(expected.size(), std::size(kTable));

  std::map<uint32_t, std::string> found;
  std::set<std::string> texts;
  for (uint32_t code = 0; code <= 0x1FFFF; ++code) {
    const std::string text = zbErrorCodeToText(code);
    if (text == zbUnknownErrorText) continue;
    found.emplace(code, text);
    EXPECT_TRUE(texts.insert(text).second) << "text repeated at " << code;
  }
  EXPECT_EQ(found, expected);
}

TEST(ErrorCodes, UnlistedCodesGetTheDefaultText) {
  for (uint32_t code : {0u, 15520u, 9728u, 0xFFFFFFFFu}) {
    EXPECT_EQ(zbErrorCodeToText(code), "Unknown (server exception object has unknown error code)");
  }
}

struct NamedErrorCode {
  const char* Name;
  uint32_t Code;
  const char* Text;  // nullptr: no text of its own
};

const NamedErrorCode kNamedErrorCodes[] = {
#define ZB_TEST_NAMED_ERROR_CODE(aName, aCode, aText) {#aName, zbErr::aName, aText},
    ZB_ERROR_CODES(ZB_TEST_NAMED_ERROR_CODE)
#undef ZB_TEST_NAMED_ERROR_CODE
};

TEST(ErrorCodes, NamesHaveCodesOfTheirOwnInOrderAndTheirTexts) {
  for (size_t i = 0; i < std::size(kNamedErrorCodes); ++i) {
    const NamedErrorCode& named = kNamedErrorCodes[i];
    SCOPED_TRACE(named.Name);
    // Ascending: no two names share a code, and the text lookup can search.
    if (i > 0) {
      EXPECT_LT(kNamedErrorCodes[i - 1].Code, named.Code) << kNamedErrorCodes[i - 1].Name;
    }
    EXPECT_EQ(zbErrorCodeToText(named.Code), named.Text ? named.Text : zbUnknownErrorText);
  }
}

TEST(ErrorCodes, CategoryIsTheSecondByte) {
  EXPECT_EQ(zbErrorCategory(15461), 0x3C);
  EXPECT_EQ(zbErrorCategory(10249), 0x28);
  EXPECT_EQ(zbErrorCategory(0), 0);
  EXPECT_EQ(zbErrorCategory(0x12345678), 0x56);
}

TEST(ErrorCodes, TrimTrailingBlankLines) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n \n\r\n", ""},
      {"  one line \t", "  one line"},
      {"one\r\n  \n", "one"},
      {"first\nsecond\n\n", "first\r\nsecond\r\n\r\n"},
      {"a\rb\r\nc", "a\r\nb\r\nc\r\n\r\n"},
      {"\n\na\n\nb \n \t\n", "\r\n\r\na\r\n\r\nb \r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(zbTrimTrailingBlankLines(c.In), c.Out);
  }
}

TEST(ErrorCodes, ComposedMessages) {
  EXPECT_EQ(zbComposeMessage("Key violation.", 9729), "ZorbeDB: Key violation. [$2601/9729]");
  EXPECT_EQ(zbComposeMessage("first\nsecond\n\n", 10031),
            "ZorbeDB: first\r\nsecond\r\n\r\n [$272F/10031]");
  EXPECT_EQ(zbComposeMessage("", 9729), "ZorbeDB:  [$2601/9729]");
  // The decimal form is signed 32-bit.
  EXPECT_EQ(zbComposeMessage("x", 0x80000001u), "ZorbeDB: x [$80000001/-2147483647]");
  EXPECT_EQ(zbComposeMessageNoCode("Something failed  "),
            "ZorbeDB: Something failed [no error code]");
}

}  // namespace
