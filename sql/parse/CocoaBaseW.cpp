#include "sql/parse/CocoaBaseW.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllList.h"
#include "foundation/zbllTypes.h"
#include "platform/zbFormat.h"
#include "platform/zbStackGuard.h"
#include "platform/zbUnicode.h"

namespace {

[[noreturn]] void CocoaBaseAssertionFailure(int aLine) { zbAssertionFailure("CocoaBaseW", aLine); }

TzbPoolHandle PagePool() noexcept { return zbAllocatorEntryTable.CommittedBlockPools[zbbs64k]; }

std::string Utf8(const char16_t* aStart, size_t aLength) {
  return zbUtf16ToUtf8(std::u16string_view(aStart, aLength));
}

int32_t CountLineFeeds(const char16_t* aFrom, const char16_t* aTo) noexcept {
  int32_t lines = 0;
  for (const char16_t* p = aFrom; p < aTo; ++p) lines += *p == u'\n';
  return lines;
}

// Digits accumulated in 32 bits, wrapping as the unchecked form does.
int32_t DigitsAsInt32(const char16_t* aText, uint32_t aLength) noexcept {
  uint32_t value = 0;
  for (uint32_t i = 0; i < aLength; ++i) value = value * 10u + static_cast<uint32_t>(aText[i] - u'0');
  return static_cast<int32_t>(value);
}

int64_t DigitsAsInt64(const char16_t* aText, uint32_t aLength) noexcept {
  if (aLength <= 9) return DigitsAsInt32(aText, aLength);
  uint64_t value = 0;
  for (uint32_t i = 0; i < aLength; ++i) value = value * 10u + static_cast<uint64_t>(aText[i] - u'0');
  return static_cast<int64_t>(value);
}

// Line and position of a record, counted from the first record of its page.
struct TRecordPlace {
  PTokenPage Page;
  const char16_t* PageStart;
};

TRecordPlace PlaceOf(PTokenRecord aToken) {
  const PTokenPage page = zbTokenPage(aToken);
  return {page, page->Tokens[0].BufferStart};
}

int32_t StartLineOf(PTokenRecord aToken) {
  const TRecordPlace place = PlaceOf(aToken);
  return place.Page->StartLineFirst + CountLineFeeds(place.PageStart, aToken->BufferStart);
}

int32_t StartPosOf(PTokenRecord aToken) {
  const TRecordPlace place = PlaceOf(aToken);
  if (aToken == &place.Page->Tokens[0]) return place.Page->StartPosFirst;
  int32_t stepped = 1;  // the token's first character
  for (const char16_t* p = aToken->BufferStart - 1; p >= place.PageStart; --p, ++stepped)
    if (*p == u'\n') return stepped;
  return place.Page->StartPosFirst + static_cast<int32_t>(aToken->BufferStart - place.PageStart);
}

int32_t EndLineOf(PTokenRecord aToken) {
  const TRecordPlace place = PlaceOf(aToken);
  return place.Page->StartLineFirst +
         CountLineFeeds(place.PageStart, aToken->BufferStart + aToken->Len2);
}

// The counter always holds the position of the next character: an LF resets
// it to 1, any other character advances it. A token on one line therefore
// ends at start position + length + 1.
int32_t EndPosOf(PTokenRecord aToken) {
  int32_t counter = StartPosOf(aToken);
  for (uint32_t i = 0; i < aToken->Len2; ++i) {
    if (aToken->BufferStart[i] == u'\n') {
      counter = 1;
    } else {
      ++counter;
    }
  }
  return counter + 1;
}

}  // namespace

// --- TTokenList --------------------------------------------------------------

TTokenList::~TTokenList() {
  PTokenPage page = Root;
  while (page) {
    PTokenPage next = page->Next;
    zbBlockPoolCommittedDisposeAndNil(PagePool(), page);
    page = next;
  }
}

void TTokenList::AddToken(const char16_t* aBufferStart, const char16_t* aBufferEnd,
                          int32_t aStartLine, int32_t /*aEndLine*/, int32_t aStartPos,
                          int32_t /*aEndPos*/, int32_t aTokenType) {
  if (!CurPage || CurPage->TokenCount >= zbTokensPerPage) {
    auto* page = static_cast<PTokenPage>(zbBlockPoolCommittedAlloc(PagePool(), false));
    page->Next = nullptr;
    page->TokenCount = 0;
    page->StartLineFirst = aStartLine;
    page->StartPosFirst = aStartPos;
    PrevPage = CurPage;
    if (CurPage) {
      CurPage->Next = page;
    } else {
      Root = page;
    }
    CurPage = page;
  }
  TTokenRecord& record = CurPage->Tokens[CurPage->TokenCount];
  record.BufferStart = aBufferStart;
  record.TokenType2 = static_cast<uint16_t>(aTokenType);
  record.Len2 = static_cast<uint32_t>(aBufferEnd - aBufferStart);
  ++CurPage->TokenCount;
  ++FCount;
}

