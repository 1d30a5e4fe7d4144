/*
 * Runs SQL statements for a database engine: a statement turns a text into a bound tree, or loads
 * a stored procedure, then executes it and writes the reply to a stream. Control passes through
 * ssPrepare, ssSetParams, ssExec and ssGetParams, and ssExec leaves the work to RunExec and
 * WriteExecReply. The secrets found in the text at preparation mask what later goes to error
 * replies, the event log and the statement log. The engine keeps its statements in a linked list,
 * guarded by the same padlock as the statement log. TCall counts the calls running on a statement,
 * so that a stopping engine waits for them before it frees anything.
 */
#include "sql/engine/zbsqlEngine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdValueConversion.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbClasses.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"
#include "foundation/zbllThread.h"
#include "platform/zbRtl.h"
#include "platform/zbSystem.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/engine/zbsqlEngineFilters.h"

namespace {

[[noreturn]] void EngineAssertionFailure(int aLine) { zbAssertionFailure("zbsqlEngine", aLine); }

// SaveSettingsToStream writes this number ahead of the engine's own values, and
// LoadSettingsFromStream refuses any other. The reader has no branch for a second layout, so a
// change to the values written needs a new number and a reader to match.
constexpr int32_t kSettingsVersion = 1;
// Client versions from this one read the index identifier of a result.
constexpr int32_t kIndexIdVersion = 20000;
// The code page number of UTF-8, given to the parameter conversions in both directions.
constexpr uint16_t kUtf8 = 65001;
// The log's own session, database and cursor.
constexpr uint32_t kStmtLogTimeout = 10000;
constexpr int32_t kStmtLogClientVersion = 41201;
// How often a stop that waits for running statements says so.
constexpr uint64_t kStopWaitLogIntervalMs = 60000;

// The default is an empty string whatever the type. Settings that need a real default, limits or a
// hint are built by hand in GetConfigSettings instead.
void Declare(TzbBaseSettings& aSettings, const std::string& aName, TzbSettingType aType, const std::string& aLabel) {
  aSettings.AddSetting(std::make_unique<TzbSetting>(aName, aType, Variant(std::string()), aLabel));
}

// Text for a client reader: the ANSI code page, which the readers use too.
std::string AnsiText(const std::string& aUtf8) {
  // A text that does not convert goes out as its UTF-8 bytes, so the client still gets something
  // to read instead of an empty message.
  std::string out;
  if (zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aUtf8), out)) return out;
  return aUtf8;
}

// Writes the four bytes in the machine's own order; nothing here swaps them.
void WriteInt32(TStream& aStream, int32_t aValue) { aStream.WriteBuffer(&aValue, sizeof aValue); }

// Puts the text of the operation into the thread's exception-context
// record while it runs, and takes it out again.
class TQueryContext {
 public:
  // The earlier text is saved and put back, so contexts can nest: when an inner one ends, the
  // record names the outer operation again. Without a record both ends do nothing.
  explicit TQueryContext(const std::u16string& aText) : fInfo(zbGetExceptionHookInfo()) {
    if (!fInfo) return;
    fSaved = fInfo->ehiQuery;
    fInfo->ehiQuery = zbUtf16ToUtf8(aText);
  }
  ~TQueryContext() {
    if (fInfo) fInfo->ehiQuery = fSaved;
  }
  TQueryContext(const TQueryContext&) = delete;
  TQueryContext& operator=(const TQueryContext&) = delete;

 private:
  TzbExceptionHookInfo* fInfo;
  std::string fSaved;
};

// Ties the release to the scope, so that a throw or an early return in ssPrepare or RunExec still
// ends the hold. Copying is barred because a copy would release a second time.
class TDeadlineHold {
 public:
  TDeadlineHold() noexcept { zbHoldDeadline(); }
  ~TDeadlineHold() { zbReleaseDeadline(); }
  TDeadlineHold(const TDeadlineHold&) = delete;
  TDeadlineHold& operator=(const TDeadlineHold&) = delete;
};

// Pairs entering and leaving by scope, as TDeadlineHold does. RunExec takes aDelay from the
// PRIORITY_REDUCTION_TIMEOUT option and passes 0 when the option gives no number.
class TPrioritySection {
 public:
  explicit TPrioritySection(uint32_t aDelay) noexcept { zbEnterPrioritySection(aDelay, zbThreadPriorityLowest); }
  ~TPrioritySection() { zbLeavePrioritySection(); }
  TPrioritySection(const TPrioritySection&) = delete;
  TPrioritySection& operator=(const TPrioritySection&) = delete;
};

