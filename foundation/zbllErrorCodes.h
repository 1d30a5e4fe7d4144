#pragma once
// Error codes and their standard texts. A code is category * 256 + sub-code;
// the engine's own codes lie in category $3C.

#include <cstdint>
#include <string>

using TzbErrorCode = uint32_t;

// The text every exception message begins with.
inline constexpr const char* zbMessagePrefix = "ZorbeDB: ";
// Text of a code that has no entry in the table.
inline constexpr const char* zbUnknownErrorText =
    "Unknown (server exception object has unknown error code)";

uint8_t zbErrorCategory(uint32_t aErrorCode) noexcept;
// The standard text of the code, or the default text; never fails.
std::string zbErrorCodeToText(uint32_t aErrorCode);
// Splits at CR, LF and CR LF, drops trailing blank lines and rejoins: two or
// more lines end with CR LF CR LF, one line loses its trailing blanks.
std::string zbTrimTrailingBlankLines(const std::string& aText);
// prefix + "%s [$%x/%d]" or prefix + "%s [no error code]", the text first
// passed through zbTrimTrailingBlankLines.
std::string zbComposeMessage(const std::string& aText, uint32_t aErrorCode);
std::string zbComposeMessageNoCode(const std::string& aText);

// Every code the system raises or tests for: X(name, code, standard text),
// sorted by code, since the text lookup searches it. A code without a text of
// its own carries nullptr and answers zbUnknownErrorText. Clients and logs
// compare the texts: they stay as they are.
#define ZB_ERROR_CODES(X) \
  X(IllegalReentry, 8455, "System has been illegally re-entered.") \
  X(AtBeginningOfTable, 8705, "At beginning of table.") \
  X(AtEndOfTable, 8706, "At end of table.") \
  X(RecordDeleted, 8708, "Record/Key deleted.") \
  X(NoCurrentRecord, 8709, "No current record.") \
  X(NotFound, 8710, "Could not find record.") \
  X(EndOfBlob, 8711, "End of BLOB.") \
  X(ObjectNotFound, 8712, "Could not find object.") \
  X(CorruptHeader, 8961, "Corrupt table/index header.") \
  X(CorruptFile, 8962, "Corrupt file - other than header.") \
  X(CorruptIndex, 8965, "Corrupt index.") \
  X(ReadFailure, 9217, "Read failure.") \
  X(WriteFailure, 9218, "Write failure.") \
  X(CannotAccessDirectory, 9219, "Cannot access directory.") \
  X(CannotAccessFile, 9221, "Cannot access file. File may be in use by another process.") \
  X(NoMemory, 9473, "Insufficient memory for this operation.") \
  X(TableFull, 9479, "Table is full.") \
  X(TooManyClients, 9486, "Too many clients.") \
  X(TooManyIndexes, 9487, "Too many indexes on table.") \
  X(KeyViolation, 9729, "Key violation.") \
  X(MinimumCheckFailed, 9730, "Minimum validity check failed.") \
  X(MaximumCheckFailed, 9731, "Maximum validity check failed.") \
  X(FieldValueRequired, 9732, "Field value required.") \
  X(MasterRecordMissing, 9733, "Master record missing.") \
  X(MasterHasDetails, 9734, "Master has detail records. Cannot delete or modify.") \
  X(FieldIsBlank, 9740, "Field is blank.") \
  X(ExpressionCheckFailed, 9751, "Expression validity check failed.") \
  X(NumberOutOfRange, 9985, "Number is out of range.") \
  X(InvalidParameter, 9986, "Invalid parameter.") \
  X(InvalidHandle, 9990, "Invalid handle to the function.") \
  X(CannotOpenFile, 9992, "Cannot open file.") \
  X(IndexDoesNotExist, 9997, "Index does not exist.") \
  X(InvalidBlobOffset, 9998, "Invalid offset into the BLOB.") \
  X(InvalidDescriptorNumber, 9999, "Invalid descriptor number.") \
  X(InvalidFieldType, 10000, "Invalid field type.") \
  X(InvalidFieldDescriptor, 10001, "Invalid field descriptor.") \
  X(InvalidFieldTransformation, 10002, "Invalid field transformation.") \
  X(InvalidRecordStructure, 10003, "Invalid record structure.") \
  X(InvalidDescriptor, 10004, "Invalid descriptor.") \
  X(InvalidIndexDescriptors, 10005, "Invalid array of index descriptors.") \
  X(NameNotUnique, 10009, "Name not unique in this context.") \
  X(UnknownDatabase, 10014, "Unknown database.") \
  X(InvalidPassword, 10015, "Invalid password given.") \
  X(AliasDirectoryMissing, 10018, "The alias references a directory that does not exist.") \
  X(TranslateError, 10019, "Translate Error. Value out of bounds.") \
  X(CannotSetCursor, 10020, "Cannot set cursor of one table to another.") \
  X(BookmarksDoNotMatch, 10021, "Bookmarks do not match table.") \
  X(InvalidIndexName, 10022, "Invalid index name.") \
  X(InvalidIndexDescriptor, 10023, "Invalid index descriptor.") \
  X(TableDoesNotExist, 10024, "Table does not exist.") \
  X(IndexAlreadyExists, 10027, "Index already exists.") \
  X(InvalidBlobLength, 10029, "Invalid BLOB length.") \
  X(InvalidBlobHandle, 10030, "Invalid BLOB handle in record buffer.") \
  X(TableIsOpen, 10031, "Table is open.") \
  X(UnknownUserOrPassword, 10036, "Unknown user name or password.") \
  X(InvalidFieldName, 10038, "Invalid field name.") \
  X(InvalidTableName, 10039, "Invalid table name.") \
  X(InvalidFileExtension, 10042, "Invalid file extension.") \
  X(InvalidLanguageDriver, 10043, "Invalid language Driver.") \
  X(InvalidFilterHandle, 10050, "Filter handle is invalid") \
  X(InvalidFilter, 10051, "Invalid Filter") \
  X(InvalidAliasName, 10067, "Invalid alias name.") \
  X(InvalidName, 10068, "Invalid name.") \
  X(RecordLocked, 10241, "Record locked by another user.") \
  X(FileLocked, 10245, "File is locked.") \
  X(LockTimeOut, 10249, "Lock time out.") \
  X(CannotOpenExclusive, 10253, "Object cannot be opened for exclusive use.") \
  X(ConflictingLockInSession, 10254, "Conflicting lock in this session.") \
  X(Deadlock, 10255, "A deadlock was detected. You need to rollback this transaction.") \
  X(TransactionInProgress, 10256, "A user transaction is already in progress.") \
  X(NoTransactionInProgress, 10257, "No user transaction is currently in progress.") \
  X(RecordLockFailed, 10258, "Record lock failed.") \
  X(RecordChangedByOther, 10259, "Couldn't perform the edit because another user changed the record.") \
  X(RecordDeletedByOther, 10260, "Couldn't perform the edit because another user deleted or moved the record.") \
  X(InsufficientRights, 10498, "Insufficient table rights for operation.") \
  X(DatabaseReadOnly, 10501, "Database is read only.") \
  X(ReadOnlyField, 10502, "Trying to modify read-only field.") \
  X(EncryptedTablesNotSupported, 10503, "Encrypted tables not supported.") \
  X(FieldNotABlob, 10753, "Field is not a BLOB.") \
  X(NotApplicable, 10756, "Operation not applicable.") \
  X(TableNotIndexed, 10757, "Table is not indexed.") \
  X(NotSameSession, 10760, "Objects are not owned by the same session.") \
  X(TableReadOnly, 10763, "Table is read only.") \
  X(NoAssociatedIndex, 10764, "No associated index.") \
  X(UnknownOSError, 11047, "Unknown internal operating system error.") \
  X(NoServerEngine, 11114, "No ServerEngine is connected to the CommandHandler.") \
  X(LostCommunication, 11276, "Lost communication with network server.") \
  X(CannotConnect, 11278, "Cannot locate or connect to network server.") \
  X(GeneralBlobError, 11896, "General BLOB error.") \
  X(IncompatibleVersion, 12039, "Server is incompatible version.") \
  X(HigherTableLevelRequired, 12040, "Higher table level required") \
  X(NotSupported, 12289, "Capability not supported.") \
  X(BlobModified, 13058, "BLOB has been modified.") \
  X(TableAlreadyExists, 13060, "Table already exists.") \
  X(UpdateAborted, 13062, "Update aborted.") \
  X(InvalidFileData, 15360, "TzbBaseFile contains invalid data") \
  X(CannotCloseFile, 15363, "File could not be closed") \
  X(CopyFileFailed, 15392, "Error when copying a file") \
  X(DeleteFileFailed, 15393, "Error when deleting a file") \
  X(RenameFileFailed, 15394, "Error when renaming a file") \
  X(BlockNumberOutOfRange, 15409, "Block number is either < 0, or >= number of blocks in file") \
  X(InvalidRecordReference, 15412, "Record reference number is invalid") \
  X(NotADataBlock, 15413, "Block read from file is not a data block") \
  X(NoFileHeaderAccess, 15414, "A TzbServerEngine without file header access factories has been detected. Please add \"zbseAllEngines\" to your program's USES clause, and recompile.") \
  X(TableFromNewerVersion, 15415, "The table cannot be opened because it was created with a newer version of ZorbeDB.") \
  X(NotAHeapBlock, 15416, "Block read from file is not a heap block") \
  X(NotAStreamBlock, 15421, "Block read from file is not a stream block") \
  X(NotAnIndexBlock, 15424, "Block read from file is not an index block") \
  X(IndexNumberOutOfRange, 15425, "Index number passed to routine is out of range") \
  X(FileBlobOpenFailed, 15440, "An error occurred when opening the external file for a file BLOB") \
  X(FileBlobReadFailed, 15441, "An error occurred when reading the external file for a file BLOB") \
  X(FileBlobCloseFailed, 15442, "An error occurred when closing the external file for a file BLOB") \
  X(TransactionCorrupt, 15443, "The transaction was corrupt due to an earlier failure. No commit took place. You need to rollback this transaction.") \
  X(FilterTimedOut, 15444, "The filter timed out.") \
  X(TimedOut, 15461, "The operation could not be completed in the allotted time.") \
  X(SessionNotConnected, 15465, "The session is not connected to a server engine.") \
  X(IncompatibleDictionaries, 15488, "The cursor dictionaries are incompatible. Verify the correct field types, lengths, units, and decimal places have been specified.") \
  X(CursorsOnSameTable, 15489, "The cursors may not reference the same table for this operation.") \
  X(BlobTooLarge, 15490, "BLOB size exceeds maximum size.") \
  X(IncompatibleSubEngine, 15491, "Sub-Engine is incompatible with the selected file header structure.") \
  X(InvalidSegment, 15492, "Invalid segment number") \
  X(SegmentDeleted, 15493, "Segment has been deleted") \
  X(MaxKeySizeExceeded, 15494, "Maximum key size has been exceeded") \
  X(MaxRecordSizeExceeded, 15495, "Maximum record size has been exceeded") \
  X(TempStorageInvalidBlock, 15496, "Temporary Storage: Invalid block number") \
  X(TempStorageFull, 15497, "Temporary Storage: Full") \
  X(IncompatibleStream, 15498, "Incompatible stream") \
  X(UnsupportedDescriptor, 15499, "Unsupported dictionary descriptor") \
  X(DictionaryReadOnly, 15500, "The data dictionary is read only") \
  X(DuplicatedAutoInc, 15501, "Duplicated autoinc field") \
  X(ObjectInUse, 15502, "Object is currently in use") \
  X(UnsupportedSubEngine, 15503, "Specified sub-engine is not supported") \
  X(UnsupportedHeaderAccess, 15504, "Specified file header access is not supported") \
  X(ServerNameNotSet, 15505, "Servername of the transport is not set") \
  X(DuplicatedRecRev, 15506, "Duplicated RecRev field") \
  X(Signal, 15507, "A SIGNAL has been raised") \
  X(DatabasesOnSameFolder, 15508, "The databases may not reference the same folder for this operation.") \
  X(RecoveryFailed, 15509, "Recovery failed.") \
  X(IndexNotEmpty, 15511, "Index is not empty.") \
  X(NoErrorCode, 15520, nullptr) \
  X(UnexpectedException, 15521, "Unknown (unexpected exception object raised)") \
  X(MessageUnrecognized, 15522, "Message is unrecognized.") \
  X(ConversionFailed, 15540, "The value cannot be converted to the requested type.") \
  X(ViewNotUpdatable, 15541, "A view cannot be the target of UPDATE or DELETE.") \
  X(StatementMemoryExceeded, 15542, "The statement needs more memory than its budget allows.")

// The codes by name: zbErr::NameNotUnique is 10009.
namespace zbErr {
#define ZB_ERROR_CODE_CONSTANT(aName, aCode, aText) inline constexpr uint32_t aName = aCode;
ZB_ERROR_CODES(ZB_ERROR_CODE_CONSTANT)
#undef ZB_ERROR_CODE_CONSTANT
}  // namespace zbErr