TTokenRecord& TTokenList::Record(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= FCount) throw Exception("Invalid token index");
  if (aIndex < zbTokensPerPage) return Root->Tokens[aIndex];
  const int32_t pageNo = aIndex / zbTokensPerPage;
  const int32_t slot = aIndex % zbTokensPerPage;
  PTokenPage page = nullptr;
  if (LastPage && aIndex >= FirstInLastPage && aIndex <= LastInLastPage) {
    page = LastPage;
  } else if (LastPage && LastPage->Next && aIndex > LastInLastPage &&
             aIndex <= LastInLastPage + zbTokensPerPage) {
    page = LastPage->Next;
  } else {
    page = Root;
    for (int32_t n = 0; n < pageNo; ++n) page = page->Next;
  }
  LastPage = page;
  FirstInLastPage = pageNo * zbTokensPerPage;
  LastInLastPage = FirstInLastPage + zbTokensPerPage - 1;
  return page->Tokens[slot];
}

const char16_t* TTokenList::GetTokenBufferStart(int32_t aIndex) { return Record(aIndex).BufferStart; }

const char16_t* TTokenList::GetTokenBufferEnd(int32_t aIndex) {
  const TTokenRecord& record = Record(aIndex);
  return record.BufferStart + record.Len2;
}

int32_t TTokenList::GetTokenStartLine(int32_t aIndex) { return StartLineOf(&Record(aIndex)); }
int32_t TTokenList::GetTokenStartPos(int32_t aIndex) { return StartPosOf(&Record(aIndex)); }
int32_t TTokenList::GetTokenEndLine(int32_t aIndex) { return EndLineOf(&Record(aIndex)); }
int32_t TTokenList::GetTokenEndPos(int32_t aIndex) { return EndPosOf(&Record(aIndex)); }

std::string TTokenList::TokenStr(int32_t aIndex) { return zbTokenText(&Record(aIndex)); }

std::string TTokenList::TokenStr(int32_t aFirst, int32_t aLast) {
  const char16_t* start = GetTokenBufferStart(aFirst);
  const char16_t* end = GetTokenBufferEnd(aLast);
  if (end <= start) return {};
  return Utf8(start, static_cast<size_t>(end - start));
}

int32_t TTokenList::TokenAsInt(int32_t aIndex) { return zbTokenAsInteger(&Record(aIndex)); }

int64_t TTokenList::TokenAsInt64(int32_t aIndex) {
  const TTokenRecord& record = Record(aIndex);
  return DigitsAsInt64(record.BufferStart, record.Len2);
}

PTokenRecord TTokenList::TokenPtr(int32_t aIndex) { return &Record(aIndex); }

int32_t TTokenList::TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos) {
  auto before = [](int32_t l1, int32_t p1, int32_t l2, int32_t p2) {
    return l1 < l2 || (l1 == l2 && p1 < p2);
  };
  // The last token whose start is at or before (aLine, aPos).
  int32_t low = 0;
  int32_t high = FCount - 1;
  int32_t found = -1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    if (before(aLine, aPos, GetTokenStartLine(mid), GetTokenStartPos(mid))) {
      high = mid - 1;
    } else {
      found = mid;
      low = mid + 1;
    }
  }
  if (found < 0) return -1;
  return before(aLine, aPos, GetTokenEndLine(found), GetTokenEndPos(found)) ? found : -1;
}

// --- record helpers -----------------------------------------------------------

std::string zbTokenText(PTokenRecord aToken) {
  if (!aToken || aToken->Len2 == 0) return {};
  return Utf8(aToken->BufferStart, aToken->Len2);
}

std::string zbTokenName(PTokenRecord aToken) {
  if (!aToken) return {};
  const char16_t* text = aToken->BufferStart;
  const uint32_t length = aToken->Len2;
  if (length >= 2 && (text[0] == u'\'' || text[0] == u'"') && text[length - 1] == text[0])
    return Utf8(text + 1, length - 2);
  return zbTokenText(aToken);
}

std::string zbTokenLocation(PTokenRecord aToken) {
  if (!aToken) return {};
  return Format(" at line %d, pos %d", {zbTokenStartLine(aToken), zbTokenStartPos(aToken)});
}