// The text of a converted failure: the custom message the conversion kept
// for this thread, else the exception's own message.
std::string FailureText(std::exception_ptr aError) {
  uint32_t code = 0;
  std::string custom;
  EzbBaseException::GetLastConvertedException(code, custom);
  if (!custom.empty()) return custom;
  try {
    // An exception_ptr gives no access to its object, so the exception is thrown again here just
    // to reach its message.
    std::rethrow_exception(aError);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Adds to the thread's text of the failure aCode that the failed execution
// rolled its transaction back.
void NoteRolledBack(uint32_t aCode) {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  // A kept text with another code belongs to some other failure and must not be extended. The
  // marker for the standard text takes its place, or an empty text when there is no error code.
  if (code != aCode || text.empty()) text = aCode == zbErr::NoErrorCode ? std::string() : zbStandardTextMarker();
  EzbBaseException::SetLastConvertedException(aCode, text + "\r\nThe transaction was rolled back.");
}

// Drops what a statement node with parameters cached for the old values.
void InvalidateParamDependentResults(TzbSqlNode* aNode, TObject*) {
  // Used as a callback of Traverse, which hands it nodes of all kinds; only root nodes that have
  // parameters react. The second argument is part of the callback's signature and is not needed.
  auto* root = dynamic_cast<TzbSqlRootNode*>(aNode);
  if (root && root->Parameters() > 0) root->ParametersChanged();
}

}  // namespace

// ---------------------------------------------------------------------------
// Secrets of a statement text

namespace {

// The mask brings its own quotes, so a masked text still has a string literal where the secret
// stood.
constexpr char16_t kSecretMask[] = u"'***'";

// Masks every quoted run from aFrom on: the part of a text the tokenizer
// could not read may still hold a secret.
void MaskQuotedRuns(std::u16string& aText, size_t aFrom, std::vector<std::string>& aSecrets) {
  // Works on quotes alone, without tokens. From 0, the text TO 'abc with no closing quote becomes
  // TO '***' and yields abc, since an open run reaches to the end. A doubled quote ends one run
  // and starts the next: 'a''b' becomes '***''***' and yields a and b.
  std::u16string out = aText.substr(0, aFrom);
  for (size_t i = aFrom; i < aText.size();) {
    if (aText[i] != u'\'') {
      out += aText[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < aText.size() && aText[end] != u'\'') ++end;
    aSecrets.push_back(zbUtf16ToUtf8(aText.substr(i + 1, end - i - 1)));
    out += kSecretMask;
    i = end < aText.size() ? end + 1 : end;
  }
  aText = std::move(out);
}

}  // namespace

namespace {

// Literals nest in literals no deeper than this is looked into (each level
// doubles the quotes of the one inside).
constexpr int32_t kEngineSecretsNesting = 4;

// A literal's text as SQL: without its quotes, a doubled quote as one.
std::u16string EngineSecretsUnquoted(std::u16string_view aLiteral) {
  std::u16string text;
  // The bounds leave out the first and last character, which are the quotes. In 'a''b' the quote
  // at index 2 is copied and the one at 3 skipped, which gives a'b.
  for (size_t i = 1; i + 1 < aLiteral.size(); ++i) {
    text += aLiteral[i];
    if (aLiteral[i] == u'\'' && aLiteral[i + 1] == u'\'') ++i;
  }
  return text;
}

// The reverse of EngineSecretsUnquoted: a'b becomes 'a''b', ready to stand in the outer text
// again.
std::u16string EngineSecretsQuoted(std::u16string_view aText) {
  std::u16string literal = u"'";
  for (char16_t c : aText) {
    literal += c;
    if (c == u'\'') literal += c;
  }
  return literal + u"'";
}

// Whether a literal may hold statement text with a secret: only then is it
// looked into.
bool EngineSecretsMayHold(std::u16string_view aText) {
  // Characters outside ASCII become a question mark, which cannot be part of either word and keeps
  // toupper within its valid range. A false hit costs one more tokenizing, but a miss would leave
  // a secret unmasked, so a new pattern in EngineSecretsOf needs its keyword here too.
  std::string upper;
  for (char16_t c : aText) upper += c < 0x80 ? static_cast<char>(std::toupper(static_cast<int>(c))) : '?';
  return upper.find("PASSWORD") != std::string::npos || upper.find("ENCRYPT") != std::string::npos;
}

// With aTokens, the tokens of aText (which point into it) and whether they
// are all of it go to the caller, who parses them.
TzbSqlSecrets EngineSecretsOf(const std::u16string& aText, int32_t aNesting,
                              std::unique_ptr<TTokenList>* aTokens = nullptr, bool* aComplete = nullptr) {
  TzbSqlSecrets result;
  result.Masked = aText;
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  const bool complete = tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false, tokens);
  // Hands the tokens to the caller on the way out, after the code below has finished reading them,
  // and does so on an exception as well. The object is declared after tokens and is therefore
  // destroyed before it, while there is still something to move.
  struct THandOver {
    std::unique_ptr<TTokenList>& From;
    std::unique_ptr<TTokenList>* To;
    bool Complete;
    bool* CompleteTo;
    ~THandOver() {
      if (CompleteTo) *CompleteTo = Complete;
      if (To) *To = std::move(From);
    }
  } handOver{tokens, aTokens, complete, aComplete};
  // The tokenizer may leave no list at all. The count is then 0, kind answers -1 for any index,
  // and range is not reached.
  const int32_t count = tokens ? tokens->TokenCount() : 0;
  const char16_t* base = aText.data();
  // The ranges of the literals to mask, in text order, each with its
  // replacement.
  struct TRange {
    size_t Start, End;
    std::u16string Replacement;
  };
  std::vector<TRange> ranges;
  // Answers -1 outside the list, so the patterns below can look one or two tokens ahead without
  // checking for the end.
  auto kind = [&](int32_t aIndex) { return aIndex >= 0 && aIndex < count ? tokens->GetTokenType(aIndex) : -1; };
  // Tokens hold pointers into the buffer of aText. Subtracting its start turns them into offsets,
  // which holds only while aText is neither changed nor moved.
  auto range = [&](int32_t aIndex) {
    return std::pair(static_cast<size_t>(tokens->GetTokenBufferStart(aIndex) - base),
                     static_cast<size_t>(tokens->GetTokenBufferEnd(aIndex) - base));
  };
  // Marks the literals that are masked whole, so that the pass for nested statements does not add
  // a second range for the same token.
  std::vector<bool> masked(static_cast<size_t>(std::max(count, 0)), false);
  // Ignores whatever is not a string literal, so a caller can pass the index where a secret would
  // stand without looking first.
  auto mask = [&](int32_t aIndex) {
    if (kind(aIndex) != tkCharacterStringLiteral) return;
    masked[static_cast<size_t>(aIndex)] = true;
    const auto [start, end] = range(aIndex);
    ranges.push_back({start, end, kSecretMask});
    // The value without its quotes, doubled quotes as they stand.
    if (end - start >= 2) result.Values.push_back(zbUtf16ToUtf8(aText.substr(start + 1, end - start - 2)));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = kind(i);
    // The inner loop moves i itself, starting behind the two keywords and stopping at the
    // semicolon or the end. The outer loop then goes on behind the semicolon, with the next
    // statement of the batch.
    if (k == tkSET && kind(i + 1) == tkPASSWORDS) {
      // Every literal of the statement is a password.
      for (i += 2; i < count && kind(i) != tkSemicolon; ++i) mask(i);
    } else if (k == tkSYSTEMPASSWORD && kind(i + 1) == tkTO) {
      // The literal is the third token of the pattern: the keyword at i, TO at i + 1 and the
      // password at i + 2.
      mask(i + 2);
    } else if (k == tkENCRYPT && kind(i + 1) == tkWITH) {
      mask(i + 2);
    }
  }
  // A literal that is itself a statement text (EXECUTE IMMEDIATE's, or one
  // a routine keeps to build one) has its own secrets masked inside it.
  if (aNesting < kEngineSecretsNesting)
    for (int32_t i = 0; i < count; ++i) {
      if (kind(i) != tkCharacterStringLiteral || masked[static_cast<size_t>(i)]) continue;
      const auto [start, end] = range(i);
      const std::u16string_view literal(aText.data() + start, end - start);
      if (literal.size() < 2 || !EngineSecretsMayHold(literal)) continue;
      const TzbSqlSecrets inner = EngineSecretsOf(EngineSecretsUnquoted(literal), aNesting + 1);
      // A literal without an inner secret gets no range, so it stays exactly as written instead of
      // being unquoted and quoted again.
      if (inner.Values.empty()) continue;
      // The inner text is masked first and then quoted for its place in the outer one. The literal
      // '... ENCRYPT WITH ''abc''' is looked into as ... ENCRYPT WITH 'abc', masked to ... ENCRYPT
      // WITH '***', and put back as '... ENCRYPT WITH ''***'''.
      ranges.push_back({start, end, EngineSecretsQuoted(inner.Masked)});
      for (const std::string& value : inner.Values) {
        // The value is kept in two spellings, since a message may quote either text. A value a''b
        // of the inner statement stands as a''''b in the outer one, and Mask looks for both.
        result.Values.push_back(value);
        // As the outer text writes it.
        result.Values.push_back(zbUtf16ToUtf8(EngineSecretsQuoted(zbUtf8ToUtf16(value))).substr(1));
        result.Values.back().pop_back();
      }
    }
  // The two passes above add ranges independently, so they are not in text order yet. The copying
  // below needs them ascending and apart, because r.Start - at is unsigned and would wrap
  // otherwise.
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
  size_t tail = aText.size();
  // The end of the last token is where reading stopped, and from there on quotes are all there is
  // to go by. Without any token that is the whole text.
  if (!complete) tail = count > 0 ? static_cast<size_t>(tokens->GetTokenBufferEnd(count - 1) - base) : 0;
  std::u16string out;
  size_t at = 0;
  for (const TRange& r : ranges) {
    out.append(aText, at, r.Start - at);
    out += r.Replacement;
    at = r.End;
  }
  out.append(aText, at, std::u16string::npos);
  // Masks may be shorter than what they replace, so this difference can wrap below zero; adding it
  // to tail wraps it back. If a literal of 12 characters became the mask of 5, the shift stands
  // for -7 and a tail of 40 moves to 33. The full shift applies because all ranges end at or
  // before tail.
  const size_t shift = out.size() - aText.size();
  if (tail < aText.size()) MaskQuotedRuns(out, tail + shift, result.Values);
  result.Masked = std::move(out);
  // An empty value would match at any position. Mask would replace nothing with three asterisks,
  // find the next match right behind them and go on without end.
  std::erase_if(result.Values, [](const std::string& aValue) { return aValue.empty(); });
  // Longer values first, so that a value inside another is no help.
  std::sort(result.Values.begin(), result.Values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  result.Values.erase(std::unique(result.Values.begin(), result.Values.end()), result.Values.end());
  return result;
}

}  // namespace

TzbSqlSecrets zbSqlSecretsOf(const std::u16string& aText) { return EngineSecretsOf(aText, 0); }

// The tokens handed out point into aText, so the caller has to keep that very string alive and
// unmoved for as long as it uses them.
TzbSqlSecrets zbSqlSecretsOf(const std::u16string& aText, std::unique_ptr<TTokenList>& aTokens, bool& aComplete) {
  return EngineSecretsOf(aText, 0, &aTokens, &aComplete);
}

std::string TzbSqlSecrets::Mask(const std::string& aText) const {
  std::string text = aText;
  for (const std::string& value : Values) {
    // The search goes on behind the three asterisks, so a value made of asterisks cannot match its
    // own replacement. The order of Values matters: with abcd before abc the text abcd becomes
    // ***, the other way round it would become ***d.
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
      text.replace(at, value.size(), "***");
  }
  return text;
}

// ---------------------------------------------------------------------------
// TzbSqlEngine

TzbSqlEngine::TzbSqlEngine(TComponent* aOwner) : TzbBaseSqlEngine(aOwner) { SetDisplayCategory("SQL Engine"); }

TzbSqlEngine::~TzbSqlEngine() = default;

// A statement reads the mode when EnsureProxy gets its proxy and then keeps that proxy until it is
// destroyed, so a later change would not reach it.
void TzbSqlEngine::SetDictionaryMode(TzbSqlPSMDictionaryMode aValue) {
  scCheckInactive();
  sqeDictionaryMode = aValue;
}

// Returns a copy made under the padlock, because the setter may replace the string from another
// thread. The cast is needed since holding the padlock changes it and the method is const.
std::string TzbSqlEngine::StmtLogTableName() const {
  TzbPadlockHold hold(const_cast<TzbPadlock&>(sqeStatementsPadlock));
  return sqeStmtLogTableName;
}

void TzbSqlEngine::SetStmtLogTableName(const std::string& aValue) {
  TzbPadlockHold hold(sqeStatementsPadlock);
  sqeStmtLogTableName = aValue;
}

std::string TzbSqlEngine::StmtLogPathName() const {
  TzbPadlockHold hold(const_cast<TzbPadlock&>(sqeStatementsPadlock));
  return sqeStmtLogPathName;
}

void TzbSqlEngine::SetStmtLogPathName(const std::string& aValue) {
  TzbPadlockHold hold(sqeStatementsPadlock);
  sqeStmtLogPathName = aValue;
}

// Walks the whole list under the padlock, so the cost grows with the number of statements. One
// that is being destroyed still counts until its destructor has unlinked it.
int32_t TzbSqlEngine::StatementCount() {
  TzbPadlockHold hold(sqeStatementsPadlock);
  int32_t count = 0;
  for (TzbSqlStatement* statement = sqeStatementsHead; statement; statement = statement->sqsSqlEngineNext) ++count;
  return count;
}

// Nothing here keeps the log closed: the next statement logged would have StmtLogOpen open it
// again.
void TzbSqlEngine::PrepareShutdown() {
  TzbPadlockHold hold(sqeStatementsPadlock);
  StmtLogClose();
}

// Closes from the inside out, table before database before session, as each was opened through the
// next. Every pointer is cleared, so a second call does nothing and StmtLogOpen knows what to open
// anew. The callers hold sqeStatementsPadlock.
void TzbSqlEngine::StmtLogClose() noexcept {
  if (sqeStmtLogTable) {
    sqeStmtLogTable->_Release();
    sqeStmtLogTable = nullptr;
  }
  if (sqeStmtLogDatabase) {
    TzbAbstractServerObject::FreeObject(sqeStmtLogDatabase);
    sqeStmtLogDatabase = nullptr;
  }
  if (sqeStmtLogSession) {
    TzbAbstractServerObject::FreeObject(sqeStmtLogSession);
    sqeStmtLogSession = nullptr;
  }
}

// Remembers the last cause and stays silent while it repeats, so a log folder that cannot be
// opened gives one warning instead of one for each statement. Two causes that alternate are
// reported each time. The remembered text has no lock of its own; the callers hold
// sqeStatementsPadlock.
void TzbSqlEngine::StmtLogFailed(const std::string& aWhat, std::exception_ptr aError) {
  std::string cause = aWhat;
  if (aError) cause += ": " + FailureText(aError);
  if (cause == sqeStmtLogLastCause) return;
  sqeStmtLogLastCause = cause;
  lcLog("The statement log is not written: " + cause, 0, lpWarn);
}

namespace {

// StmtLogBegin and StmtLogComplete set these fields by name, so a renamed field has to change
// there as well. The dictionary is used just to build a table that does not exist yet; an existing
// one is opened with the fields it has.
std::unique_ptr<TzbDataDictionary> StatementLogDictionary() {
  auto dictionary = std::make_unique<TzbDataDictionary>();
  TzbFieldsDescriptor* fields = dictionary->FieldsDescriptor();
  fields->AddField("LogID", "", zbtAutoInc, 10, 0, true);
  fields->AddField("Finished", "", zbtBoolean, 0, 0, true);
  fields->AddField("StartTime", "", zbtDateTime, 0, 0, true);
  fields->AddField("EndTime", "", zbtDateTime, 0, 0, false);
  fields->AddField("AliasName", "", zbtWideString, 100, 0, true);
  fields->AddField("UserName", "", zbtWideString, 100, 0, false);
  fields->AddField("Timeout", "", zbtWord32, 10, 0, false);
  fields->AddField("ErrorCode", "", zbtInt32, 0, 0, false);
  fields->AddField("ErrorString", "", zbtBlobMemo, 0, 0, false);
  fields->AddField("Query", "", zbtBlobMemo, 0, 0, false);
  // Without it the table gets no BLOB storage and every memo write fails.
  dictionary->AddBlobDescriptor();
  return dictionary;
}

}  // namespace

// Opens the log in three stages, session, database and table, and skips those already open. A
// pointer is stored once its stage has opened, so after a failure the next statement goes on from
// there. False means that this statement runs without a row. The caller must hold
// sqeStatementsPadlock, which guards all the log's members.
bool TzbSqlEngine::StmtLogOpen(TzbSqlStatement& aStatement) {
  TzbAbstractDatabase* database = aStatement.Database();
  TzbAbstractSession* session = database ? database->Session() : nullptr;
  if (!sqeStmtLogSession) {
    // The database and table were opened through a session that is no longer set, so they are
    // dropped before a new one is made.
    StmtLogClose();
    TzbBaseServerEngine* engine = session ? session->ServerEngine() : nullptr;
    if (!engine) return false;
    TzbAbstractSession* logSession = nullptr;
    uint32_t code = 0;
    {
      // The log writes for every user, whatever that user's rights: its
      // session is the engine's own, with the internal login, and no client
      // can reach it.
      const TzbInternalLoginScope internal;
      code = engine->SessionOpenEx(logSession, "", "", "", kStmtLogTimeout, kStmtLogClientVersion);
    }
    if (code != 0 || !logSession) {
      // An object may have been handed out along with an error code. It has to be freed here, as
      // nothing else holds it.
      if (logSession) TzbAbstractServerObject::FreeObject(logSession);
      StmtLogFailed("its session does not open (" + std::to_string(code) + ")", nullptr);
      return false;
    }
    sqeStmtLogSession = logSession;
  }
  if (!sqeStmtLogDatabase) {
    // A table left over was opened through a database that is gone, so it cannot serve the new
    // one.
    if (sqeStmtLogTable) {
      sqeStmtLogTable->_Release();
      sqeStmtLogTable = nullptr;
    }
    TzbAbstractDatabase* logDatabase = nullptr;
    uint32_t code = sqeStmtLogSession->DatabaseOpen(logDatabase, "Path", sqeStmtLogPathName, nullptr, omReadWrite,
                                                     smShared, kStmtLogTimeout);
    if (code != 0 || !logDatabase) {
      if (logDatabase) TzbAbstractServerObject::FreeObject(logDatabase);
      StmtLogFailed("its folder \"" + sqeStmtLogPathName + "\" does not open (" + std::to_string(code) + ")",
                    nullptr);
      return false;
    }
    sqeStmtLogDatabase = logDatabase;
    bool exists = false;
    code = sqeStmtLogDatabase->TableExists(sqeStmtLogTableName, "", exists, true);
    if (code == 0 && !exists) {
      const std::unique_ptr<TzbDataDictionary> dictionary = StatementLogDictionary();
      code = sqeStmtLogDatabase->TableBuild(false, sqeStmtLogTableName, "", dictionary.get(), tsPersistent, true);
    }
    if (code != 0) {
      StmtLogFailed("its table \"" + sqeStmtLogTableName + "\" is not built (" + std::to_string(code) + ")",
                    nullptr);
      return false;
    }
  }
  if (!sqeStmtLogTable) {
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t code = sqeStmtLogDatabase->CursorOpen(cursor, sqeStmtLogTableName, "", omReadWrite, smShared,
                                                         kStmtLogTimeout, true);
    if (code != 0 || !cursor) {
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
      StmtLogFailed("its table \"" + sqeStmtLogTableName + "\" does not open (" + std::to_string(code) + ")",
                    nullptr);
      return false;
    }
    uint32_t size = 0;
    auto* serverCursor = dynamic_cast<TzbServerBaseCursor*>(cursor);
    // Without a bookmark StmtLogComplete could not find the row again among those other statements
    // have added, so such a table is refused. StmtLogBegin sizes its buffer by the number read
    // here.
    if (!serverCursor || serverCursor->sbcGetBookmarkSize(size) != 0 || size == 0) {
      TzbAbstractServerObject::FreeObject(cursor);
      StmtLogFailed("its table gives no bookmarks", nullptr);
      return false;
    }
    auto* wrapper = zbNew<TzbsdCursorWrapper>(cursor, std::string(), true);
    // The log's own reference, given back by the _Release calls in StmtLogClose and StmtLogOpen.
    wrapper->_AddRef();
    sqeStmtLogTable = wrapper;
    sqeStmtBookmarkSize = size;
  }
  return true;
}

// Adds an unfinished row and returns the bookmark by which StmtLogComplete finds it. Exceptions
// caught on the way are reported through StmtLogFailed and answered with an empty bookmark, so a
// log that cannot be written does not stop the statement. All statements share one cursor, so the
// padlock is held from opening it to reading the bookmark.
std::vector<uint8_t> TzbSqlEngine::StmtLogBegin(TzbSqlStatement& aStatement) {
  std::vector<uint8_t> bookmark;
  TzbPadlockHold hold(sqeStatementsPadlock);
  try {
    if (!StmtLogOpen(aStatement)) return bookmark;
  } catch (...) {
    StmtLogFailed("it does not open", std::current_exception());
    return bookmark;
  }
  TzbAbstractDatabase* database = aStatement.Database();
  TzbAbstractSession* session = database ? database->Session() : nullptr;
  try {
    // Has a handler of its own because a failed insert leaves no new row to cancel, unlike the
    // failures in the next block.
    sqeStmtLogTable->_Insert();
  } catch (...) {
    StmtLogFailed("no row can be added", std::current_exception());
    return bookmark;
  }
  try {
    sqeStmtLogTable->_SetFieldByName("AliasName", Variant(database ? static_cast<TzbSqlAbstractDatabase*>(database)->GetAlias() : std::string()));
    sqeStmtLogTable->_SetFieldByName("UserName", Variant(session ? session->UserName() : std::string()));
    sqeStmtLogTable->_SetFieldByName("Finished", Variant(false));
    sqeStmtLogTable->_SetFieldByName("StartTime", Variant::FromDate(zbNow()));
    sqeStmtLogTable->_SetFieldByName("Timeout", Variant(static_cast<int64_t>(zbGetRemainingTime())));
    sqeStmtLogTable->SetBlobValue("Query", zbUtf16ToUtf8(aStatement.MaskedSource()));
    sqeStmtLogTable->_Post();
    bookmark.resize(sqeStmtBookmarkSize);
    if (const uint32_t code = sqeStmtLogTable->Cursor()->GetBookmark(bookmark.data(), sqeStmtBookmarkSize))
      throw EzbSqlDatabaseProxyException(code);
  } catch (...) {
    // The buffer was sized before the bookmark was read, so it has to be emptied to mean that
    // there is none. If the failure came after _Post the table is back in browse state and there
    // is nothing to cancel; the posted row stays, unfinished.
    bookmark.clear();
    try {
      if (sqeStmtLogTable->State() != zbdsBrowse) sqeStmtLogTable->_Cancel();
    } catch (...) {
    }
    StmtLogFailed("a row is not written", std::current_exception());
  }
  return bookmark;
}

void TzbSqlEngine::StmtLogComplete(std::vector<uint8_t>& aBookmark, uint32_t aResult,
                                   const std::string& aErrorText, const std::u16string* aQuery) {
  TzbPadlockHold hold(sqeStatementsPadlock);
  std::vector<uint8_t> bookmark;
  // Takes the bookmark away from the caller, so a second completion of the same row finds it empty
  // and returns.
  bookmark.swap(aBookmark);
  // The log may have been closed while the statement ran, by PrepareShutdown or a stop. The row
  // then stays as StmtLogBegin wrote it, with Finished false.
  if (!sqeStmtLogTable || bookmark.empty() || !sqeStmtLogTable->Cursor()) return;
  if (sqeStmtLogTable->Cursor()->SetToBookmark(bookmark.data(), static_cast<uint32_t>(bookmark.size())) != 0)
    return;
  try {
    sqeStmtLogTable->_Edit();
  } catch (...) {
    StmtLogFailed("a row cannot be completed", std::current_exception());
    return;
  }
  try {
    sqeStmtLogTable->_SetFieldByName("Finished", Variant(true));
    sqeStmtLogTable->_SetFieldByName("EndTime", Variant::FromDate(zbNow()));
    // The field is a signed 32-bit one, so a code of 0x80000000 or above is stored as a negative
    // number with the same bits.
    sqeStmtLogTable->_SetFieldByName("ErrorCode", Variant(static_cast<int32_t>(aResult)));
    sqeStmtLogTable->SetBlobValue("ErrorString", aErrorText);
    // Given when the run itself brought up further secrets. It overwrites the text from
    // StmtLogBegin, which was masked before they were known.
    if (aQuery) sqeStmtLogTable->SetBlobValue("Query", zbUtf16ToUtf8(*aQuery));
    sqeStmtLogTable->_Post();
  } catch (...) {
    try {
      if (sqeStmtLogTable->State() != zbdsBrowse) sqeStmtLogTable->_Cancel();
    } catch (...) {
    }
    StmtLogFailed("a row is not completed", std::current_exception());
  }
}

// A database of another kind is a caller's error and throws instead of giving a code; aStatement
// is null by then. The statement's constructor puts it into the engine's list, so nothing has to
// be registered here.
uint32_t TzbSqlEngine::StatementAlloc(TzbAbstractDatabase* aDatabase, TzbAbstractStatement*& aStatement,
                                      uint32_t aTimeout) {
  aStatement = nullptr;
  auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(aDatabase);
  if (!database) throw EInvalidCast();
  aStatement = zbCreateServerObject<TzbSqlStatement>(this, database, aTimeout);
  return 0;
}

void TzbSqlEngine::scStopping() {
  {
    TzbPadlockHold hold(sqeStatementsPadlock);
    StmtLogClose();
  }
  TzbBaseSqlEngine::scStopping();
  // Raised before any statement is freed: from now on TCall refuses a call on an idle statement,
  // and StatementIdle starts to signal. It is lowered again at the end, so that the engine accepts
  // calls after another start.
  sqeStopping.store(true);
  FreeStatements();
  sqeStopping.store(false);
}

// Frees the idle statements pass by pass and sleeps between passes until a call ends or a
// statement goes. An empty list is its only way out. The time limit on the wait serves the
// repeated warning and does not give up on a statement.
void TzbSqlEngine::FreeStatements() {
  uint64_t nextLog = zbGetTickCount64();
  for (;;) {
    uint64_t generation = 0;
    {
      const std::lock_guard guard(sqeIdleLock);
      // Read before the pass. If a call ends after its statement was counted as busy, the number
      // has already moved when the wait begins, so the wait returns at once and no signal is lost.
      generation = sqeIdleGeneration;
    }
    int32_t busy = 0;
    {
      // Each statement unlinks itself while it goes; the padlock is
      // re-entrant. One destroyed by another thread cannot unlink while it
      // is held, so the next one stays valid.
      TzbPadlockHold hold(sqeStatementsPadlock);
      for (TzbSqlStatement* statement = sqeStatementsHead; statement;) {
        TzbSqlStatement* next = statement->sqsSqlEngineNext;
        // A statement that another thread is destroying counts as busy although no call runs on
        // it. Freeing it here too would destroy it twice.
        if (statement->sqsCalls.load() > 0 || statement->Destroying())
          ++busy;
        else
          TzbAbstractServerObject::FreeObject(statement);
        statement = next;
      }
      if (!sqeStatementsHead) return;
    }
    // A running call ends, or its statement goes, however long it takes:
    // freeing it earlier would pull it from under its thread.
    const uint64_t now = zbGetTickCount64();
    // nextLog starts as the time of entry, so the first pass that has to wait warns at once and
    // later ones after each interval. It lies ahead of now when this block is done, which keeps
    // the unsigned difference in wait_for from wrapping.
    if (now >= nextLog) {
      nextLog = now + kStopWaitLogIntervalMs;
      lcLog("The SQL engine is stopping and waits for " + std::to_string(busy) + " statement(s) still running",
            0, lpWarn);
    }
    std::unique_lock guard(sqeIdleLock);
    sqeIdle.wait_for(guard, std::chrono::milliseconds(nextLog - now),
                     [&] { return sqeIdleGeneration != generation; });
  }
}

void TzbSqlEngine::StatementIdle() {
  // Costs one atomic read while the engine is not stopping. The order makes the early return
  // sound: the caller has lowered its count or left the list before this read, so a stop that
  // raises the flag afterwards sees that in its first pass.
  if (!sqeStopping.load()) return;
  {
    // The number changes under the lock the waiter holds while it tests it. Otherwise the change
    // could fall between the test and the sleep, and the notification would be missed.
    const std::lock_guard guard(sqeIdleLock);
    ++sqeIdleGeneration;
  }
  sqeIdle.notify_all();
}

// The names declared here are the keys LoadConfig reads and SaveConfig writes, so all three have
// to change together.
void TzbSqlEngine::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseSqlEngine::GetConfigSettings(aSettings);
  Declare(aSettings, "StmtLogTableName", zbstString, "Statement Log Table Name");
  Declare(aSettings, "StmtLogPathName", zbstString, "Statement Log Path Name");
  Declare(aSettings, "StmtLogging", zbstBoolean, "Statement Logging");
  Declare(aSettings, "UseFieldCache", zbstBoolean, "UseFieldCache");
  DeclareLoaderSettings(aSettings);
  TzbBaseSetting& callDepth = aSettings.AddSetting(std::make_unique<TzbSetting>(
      zbSqlMaxCallDepthSetting, zbstInteger, Variant(zbSqlDefaultMaxCallDepth), zbSqlMaxCallDepthSetting));
  callDepth.SetMin(Variant(1));
  callDepth.SetMax(Variant(zbSqlMaxCallDepthCeiling));
  callDepth.SetHint("How deep routine calls, EXECUTE IMMEDIATE and views may nest in one statement");
  TzbBaseSetting& statementMemory = aSettings.AddSetting(std::make_unique<TzbSetting>(
      zbSqlStatementMemorySetting, zbstInteger, Variant(zbSqlDefaultStatementMemoryMB), zbSqlStatementMemorySetting));
  statementMemory.SetMin(Variant(1));
  statementMemory.SetMax(Variant(zbSqlStatementMemoryCeilingMB));
  statementMemory.SetHint(
      "Megabytes of rows one statement's sorts, and each of its result tables, hold in memory before they spill to "
      "temporary storage");
  aSettings.AddSetting(std::make_unique<TzbSetting>("SqlSystemPassword", zbstPasswordString,
                                                    Variant(std::string(zbDefaultSqlSystemPassword)),
                                                    "SQL System Password"));
}

// Declared with the routine tables, which key their records with it.
std::string zbSqlSystemPasswordFor(TzbSqlDatabaseProxy* aDatabase) {
  // Walks from the proxy to the SQL engine and settles for the default password wherever a link is
  // missing: no proxy, no database, or a server or SQL engine of another class. Records keyed
  // through one engine can therefore be read through another only while both give the same
  // password.
  TzbSqlAbstractDatabase* database = aDatabase ? aDatabase->SqlDatabase() : nullptr;
  auto* server = database ? dynamic_cast<TzbServerEngine*>(database->GetServerEngine()) : nullptr;
  auto* engine = server ? dynamic_cast<TzbSqlEngine*>(server->SqlEngine()) : nullptr;
  return engine ? engine->SqlSystemPassword() : std::string(zbDefaultSqlSystemPassword);
}

std::string TzbSqlEngine::SqlSystemPassword() const {
  // The password has its own lock, so reading it does not wait for a thread that holds the
  // statement list or writes the log. An empty member means that none was set.
  TzbPadlockHold hold(sqeSystemPasswordLock);
  return sqeSqlSystemPassword.empty() ? std::string(zbDefaultSqlSystemPassword) : sqeSqlSystemPassword;
}

void TzbSqlEngine::SetSqlSystemPassword(const std::string& aValue) {
  TzbPadlockHold hold(sqeSystemPasswordLock);
  sqeSqlSystemPassword = aValue;
}

// Most values fall back to the one in force, so a key the configuration lacks leaves them alone;
// the field cache and the script folder go back to a fixed default instead. Values are applied as
// they are read: when a number is refused, those before it stay set and those after it are not
// read.
void TzbSqlEngine::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSqlEngine::LoadConfig(aConfig);
  SetStmtLogTableName(VarToStr(aConfig.GetValue("StmtLogTableName", Variant(StmtLogTableName()))));
  const std::string path = VarToStr(aConfig.GetValue("StmtLogPathName", Variant(StmtLogPathName())));
  SetStmtLogPathName(path);
  if (!path.empty()) {
    std::error_code ignored;  // a failure keeps the path
    std::filesystem::create_directories(path, ignored);
  }
  SetStmtLogging(aConfig.GetValue("StmtLogging", Variant(StmtLogging())).AsBoolean());
  SetUseFieldCache(aConfig.GetValue("UseFieldCache", Variant(false)).AsBoolean());
  // A configuration without a folder names the default, not the folder set.
  SetSQLScriptFolder(zbSqlScriptFolderDefault);
  LoadLoaderSettings(aConfig);
  // Edited by hand: a number that does not convert is refused naming its key.
  const Variant callDepth = aConfig.GetValue(zbSqlMaxCallDepthSetting, Variant(zbSqlMaxCallDepth()));
  try {
    // Goes through a free function and not a member of this engine, as does the statement memory
    // below. The value is read as a variant first, so that the message can quote what the
    // configuration held.
    zbSqlSetMaxCallDepth(callDepth.AsInteger());
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                     {zbSqlMaxCallDepthSetting, VarToStr(callDepth)});
  }
  const Variant statementMemory = aConfig.GetValue(zbSqlStatementMemorySetting, Variant(zbSqlStatementMemoryMB()));
  try {
    zbSqlSetStatementMemoryMB(statementMemory.AsInteger());
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                     {zbSqlStatementMemorySetting, VarToStr(statementMemory)});
  }
  SetSqlSystemPassword(VarToStr(aConfig.GetValue("SqlSystemPassword", Variant(SqlSystemPassword()))));
}