int32_t zbTokenAsInteger(PTokenRecord aToken) {
  return DigitsAsInt32(aToken->BufferStart, aToken->Len2);
}

bool zbTokenSameText(PTokenRecord aToken1, PTokenRecord aToken2) {
  if (!aToken1 || !aToken2) return false;
  if (aToken1 == aToken2) return true;
  if (aToken1->Len2 != aToken2->Len2) return false;
  if (aToken1->BufferStart == aToken2->BufferStart) return true;
  return std::u16string_view(aToken1->BufferStart, aToken1->Len2) ==
         std::u16string_view(aToken2->BufferStart, aToken2->Len2);
}

int32_t zbTokenStartLine(PTokenRecord aToken) { return StartLineOf(aToken); }
int32_t zbTokenStartPos(PTokenRecord aToken) { return StartPosOf(aToken); }
int32_t zbTokenEndLine(PTokenRecord aToken) { return EndLineOf(aToken); }
int32_t zbTokenEndPos(PTokenRecord aToken) { return EndPosOf(aToken); }
int32_t zbTokenLength(PTokenRecord aToken) { return static_cast<int32_t>(aToken->Len2); }

PTokenPage zbTokenPage(PTokenRecord aToken) {
  const auto address = reinterpret_cast<uintptr_t>(aToken);
  const auto page = reinterpret_cast<PTokenPage>(address & ~uintptr_t{0xFFFF});
  const auto first = reinterpret_cast<uintptr_t>(&page->Tokens[0]);
  // Inside the used records and on a record boundary.
  if (address < first || (address - first) % sizeof(TTokenRecord) != 0 ||
      (address - first) / sizeof(TTokenRecord) >= static_cast<uintptr_t>(page->TokenCount))
    CocoaBaseAssertionFailure(__LINE__);
  return page;
}

// --- TTernaryTree -------------------------------------------------------------