void TzbSqlEngine::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSqlEngine::SaveConfig(aConfig);
  aConfig.SetValue("StmtLogTableName", Variant(StmtLogTableName()));
  aConfig.SetValue("StmtLogPathName", Variant(StmtLogPathName()));
  aConfig.SetValue("StmtLogging", Variant(StmtLogging()));
  // Written as false whatever was loaded, so the key stays in the configuration without carrying a
  // setting.
  aConfig.SetValue("UseFieldCache", Variant(false));
  SaveLoaderSettings(aConfig);
  aConfig.SetValue(zbSqlMaxCallDepthSetting, Variant(zbSqlMaxCallDepth()));
  aConfig.SetValue(zbSqlStatementMemorySetting, Variant(zbSqlStatementMemoryMB()));
  aConfig.SetValue("SqlSystemPassword", Variant(SqlSystemPassword()));
}

// Reads in exactly the order SaveSettingsToStream writes; the values carry no names, so a missing
// or swapped one would shift all that follow. The limits on call depth and memory and the system
// password are not part of the stream and travel through the configuration alone.
void TzbSqlEngine::LoadSettingsFromStream(TzbReader& aReader) {
  TzbBaseSqlEngine::LoadSettingsFromStream(aReader);
  if (aReader.ReadInteger() != kSettingsVersion) zbcRaiseError(zbErr::IncompatibleStream);
  SetStmtLogTableName(zbUtf16ToUtf8(aReader.ReadWideString()));
  SetStmtLogPathName(zbUtf16ToUtf8(aReader.ReadWideString()));
  SetStmtLogging(aReader.ReadBoolean());
  aReader.ReadBoolean();  // the field cache is gone
  SetSQLScriptFolder(zbUtf16ToUtf8(aReader.ReadWideString()));
}

void TzbSqlEngine::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbBaseSqlEngine::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(kSettingsVersion);
  aWriter.WriteWideString(zbUtf8ToUtf16(StmtLogTableName()));
  aWriter.WriteWideString(zbUtf8ToUtf16(StmtLogPathName()));
  aWriter.WriteBoolean(StmtLogging());
  // Holds the place of the flag that LoadSettingsFromStream reads and drops. Without it the script
  // folder would be read from the wrong position.
  aWriter.WriteBoolean(false);
  aWriter.WriteWideString(zbUtf8ToUtf16(SQLScriptFolder()));
}

// ---------------------------------------------------------------------------
// TzbSqlStatement

TzbSqlStatement::TzbSqlStatement(TzbSqlEngine* aSqlEngine, TzbSqlAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzbServerStatement(aDatabase, aTimeout), sqsSqlEngine(aSqlEngine) {
  // Appends at the tail, so the list runs from the oldest statement to the newest. The links
  // belong to the statements but are guarded by the engine's padlock, as a neighbour's links
  // change too.
  TzbPadlockHold hold(sqsSqlEngine->sqeStatementsPadlock);
  sqsSqlEnginePrev = sqsSqlEngine->sqeStatementsTail;
  if (sqsSqlEnginePrev)
    sqsSqlEnginePrev->sqsSqlEngineNext = this;
  else
    sqsSqlEngine->sqeStatementsHead = this;
  sqsSqlEngine->sqeStatementsTail = this;
}

TzbSqlStatement::~TzbSqlStatement() {
  {
    TzbPadlockHold hold(sqsSqlEngine->sqeStatementsPadlock);
    if (sqsSqlEnginePrev)
      sqsSqlEnginePrev->sqsSqlEngineNext = sqsSqlEngineNext;
    else
      sqsSqlEngine->sqeStatementsHead = sqsSqlEngineNext;
    if (sqsSqlEngineNext)
      sqsSqlEngineNext->sqsSqlEnginePrev = sqsSqlEnginePrev;
    else
      sqsSqlEngine->sqeStatementsTail = sqsSqlEnginePrev;
  }
  // Must follow the unlinking: a stop woken by it walks the list again and would otherwise still
  // find this statement there. It is called outside the block, after the hold has ended.
  sqsSqlEngine->StatementIdle();
  // The tree or procedure is bound to the proxy, so it goes before the proxy is given back.
  FreeTree();
  if (sqsDatabaseProxy) {
    // A destructor must not let an exception out, and the proxy has to be released whether or not
    // the cleaning succeeds.
    try {
      sqsDatabaseProxy->CleanUp();
    } catch (...) {
    }
    // Kept for the next statement of the database: its routine tables stay open.
    zbReleaseStatementSqlDatabaseProxy(sqsDatabaseProxy);
  }
  FLocals.reset();
}

// One call on a statement: counted from its start to its end, so that the
// engine's stop leaves the statement alone meanwhile. A call that would start
// while the engine stops is refused; it still counts until it has answered.
class TzbSqlStatement::TCall {
 public:
  explicit TCall(TzbSqlStatement& aStatement) noexcept : fStatement(aStatement) {
    // Refuses only if no other call was running. A call made inside another, as when Exec leads to
    // ssExec, finds the count above 0 and may finish its work even though the stop has begun
    // meanwhile.
    fRefused = aStatement.sqsCalls.fetch_add(1) == 0 && aStatement.sqsSqlEngine->sqeStopping.load();
    // A direct execution frees the statement itself, after its last call.
    if (!fRefused && aStatement.ExecDirect() && !aStatement.sqsDirectPinned) {
      // Adds one count that no destructor takes back. The first call goes from 0 to 1, to 2 with
      // the pin, and ends at 1; later calls move between 1 and 2. The stop therefore sees the
      // statement as busy until it is destroyed.
      aStatement.sqsDirectPinned = true;
      aStatement.sqsCalls.fetch_add(1);
    }
  }
  ~TCall() {
    TzbSqlEngine* engine = fStatement.sqsSqlEngine;  // the statement may go once idle
    // fetch_sub returns the count before the change, so 1 means that this was the last call
    // running.
    if (fStatement.sqsCalls.fetch_sub(1) == 1) engine->StatementIdle();
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

  bool Refused() const noexcept { return fRefused; }
  // The code, and the error reply when a stream is given; an execution's
  // reply holds nothing else.
  uint32_t Refuse(TStream* aStream, bool aEmpty = false) const {
    constexpr const char* kText = "The SQL engine is stopping and frees its statements";
    // Records the message for the thread as well as returning the code, so callers that pass no
    // stream still find the reason.
    const uint32_t code = EzbBaseException::zbSetMessage(zbErr::InvalidHandle, kText);
    if (!aStream) return code;
    if (aEmpty) {
      aStream->SetPosition(0);
      aStream->SetSize(0);
    }
    WriteErrorReply(*aStream, kText);
    return code;
  }

 private:
  TzbSqlStatement& fStatement;
  bool fRefused = false;
};

uint32_t TzbSqlStatement::Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText,
                                  TStream* aStream) {
  // A count taken again further in, as ssPrepare does, simply adds up. Taking it here as well
  // covers what the base class does before and after that call.
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(aStream);
  return TzbServerStatement::Prepare(aStatementType, aQueryText, aStream);
}

uint32_t TzbSqlStatement::Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) {
  aCursor = nullptr;
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(aStream, true);
  return TzbServerStatement::Exec(aCursor, aOpenMode, aStream);
}