namespace {

void FreeNodes(TTernaryNode* aNode) {
  while (aNode) {
    FreeNodes(aNode->LoKid);
    FreeNodes(aNode->EqKid);
    TTernaryNode* hi = aNode->HiKid;
    delete aNode;
    aNode = hi;
  }
}

char16_t FoldAscii(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

}  // namespace

TTernaryTree::~TTernaryTree() { FreeNodes(Root); }

void TTernaryTree::InsertStr(const char16_t* aKey, int32_t aVal) {
  TTernaryNode** link = &Root;
  for (;;) {
    if (!*link) *link = new TTernaryNode{nullptr, nullptr, nullptr, 0, *aKey};
    TTernaryNode* node = *link;
    if (*aKey < node->SplitChar) {
      link = &node->LoKid;
    } else if (*aKey > node->SplitChar) {
      link = &node->HiKid;
    } else if (*aKey == u'\0') {
      node->Val = aVal;
      return;
    } else {
      ++aKey;
      link = &node->EqKid;
    }
  }
}

int32_t TTernaryTree::Search(const char16_t* aKey) const {
  const TTernaryNode* node = Root;
  while (node) {
    if (*aKey < node->SplitChar) {
      node = node->LoKid;
    } else if (*aKey > node->SplitChar) {
      node = node->HiKid;
    } else if (*aKey == u'\0') {
      return node->Val;
    } else {
      ++aKey;
      node = node->EqKid;
    }
  }
  return 0;
}

int32_t TTernaryTree::SearchUC(const char16_t* aKey) const {
  return SearchUC(aKey, std::char_traits<char16_t>::length(aKey));
}

int32_t TTernaryTree::SearchUC(const char16_t* aKey, size_t aLength) const {
  const TTernaryNode* node = Root;
  size_t i = 0;
  while (node) {
    const char16_t c = i < aLength ? FoldAscii(aKey[i]) : u'\0';
    if (c < node->SplitChar) {
      node = node->LoKid;
    } else if (c > node->SplitChar) {
      node = node->HiKid;
    } else if (c == u'\0') {
      return node->Val;
    } else {
      ++i;
      node = node->EqKid;
    }
  }
  return 0;
}

// --- TBaseTokenizer -----------------------------------------------------------

TBaseTokenizer::~TBaseTokenizer() = default;

void TBaseTokenizer::SavePosition() {
  if (STP >= kSavedPositions - 1) CocoaBaseAssertionFailure(__LINE__);
  PtrStack[STP] = CurPtr;
  LineStack[STP] = CurLine;
  PosStack[STP] = CurPos;
  ++STP;
}

void TBaseTokenizer::RestorePosition() {
  --STP;
  CurPtr = PtrStack[STP];
  CurLine = LineStack[STP];
  CurPos = PosStack[STP];
}

void TBaseTokenizer::ReleasePosition(bool aOk) {
  if (aOk) {
    --STP;
  } else {
    RestorePosition();
  }
}

// --- TBaseParser --------------------------------------------------------------

namespace {
// Work allowed per parse (token matches tried): a base for short texts plus a
// share per token. Ordinary statements take 5 to 40 per token; only text
// built to make the backtracking re-read the same tokens again and again
// (parenthesised joins nested a dozen deep cost four times more per two
// levels) reaches the limit, which keeps the time linear in the text.
constexpr int64_t kStepBase = 2'000'000;
constexpr int64_t kStepsPerToken = 200;
}  // namespace

// Some 1,000 nested parentheses or sub-queries of the costliest kind
// (TzbSQLParser::kMaxBracketNesting) take about 20 entries each.
const int32_t TBaseParser::kStackLimit = 24000;

TBaseParser::~TBaseParser() = default;

void TBaseParser::BeginParse() {
  FReplay = false;
  FParsedCodeCount = -1;
  FParsedTokenEnd = -1;
  FCodes.clear();
  // Most texts record fewer than eight codes per token: reserving that many
  // spares the regrowth copies of a long text.
  const int32_t tokens = FTokens ? FTokens->TokenCount() : 0;
  FCodes.reserve(static_cast<size_t>(tokens) * 8 + 64);
  TokenPtr = 0;
  STP = 0;
  FNestedTooDeep = false;
  CodePtr = 0;
  FFailedTokenIndex = -1;
  FExpectedTokenCount = 0;
  ActualToken = 0;
  ActualTokenIndex = 0;
  FSteps = 0;
  FStepLimit = kStepBase + kStepsPerToken * (FTokens ? FTokens->TokenCount() : 0);
}

void TBaseParser::EndParse(bool aOk) noexcept {
  FParsedCodeCount = aOk ? CodePtr : -1;
  FParsedTokenEnd = aOk ? TokenPtr : -1;
}

void TBaseParser::SetCodes(std::vector<int32_t> aCodes) {
  FCodes = std::move(aCodes);
  FParsedCodeCount = static_cast<int32_t>(FCodes.size());
  FParsedTokenEnd = FTokens ? FTokens->TokenCount() : 0;
}

void TBaseParser::BeginReplay() noexcept {
  FReplay = true;
  TokenPtr = 0;
  CodePtr = 0;
  STP = 0;
}

void TBaseParser::EndReplay() noexcept {
  FReplay = false;
  STP = 0;
}

int32_t TBaseParser::ReplayCode() {
  // Only the codes of the parse count: what lies beyond was left by
  // alternatives that failed.
  if (CodePtr < 0 || CodePtr >= FParsedCodeCount || CodePtr >= static_cast<int32_t>(FCodes.size()))
    ReplayMismatch("more codes than were recorded");
  return FCodes[static_cast<size_t>(CodePtr++)];
}

int32_t TBaseParser::ReplayChoice(int32_t aCount) {
  const int32_t code = ReplayCode();
  if (code < 0 || code >= aCount)
    ReplayMismatch("choice code " + std::to_string(code) + " of " + std::to_string(aCount) + " alternatives");
  return code;
}

void TBaseParser::ReplayMismatch(const std::string& aWhat) const {
  throw Exception("Decision codes do not match the tokens: " + aWhat);
}

void TBaseParser::CountStep() {
  if (++FSteps > FStepLimit) throw Exception("Parse step limit exceeded");
}

int32_t TBaseParser::KindAt(int32_t aIndex) const {
  // Past the last token reads as its end, so a grammar that matched the end
  // token can never index beyond the list.
  if (aIndex >= FTokens->TokenCount()) return 0;
  return FTokens->GetTokenType(aIndex);
}

bool TBaseParser::ExpectToken(int32_t aKind) {
  if (FReplay) {
    if (KindAt(TokenPtr) != aKind)
      ReplayMismatch("token " + std::to_string(TokenPtr) + " of another kind than " + GetTokenName(aKind));
    ++TokenPtr;
    return true;
  }
  CountStep();
  if (KindAt(TokenPtr) == aKind) {
    ++TokenPtr;
    return true;
  }
  ActualTokenIndex = TokenPtr;
  NoteFailure(aKind);
  return false;
}

bool TBaseParser::MatchTokenRange(int32_t aLow, int32_t aHigh) {
  const int32_t kind = KindAt(TokenPtr);
  if (FReplay) {
    if (kind < aLow || kind > aHigh) ReplayMismatch("token " + std::to_string(TokenPtr) + " outside its range");
    ++TokenPtr;
    return true;
  }
  CountStep();
  if (kind < aLow || kind > aHigh) return false;
  ++TokenPtr;
  return true;
}

void TBaseParser::NoteFailure(int32_t aKind) {
  const int32_t i = TokenPtr;
  if (i > FFailedTokenIndex) {
    ExpectedTokenList[0] = aKind;
    FExpectedTokenCount = 1;
    ActualToken = KindAt(i);
    FFailedTokenIndex = i;
  } else if (i == FFailedTokenIndex && FExpectedTokenCount < kExpectedSize) {
    ExpectedTokenList[FExpectedTokenCount++] = aKind;
    ActualToken = KindAt(i);
  }
}

// Half of the stack, and never less than the guard's margin, stays for the
// walks over the tree that follow. The address below which that half is
// gone is found once per thread: the check runs at every level of the parse
// and of its replay.
bool TBaseParser::StackLow() noexcept {
  thread_local const uintptr_t floor = [] {
    const size_t remaining = zbStackRemaining();
    if (remaining == SIZE_MAX) return uintptr_t{0};
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t low = here > remaining ? here - remaining : 0;
    return low + std::max(zbThreadStackSize() / 2, kZbStackSafetyMargin);
  }();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

void TBaseParser::NestedTooDeepError() const { throw Exception("Statement too deeply nested"); }

void TBaseParser::PushEntryChecked() {
  if (STP >= kStackLimit || StackLow()) {
    FNestedTooDeep = true;
    throw Exception("Parse stack overflow");
  }
  if (STP >= static_cast<int32_t>(Stack.size())) {
    Stack.resize(std::min<size_t>(kStackLimit, std::max<size_t>(256, Stack.size() * 2)));
  }
}

int32_t TBaseParser::NextCode() {
  if (CodePtr < 0 || CodePtr >= static_cast<int32_t>(FCodes.size()))
    throw Exception("Invalid decision code index");
  return FCodes[static_cast<size_t>(CodePtr++)];
}

std::vector<int32_t> TBaseParser::Codes() const {
  const int32_t end = FParsedCodeCount >= 0 ? FParsedCodeCount : CodePtr;
  const size_t used = std::min(FCodes.size(), static_cast<size_t>(std::max(end, 0)));
  return std::vector<int32_t>(FCodes.begin(), FCodes.begin() + static_cast<ptrdiff_t>(used));
}

void TBaseParser::DumpCodes() const {
  for (int32_t code : Codes()) std::printf("%d ", code);
  std::printf("\n");
}

PTokenRecord TBaseParser::CurTokenPtr() const { return FTokens->TokenPtr(CurToken()); }
int32_t TBaseParser::CurTokenAsInt() const { return FTokens->TokenAsInt(CurToken()); }
int64_t TBaseParser::CurTokenAsInt64() const { return FTokens->TokenAsInt64(CurToken()); }

std::string TBaseParser::SourceExtract(int32_t aFirstToken, int32_t aLastToken) const {
  return FTokens->TokenStr(aFirstToken, aLastToken);
}

int32_t TBaseParser::GetExpectedToken(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FExpectedTokenCount) throw Exception("Invalid failed token index");
  return ExpectedTokenList[aIndex];
}

std::string TBaseParser::ExpectedTokensString() const {
  // Code-unit order folding only a..z, so the text never depends on the
  // machine's locale.
  TzbFastStringListIC names(dupIgnore);
  for (int32_t i = 0; i < FExpectedTokenCount; ++i) {
    std::string name = GetTokenName(ExpectedTokenList[i]);
    if (name.size() == 1) name = name == "'" ? "\"'\"" : "'" + name + "'";
    names.Add(name);
  }
  std::string result;
  const int count = names.Count();
  for (int i = 0; i < count; ++i) {
    result += names.Strings(i);
    if (i + 2 < count) {
      result += ", ";
    } else if (i + 2 == count) {
      result += " or ";
    }
  }
  return result;
}

std::string TBaseParser::ExpectedTokensString(std::string& aActualToken,
                                              int32_t& aActualTokenIndex) const {
  aActualToken = GetTokenName(ActualToken);
  aActualTokenIndex = ActualTokenIndex;
  return ExpectedTokensString();
}