uint32_t TzbSqlStatement::SetParams(const TzbSqlParamList& aParams, TStream* aStream) {
  const TCall call(*this);
  // A refusal gives just the code here and in GetParams and writes nothing to aStream, unlike the
  // error reply of a preparation or execution.
  if (call.Refused()) return call.Refuse(nullptr);
  return TzbServerStatement::SetParams(aParams, aStream);
}

uint32_t TzbSqlStatement::GetParams(TzbSqlParamList& aParams, TStream* aStream) {
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(nullptr);
  return TzbServerStatement::GetParams(aParams, aStream);
}

void TzbSqlStatement::PrepareDestroy() {
  TzbServerStatement::PrepareDestroy();
  if (sqsRootNode) sqsRootNode->PrepareDestroy();
  if (sqsStoredProc) sqsStoredProc->PrepareDestroy();
}

// Compile and LoadStoredProc both call this before they store their result, so at most one of the
// tree and the procedure is set. The other methods choose their path by which one it is.
void TzbSqlStatement::FreeTree() noexcept {
  sqsRootNode.reset();
  sqsParse = TzbSqlParseResult();
  sqsStoredProc.reset();
  sqsStoredProcParms = TzbIntf<IzbTypedVariantList>();
}

void TzbSqlStatement::LoadStoredProc(const std::string& aName) {
  EnsureProxy();
  FreeTree();
  TzbSqlPSMDictionary* routines = sqsDatabaseProxy ? sqsDatabaseProxy->PsmDictionary() : nullptr;
  if (!routines) throw EzbInternalSQLException("A stored procedure with the name %s does not exist", {aName});
  std::unique_ptr<TzbSqlRootNode> node =
      routines->StoredProcsResolver().LoadProcedure(sqsDatabaseProxy, aName, nullptr, false);
  // Ownership moves only after the cast has succeeded. If the loaded node is something else, the
  // unique_ptr still holds it and frees it during the throw.
  auto* procedure = dynamic_cast<TzbSqlCREATEPROC*>(node.get());
  if (!procedure) throw EInvalidCast();
  node.release();
  sqsStoredProc.reset(procedure);
  // One slot for each declared parameter; ssSetParams ignores entries beyond that number.
  sqsStoredProcParms = zbCreateTypedVariantList(procedure->ProcParmCount());
}

// The proxy is acquired once and then serves the statement until its destructor releases it,
// across repeated preparations. The static_cast holds because the constructor takes no other kind
// of database.
void TzbSqlStatement::EnsureProxy() {
  if (sqsDatabaseProxy) return;
  sqsDatabaseProxy = zbAcquireStatementSqlDatabaseProxy(static_cast<TzbSqlAbstractDatabase*>(Database()),
                                                        sqsSqlEngine->LCID(), sqsSqlEngine->DictionaryMode());
  // START TRANSACTION lasts until COMMIT or ROLLBACK across the statements
  // of the database, not only for this one.
  sqsDatabaseProxy->JoinSessionTransaction();
}

void TzbSqlStatement::Compile(std::unique_ptr<std::u16string> aText, std::unique_ptr<TTokenList> aTokens,
                              bool aComplete) {
  // Comes before the text is replaced, since the old tokens point into the old text. Moving aText
  // hands over the pointer and leaves the characters in place, so the new tokens stay valid.
  FreeTree();
  sqsWideQuery = std::move(aText);
  // An empty text is no statement: the tokenizer would give only its end.
  if (sqsWideQuery->empty()) throw EzbInternalSQLException("Invalid token: error at line 1 pos 1");
  sqsParse = zbSqlParseTokens(std::move(aTokens), aComplete, TzbSqlParseCaller::StatementPreparation);
  sqsParse.Parser->Compile();
  sqsRootNode = sqsParse.Parser->TakeRootNode();
  sqsSource = *sqsWideQuery;
  sqsRootNode->SetOwnerStatement(this);
  // One simplification can make another possible, so the passes go on until one returns false.
  while (sqsRootNode->Simplify()) {
  }
}

// The layout is a 32-bit length followed by that many bytes, without a terminator. The length is
// taken after the conversion to the code page: "Unknown error" gives 13 and then 13 bytes.
void TzbSqlStatement::WriteErrorReply(TStream& aStream, const std::string& aText) {
  const std::string bytes = AnsiText(aText);
  WriteInt32(aStream, static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

uint32_t TzbSqlStatement::ssPrepare(TzbStatementType aStatementType, const std::u16string& aQueryText,
                                    TStream* aStream) {
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(aStream);
  // A query's text is tokenized once: the tokens that find its secrets are parsed.
  std::unique_ptr<std::u16string> text;
  std::unique_ptr<TTokenList> tokens;
  bool complete = false;
  if (aStatementType == stQuery) {
    // The statement needs a copy of its own, because the tokens made on the next line point into
    // it and outlive this call.
    text = std::make_unique<std::u16string>(aQueryText);
    sqsSecrets = zbSqlSecretsOf(*text, tokens, complete);
  } else {
    sqsSecrets = zbSqlSecretsOf(aQueryText);
  }
  const TQueryContext context(sqsSecrets.Masked);
  const uint32_t refused = NotifyExtenders(eaStatementPrepare, true,
                                           {TzbActionArg::Int(aStatementType),
                                            TzbActionArg::Str(zbUtf16ToUtf8(aQueryText)),
                                            TzbActionArg::Obj(aStream)});
  if (refused) return refused;
  uint32_t result = 0;
  try {
    const TDeadlineHold hold;
    // The list holds pointers to the locals of the present tree, which the next step frees.
    // RunExec builds it again for the new tree.
    FLocals.reset();
    if (aStatementType == stQuery) {
      Compile(std::move(text), std::move(tokens), complete);
    } else if (aStatementType == stStoredProcedure) {
      LoadStoredProc(zbUtf16ToUtf8(aQueryText));
    }
    if (sqsRootNode) {
      // The passwords a batch starts with are in force before its tables are bound.
      for (int32_t i = 0; i < sqsRootNode->StatementCount(); ++i) {
        // Takes just the leading run of SET PASSWORDS statements and stops at the first other
        // kind. In a batch of SET PASSWORDS and a query on a protected table, the binding below
        // already has to open that table, long before the batch is executed.
        auto* passwords = dynamic_cast<TzbSqlSetPasswords*>(sqsRootNode->Statement(i));
        if (!passwords) break;
        if (const uint32_t code = passwords->ExecuteDirect(Database())) throw EzbSqlDatabaseProxyException(code);
      }
    }
    EnsureProxy();
    if (sqsRootNode) {
      TzbAbstractSession* session = Database() ? Database()->Session() : nullptr;
      if (!sqsDatabaseProxy || !session) EngineAssertionFailure(__LINE__);
      sqsRootNode->BindDatabase(sqsDatabaseProxy, session->ClientDefaultLocale());
    } else if (sqsStoredProc) {
      sqsStoredProc->SetDatabase(sqsDatabaseProxy);
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Drops a tree that may be bound in part. An execution after a failed preparation then finds
    // neither tree nor procedure and answers NotApplicable.
    FreeTree();
    // Comes before the reply is built, because it leaves the thread's message that FailureText
    // reads.
    result = asoConvertException(error);
    if (aStream) WriteErrorReply(*aStream, sqsSecrets.Mask(FailureText(error)));
    return result;
  }
  NotifyExtenders(eaStatementPrepare, false,
                  {TzbActionArg::Int(aStatementType), TzbActionArg::Str(zbUtf16ToUtf8(aQueryText)),
                   TzbActionArg::Obj(aStream)});
  return result;
}

// Writes a handle first. With a cursor its dictionary, a live flag and, for newer clients, the
// index identifier follow; without one, the number of rows affected. Then come the records read
// and the lines of the SQL log, each with its length in front.
void TzbSqlStatement::WriteExecReply(TStream& aStream, TzbAbstractCursor* aCursor, bool aLive,
                                     int32_t aRowsAffected, int32_t aRecordsRead) {
  TzbSqlAbstractCursor* sqlCursor = nullptr;
  if (aCursor) {
    sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
    if (!sqlCursor) throw EInvalidCast();
    sqlCursor->IsResultSet = true;
    if (const uint32_t code = sqlCursor->sbcSetToBegin()) throw EzbSqlDatabaseProxyException(code);
  }
  // A handle of 0 tells the reader that there is no result set and that the dictionary is left
  // out.
  const uint32_t handle = aCursor ? aCursor->RemoteID() : 0;
  aStream.WriteBuffer(&handle, sizeof handle);
  TzbAbstractSession* session = Database() ? Database()->Session() : nullptr;
  const int32_t clientVersion = session ? session->ClientVersion() : zbVersionNumber;
  if (aCursor) {
    TzbDataDictionary* dictionary = aCursor->_Dictionary();
    if (!dictionary) EngineAssertionFailure(__LINE__);
    dictionary->WriteToStream(aStream, clientVersion, true);
  }
  const int64_t resume = aStream.Position();
  if (aCursor) {
    if (!aLive) sqlCursor->sbcMarkReadonly();
    const uint8_t live = aLive ? 1 : 0;
    aStream.WriteBuffer(&live, 1);
    // A client of version 19999 does not expect the identifier; sent to it, the number would be
    // taken for the records read and all that follows would be shifted.
    if (clientVersion >= kIndexIdVersion) {
      int32_t indexID = -1;
      if (sqlCursor->sbcGetIndexID(indexID) != 0) indexID = -1;
      WriteInt32(aStream, indexID);
    }
  } else {
    WriteInt32(aStream, aRowsAffected);
  }
  WriteInt32(aStream, aRecordsRead);
  TzbSqlLogList* log = sqsRootNode ? sqsRootNode->LogList() : nullptr;
  const int32_t lines = log ? log->Count() : 0;
  WriteInt32(aStream, lines);
  for (int32_t i = 0; i < lines; ++i) {
    const std::string line = AnsiText(log->Strings(i));
    WriteInt32(aStream, static_cast<int32_t>(line.size()));
    if (!line.empty()) aStream.WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
  }
  // The list belongs to the tree, which may be executed again; left in place, these lines would be
  // sent with the next reply too.
  if (log) log->Clear();
  // Puts the position back to just behind the handle and the dictionary, so the next reader of the
  // stream begins with the live flag or the row count.
  aStream.SetPosition(resume);
}

// Works in two layers. The inner handler ends the transaction and logs the text that failed; the
// outer one turns the failure into a masked message, frees the cursor and writes the error reply.
// With a stream a failure comes back as a code, without one the exception goes on to the caller.
uint32_t TzbSqlStatement::RunExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream,
                                  std::string& aErrorText) {
  bool rolledBack = false;
  try {
    const TDeadlineHold hold;
    std::string delayText;
    // A missing option, a failed lookup and a text that is no number all end up as a delay of 0.
    if (OptionGetEffective("PRIORITY_REDUCTION_TIMEOUT", delayText) != 0 || delayText.empty()) delayText = "0";
    const TPrioritySection priority(static_cast<uint32_t>(zbAnsiStrToIntDef(delayText, 0)));
    if (!sqsRootNode && !sqsStoredProc) return EzbBaseException::zbSetMessage(zbErr::NotApplicable, "");
    aCursor = nullptr;
    TzbAbstractSession* session = Database() ? Database()->Session() : nullptr;
    if (!sqsDatabaseProxy || !session) EngineAssertionFailure(__LINE__);
    TzbSqlContext context(sqsDatabaseProxy, zbNow(), session->ClientDefaultLocale());
    context.ExecDirect = ExecDirect();
    // The tree is searched for declarations once for each preparation, and the list then serves
    // every further execution.
    if (!FLocals) {
      auto locals = std::make_unique<TzbFastStringListIC>(dupIgnore);
      TzbSqlRootNode* tree = sqsRootNode ? static_cast<TzbSqlRootNode*>(sqsRootNode.get()) : sqsStoredProc.get();
      tree->Traverse(
          [&](TzbSqlNode* aNode, TObject*) {
            // The class reference answers faster than dynamic_cast at every node.
            if (!aNode->InheritsFrom(TzbSqlDECLAREStatement::StaticClass())) return;
            auto* declare = static_cast<TzbSqlDECLAREStatement*>(aNode);
            for (int32_t i = 0; i < declare->LocalCount(); ++i)
              locals->AddObject(declare->GetLocal(i)->NameStr, declare->GetLocal(i));
          },
          nullptr, true);
      // Stored when the walk is complete, so an exception on the way leaves no partial list and
      // the next execution tries again.
      FLocals = std::move(locals);
    }
    context.DefineLocals(*FLocals);
    bool live = aOpenMode == omReadWrite;
    int32_t rowsAffected = 0, recordsRead = 0;
    uint32_t result = 0;
    // Taken before anything runs, because it tells RollbackAfterFailure what the transaction
    // looked like before the procedure touched it.
    const TzbSqlDatabaseProxy::TTransactionMark mark = sqsDatabaseProxy->MarkTransaction();
    // A failed execution ends what it began of a transaction (a batch does so
    // itself), and the failure says so.
    auto endTransaction = [&] {
      rolledBack = sqsStoredProc ? sqsDatabaseProxy->RollbackAfterFailure(mark) : sqsRootNode->TransactionRolledBack();
    };
    try {
      if (sqsStoredProc) {
        sqsStoredProc->Unbind();
        result = sqsStoredProc->ExecuteBody(&context, sqsStoredProcParms.Get(), live, aCursor, recordsRead,
                                            rowsAffected);
      } else {
        result = sqsRootNode->Execute(&context, live, aCursor, recordsRead, rowsAffected);
      }
    } catch (...) {
      endTransaction();
      const uint32_t code = asoConvertException(std::current_exception());
      if (auto* engine = dynamic_cast<TzbLoggableComponent*>(GetServerEngine()))
        engine->lcLog(sqsStoredProc ? "Store procedure that failed:\r\n" + sqsStoredProc->ProcNameStr()
                                    : "Query that failed:\r\n" + zbUtf16ToUtf8(MaskedSource()),
                      code, lpError);
      throw;
    }
    // A failure can also be returned as a code without an exception. No reply is written here
    // then, and aErrorText stays empty.
    if (result != 0) {
      endTransaction();
      if (rolledBack) NoteRolledBack(result);
    }
    // Lies within the outer try on purpose: if writing fails halfway, the handler below frees the
    // cursor and replaces the partial reply with the error.
    if (result == 0 && aStream) WriteExecReply(*aStream, aCursor, live, rowsAffected, recordsRead);
    return result;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const uint32_t code = asoConvertException(error);
    // The order counts: the conversion sets the thread's message, this adds the rollback to it,
    // and FailureText then reads the two together.
    if (rolledBack) NoteRolledBack(code);
    aErrorText = FailureText(error);
    if (sqsRootNode && sqsRootNode->LogList())
      aErrorText += zbExceptionDataMarker("SqlLog", sqsRootNode->LogList()->CommaText());
    aErrorText = sqsSecrets.Mask(aErrorText);
    // On failure the caller gets a null cursor, so a result opened before the error has to be
    // freed here or it would be lost.
    if (aCursor) {
      TzbAbstractServerObject::FreeObject(aCursor);
      aCursor = nullptr;
    }
    if (!aStream) throw;
    // Throws away whatever part of a normal reply was written, so that the error text starts at
    // the beginning of the stream.
    aStream->SetPosition(0);
    aStream->SetSize(0);
    WriteErrorReply(*aStream, aErrorText);
    return code;
  }
}

// Learns the secrets of a text that is run during an execution and was not known as a whole at
// preparation. New values join the statement's list and are applied to what was masked earlier
// without them.
void TzbSqlStatement::ssTextRun(const std::u16string& aText) {
  const TzbSqlSecrets run = zbSqlSecretsOf(aText);
  bool grew = false;
  for (const std::string& value : run.Values)
    if (std::find(sqsSecrets.Values.begin(), sqsSecrets.Values.end(), value) == sqsSecrets.Values.end()) {
      sqsSecrets.Values.push_back(value);
      grew = true;
    }
  if (!grew) return;
  // The new values were added at the end, and Mask relies on longer ones coming first.
  std::sort(sqsSecrets.Values.begin(), sqsSecrets.Values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // The source may hold the pieces the text was built from.
  sqsSecrets.Masked = zbUtf8ToUtf16(sqsSecrets.Mask(zbUtf16ToUtf8(sqsSecrets.Masked)));
  // The record has held the text as masked at the start of the execution, so it has to be masked
  // again with the values just found.
  if (TzbExceptionHookInfo* info = zbGetExceptionHookInfo()) info->ehiQuery = sqsSecrets.Mask(info->ehiQuery);
  sqsSecretsGrew = true;
}

uint32_t TzbSqlStatement::ssExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) {
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(aStream, true);
  zbSqlNoProcessingDepth() = 0;
  const TQueryContext context(MaskedSource());
  std::vector<uint8_t> logRow;
  if (sqsSqlEngine->StmtLogging()) logRow = sqsSqlEngine->StmtLogBegin(*this);
  // A refused execution keeps its row unfinished.
  const uint32_t refused = NotifyExtenders(eaStatementExec, true,
                                           {TzbActionArg::Ptr(&aCursor), TzbActionArg::Int(aOpenMode),
                                            TzbActionArg::Obj(aStream)});
  if (refused) return refused;
  std::string errorText;
  uint32_t result = 0;
  // Covers one run: it decides whether the Query field of this run's row is rewritten. The values
  // themselves stay with the statement until the next preparation.
  sqsSecretsGrew = false;
  try {
    result = RunExec(aCursor, aOpenMode, aStream, errorText);
  } catch (...) {
    // The row is completed even though the exception goes on. An empty logRow means that
    // StmtLogBegin wrote none. The switch is asked again, so logging turned off during the run
    // leaves the row unfinished.
    if (sqsSqlEngine->StmtLogging() && !logRow.empty())
      sqsSqlEngine->StmtLogComplete(logRow, asoConvertException(std::current_exception()),
                                    sqsSecrets.Mask(FailureText(std::current_exception())),
                                    sqsSecretsGrew ? &sqsSecrets.Masked : nullptr);
    throw;
  }
  if (sqsSqlEngine->StmtLogging() && !logRow.empty())
    sqsSqlEngine->StmtLogComplete(logRow, result, errorText, sqsSecretsGrew ? &sqsSecrets.Masked : nullptr);
  // The extenders hear of the end only after a success, whereas the call before the run reaches
  // them either way.
  if (result == 0)
    NotifyExtenders(eaStatementExec, false,
                    {TzbActionArg::Ptr(&aCursor), TzbActionArg::Int(aOpenMode), TzbActionArg::Obj(aStream)});
  return result;
}

uint32_t TzbSqlStatement::ssSetParams(const TzbSqlParamList& aParams, TStream* aStream) {
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(nullptr);
  const uint32_t refused = NotifyExtenders(
      eaStatementSetParams, true, {TzbActionArg::Ptr(const_cast<TzbSqlParamList*>(&aParams)), TzbActionArg::Obj(aStream)});
  if (refused) return refused;
  try {
    // The caller's list learns the names given to unnamed entries.
    auto& params = const_cast<TzbSqlParamList&>(aParams);
    for (size_t i = 0; i < params.size(); ++i) {
      TzbSqlParamDesc& param = params[i];
      // Names an entry by its place counted from 1, so the third unnamed one becomes ":3". Entries
      // of a stored procedure keep their empty names.
      if (sqsRootNode && param.piParamName.empty()) param.piParamName = ":" + std::to_string(i + 1);
      // No bytes is Null; an unassigned value would read as zero or empty text.
      Variant value = Variant::Null();
      // Output and result entries carry no value into the statement, so they are set to Null just
      // as an input without bytes is.
      if ((param.piParamType == zbptUnknown || param.piParamType == zbptInput ||
           param.piParamType == zbptInputOutput) &&
          !param.piData.empty())
        value = zbNativeToVariant(param.piDataType, kUtf8, 0, 0, param.piData.data(),
                                  static_cast<int32_t>(param.piData.size()));
      if (sqsStoredProc) {
        // Entries beyond the procedure's own parameters are passed over without an error.
        if (static_cast<int32_t>(i) < sqsStoredProcParms->GetCount())
          sqsStoredProcParms->SetValue(static_cast<int32_t>(i), value, nullptr, param.piDataType, 0);
        continue;
      }
      if (!sqsRootNode) return EzbBaseException::zbSetMessage(zbErr::NotApplicable, "");
      sqsRootNode->SetParameter(static_cast<int32_t>(i), value, nullptr, param.piDataType);
    }
    // Runs once, after all values are in place. Without it a node would go on answering with
    // results worked out for the previous values.
    if (sqsRootNode) sqsRootNode->Traverse(InvalidateParamDependentResults, nullptr, true);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  NotifyExtenders(eaStatementSetParams, false,
                  {TzbActionArg::Ptr(const_cast<TzbSqlParamList*>(&aParams)), TzbActionArg::Obj(aStream)});
  return 0;
}

uint32_t TzbSqlStatement::ssGetParams(TzbSqlParamList& aParams, TStream* aStream) {
  const TCall call(*this);
  if (call.Refused()) return call.Refuse(nullptr);
  const uint32_t refused =
      NotifyExtenders(eaStatementGetParams, true, {TzbActionArg::Ptr(&aParams), TzbActionArg::Obj(aStream)});
  if (refused) return refused;
  // The kinds that bring a value back. Both the reading loop and the stream below use it, so that
  // they agree on which entries have data.
  auto hasOutput = [](TzbParamType aType) {
    return aType == zbptOutput || aType == zbptInputOutput || aType == zbptResult;
  };
  try {
    for (size_t i = 0; i < aParams.size(); ++i) {
      TzbSqlParamDesc& param = aParams[i];
      if (!hasOutput(param.piParamType)) continue;
      Variant value;
      if (sqsStoredProc) {
        if (static_cast<int32_t>(i) >= sqsStoredProcParms->GetCount()) continue;
        value = sqsStoredProcParms->GetValue(static_cast<int32_t>(i));
      } else {
        if (!sqsRootNode) return EzbBaseException::zbSetMessage(zbErr::NotApplicable, "");
        value = sqsRootNode->GetParameter(static_cast<int32_t>(i));
      }
      param.piData.clear();
      zbVariantToBytesEx(sqsDatabaseProxy ? sqsDatabaseProxy->FormatSettings() : TzbFormatSettings(),
                         param.piDataType, kUtf8, 0, 0, value, param.piData);
    }
    // Writes the number of entries, then a type and a size for each, and the bytes as a list if
    // there are any. An input followed by an output of 4 bytes gives 2, type, 0, type, 4 and the
    // list. Inputs are written with size 0, so positions still match the caller's list.
    if (aStream) {
      TzbWriter writer(*aStream);
      writer.WriteInteger(static_cast<int64_t>(aParams.size()));
      for (const TzbSqlParamDesc& param : aParams) {
        writer.WriteInteger(static_cast<int32_t>(param.piDataType));
        if (!hasOutput(param.piParamType)) {
          writer.WriteInteger(0);
          continue;
        }
        writer.WriteInteger(static_cast<int64_t>(param.piData.size()));
        if (param.piData.empty()) continue;
        writer.WriteListBegin();
        writer.Write(param.piData.data(), static_cast<int32_t>(param.piData.size()));
        writer.WriteListEnd();
      }
      // Empties the writer's buffer into the stream before the extenders are told and may look at
      // it.
      writer.FlushBuffer();
    }
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  NotifyExtenders(eaStatementGetParams, false, {TzbActionArg::Ptr(&aParams), TzbActionArg::Obj(aStream)});
  return 0;
}

namespace {

// Hands the lines of a conversion on with the statement's secrets masked.
class TMaskingLogWriter : public IzbLogWriter {
 public:
  // Keeps references, so the log and the secrets must outlive the writer. asoConvertException
  // creates it on the stack for the length of one conversion.
  TMaskingLogWriter(IzbLogWriter& aLog, const TzbSqlSecrets& aSecrets) : fLog(aLog), fSecrets(aSecrets) {}
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    fLog.WriteString(fSecrets.Mask(aMsg), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }

 private:
  IzbLogWriter& fLog;
  const TzbSqlSecrets& fSecrets;
};

}  // namespace

// Without secrets the base class does it all. With them the conversion is called directly, so that
// a masking writer can stand between it and the event log.
uint32_t TzbSqlStatement::asoConvertException(std::exception_ptr aException) {
  if (sqsSecrets.Values.empty()) return TzbServerStatement::asoConvertException(aException);
  TzbBaseServerEngine* engine = GetServerEngine();
  TzbBaseLog* log = engine ? engine->EventLog() : nullptr;
  uint32_t code = 0;
  if (log) {
    TMaskingLogWriter masking(*log, sqsSecrets);
    code = zbConvertException(aException, &masking, nullptr, GetMinVersion());
  } else {
    code = zbConvertException(aException, nullptr, nullptr, GetMinVersion());
  }
  // The conversion also keeps a message for the thread, and FailureText hands that to replies and
  // to the statement log. It is therefore masked in place as well.
  uint32_t kept = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(kept, text);
  EzbBaseException::SetLastConvertedException(kept, sqsSecrets.Mask(text));
  return code;
}

void TzbSqlStatement::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbServerStatement::AddExceptionData(aContainer, aIncludeChildren);
  if (aContainer && sqsStoredProc) {
    aContainer->AddString("StoredProc", sqsStoredProc->ProcNameStr());
    // Takes the smaller of the two counts, so neither the values nor the declared parameters are
    // read past their end. Without a value list it is 0 and no container is added.
    const int32_t count = sqsStoredProcParms ? std::min(sqsStoredProcParms->GetCount(), sqsStoredProc->ProcParmCount()) : 0;
    if (count > 0) {
      TzbIntf<IzbExceptionDataContainer> params = aContainer->AddContainer("Params");
      for (int32_t i = 0; i < count; ++i)
        params->AddVariant(sqsStoredProc->GetParm(i)->NameStr, sqsStoredProcParms->GetValue(i));
    }
    return;
  }
  if (!aContainer || !sqsRootNode) return;
  // A query reports its masked source, where a procedure reported its name and parameter values
  // above.
  aContainer->AddString("Source", zbUtf16ToUtf8(MaskedSource()));
}

namespace {

// The unit's start puts the SQL filter and check statements in the record
// engines' hooks where these are empty; its end clears each hook only while
// it still holds this unit's class.
struct TSqlStatementClassesUnit {
  TSqlStatementClassesUnit() {
    // compare_exchange_strong writes the value it found into its first argument when it fails, so
    // each hook is given a fresh local variable.
    const TzbSqlFilterStatementClass* noFilter = nullptr;
    SqlFilterStatementClass.compare_exchange_strong(noFilter, &zbSqlFilterStatementClass());
    const TzbSqlCheckStatementClass* noCheck = nullptr;
    SqlCheckStatementClass.compare_exchange_strong(noCheck, &zbSqlCheckStatementClass());
  }
  ~TSqlStatementClassesUnit() {
    const TzbSqlCheckStatementClass* check = &zbSqlCheckStatementClass();
    SqlCheckStatementClass.compare_exchange_strong(check, nullptr);
    const TzbSqlFilterStatementClass* filter = &zbSqlFilterStatementClass();
    SqlFilterStatementClass.compare_exchange_strong(filter, nullptr);
  }
};
// Its constructor fills the hooks while the program initializes its static objects, and its
// destructor clears them at exit; nothing else needs to refer to it.
const TSqlStatementClassesUnit gSqlStatementClassesUnit;

}  // namespace
