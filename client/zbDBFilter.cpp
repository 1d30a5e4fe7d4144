// The filter-expression builder: filter texts and locate requests compiled
// into the binary tree the server's simple-expression filter reads.
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "client/zbDB.h"
#include "platform/zbDateTime.h"
#include "platform/zbFilterExpr.h"

// Several field types fold into one code, so ConstNode writes their constants alike: ftInteger and
// ftAutoInc both give 6. A type without a case gives 0. A non-zero code is no promise that
// constants of the type can be written, since Readable narrows the codes further.
uint16_t zbFilterFieldTypeCode(TFieldType aType) noexcept {
  switch (aType) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftFixedWideChar: return 1;
    case ftSmallint: case ftShortint: return 5;
    case ftInteger: case ftAutoInc: case ftOraInterval: case ftLongWord: return 6;
    case ftWord: case ftByte: return 12;
    case ftBoolean: return 4;
    case ftFloat: case ftCurrency: case ftExtended: return 7;
    case ftBCD: case ftFMTBcd: return 8;
    case ftDate: return 2;
    case ftTime: return 10;
    case ftDateTime: return 11;
    case ftBytes: return 9;
    case ftVarBytes: return 15;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo: return 3;
    case ftCursor: return 17;
    case ftLargeint: return 18;
    case ftADT: return 20;
    case ftArray: return 21;
    case ftReference: return 22;
    case ftDataSet: return 23;
    case ftTimeStamp: case ftOraTimeStamp: return 24;
    case ftSingle: return 27;
    case ftTimeStampOffset: return 36;
    default: return 0;
  }
}

namespace {

// The constant types the server's filter reads.
bool Readable(uint16_t aCode) noexcept {
  // This list has to stay in step with the switch in ConstNode. A code admitted here without a
  // case there would pass the check and yield a constant with no data bytes.
  switch (aCode) {
    case canZSTRING: case canDATE: case canBOOL: case canINT16: case canINT32: case canFLOAT:
    case canBCD: case canTIME: case canTIMESTAMP: case canUINT16: case canUINT32: case canINT64:
    case canSINGLE:
      return true;
    default:
      return false;
  }
}

constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 to 1899-12-30
constexpr double kMsPerDay = 86400000.0;

// A node of the tree being built; children are placed after their parent.
struct TNode {
  // The class decides how TTreeWriter::Place lays the node out: field and constant nodes get a
  // literal offset after their Fields, the others do not.
  int32_t Class = 0;
  int32_t Operator = 0;
  // The content depends on the class: the field number for a field, type code and data length for
  // a constant, the ignore-case flag and prefix length for a comparison. Logical and blank tests
  // leave it empty.
  std::vector<uint16_t> Fields;  // fields before the references
  std::vector<uint8_t> Literal;  // field name or constant data
  std::vector<std::unique_ptr<TNode>> Children;
};
using PNode = std::unique_ptr<TNode>;

[[noreturn]] void Fail(std::string_view aFormat, TzbFormatArgs aArgs) { DatabaseErrorFmt(aFormat, aArgs); }

// The low byte goes first whatever the host order, so 0x0102 becomes 02 01.
void PutWord(std::vector<uint8_t>& aOut, uint16_t aValue) {
  aOut.push_back(static_cast<uint8_t>(aValue));
  aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Nodes and literals collect in two separate areas, which Write joins behind a header. The areas
// and the count are not reset, so a writer serves one tree; the callers make a temporary for it.
class TTreeWriter {
 public:
  // The result is five 16-bit words (the constant 1, total size, node count, where the nodes
  // start, where the literals start), then the nodes, then the literals. The words must fill
  // exactly zbCANExprHeaderSize bytes, because both start offsets are computed from it.
  std::vector<uint8_t> Write(const TNode& aRoot) {
    // The tree is placed before the header is written, since the sizes and the count in the header
    // are known only afterwards.
    Place(aRoot);
    const size_t total = zbCANExprHeaderSize + fNodes.size() + fLiterals.size();
    // Size and count travel as 16-bit words; without this test the casts below would silently cut
    // them.
    if (total > 0xFFFF || fCount > 0xFFFF) Fail("Filter expression too large", {});
    std::vector<uint8_t> out;
    out.reserve(total);
    PutWord(out, 1);
    PutWord(out, static_cast<uint16_t>(total));
    PutWord(out, static_cast<uint16_t>(fCount));
    PutWord(out, static_cast<uint16_t>(zbCANExprHeaderSize));
    PutWord(out, static_cast<uint16_t>(zbCANExprHeaderSize + fNodes.size()));
    out.insert(out.end(), fNodes.begin(), fNodes.end());
    out.insert(out.end(), fLiterals.begin(), fLiterals.end());
    return out;
  }

 private:
  // Returns the node's offset within the node area, not counting the header. A comparison of a
  // field with a constant takes 8 bytes for class and operator, 4 for Fields and 4 for two
  // references, so the field lands at 16. The field node takes 12 bytes and puts the constant at
  // 28, and its 14 bytes end the area at 42.
  size_t Place(const TNode& aNode) {
    const size_t at = fNodes.size();
    ++fCount;
    auto put32 = [this](int32_t v) {
      // The cast to unsigned keeps the shift well defined for negative values, and the bytes go
      // out low first.
      for (int i = 0; i < 4; ++i) fNodes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    put32(aNode.Class);
    put32(aNode.Operator);
    for (uint16_t f : aNode.Fields) PutWord(fNodes, f);
    if (aNode.Class == nodeFIELD || aNode.Class == nodeCONST) {
      // The offset is checked before the cast, because the total size is tested only after the
      // whole tree has been placed.
      if (fLiterals.size() > 0xFFFF) Fail("Filter expression too large", {});
      PutWord(fNodes, static_cast<uint16_t>(fLiterals.size()));
      fLiterals.insert(fLiterals.end(), aNode.Literal.begin(), aNode.Literal.end());
    }
    // An index is kept rather than a pointer: placing the children grows fNodes and may move its
    // memory. The references are reserved as zeros and patched once each child's offset is known.
    const size_t refs = fNodes.size();
    for (size_t i = 0; i < aNode.Children.size(); ++i) PutWord(fNodes, 0);
    for (size_t i = 0; i < aNode.Children.size(); ++i) {
      const size_t child = Place(*aNode.Children[i]);
      if (child > 0xFFFF) Fail("Filter expression too large", {});
      fNodes[refs + 2 * i] = static_cast<uint8_t>(child);
      fNodes[refs + 2 * i + 1] = static_cast<uint8_t>(child >> 8);
    }
    return at;
  }

  std::vector<uint8_t> fNodes;
  std::vector<uint8_t> fLiterals;
  size_t fCount = 0;
};

// The node carries both the field number and the field's name as zero-terminated literal data.
PNode FieldNode(const TzbFilterField& aField) {
  auto n = std::make_unique<TNode>();
  n->Class = nodeFIELD;
  n->Fields = {static_cast<uint16_t>(aField.FieldNo)};
  n->Literal.assign(aField.Name.begin(), aField.Name.end());
  n->Literal.push_back(0);
  return n;
}

// The bytes are copied in the host's own order, and the static type of the argument decides how
// many there are. That is why the callers cast to the exact width of the constant. Going through
// memcpy avoids any demand on alignment.
template <class T>
void Append(std::vector<uint8_t>& aOut, T aValue) {
  const size_t at = aOut.size();
  aOut.resize(at + sizeof aValue);
  std::memcpy(aOut.data() + at, &aValue, sizeof aValue);
}

// A constant in the form the field's code gives; a value the field cannot
// hold raises before anything is built.
PNode ConstNode(const TzbFilterField& aField, const Variant& aValue, uint16_t aCodePage) {
  const uint16_t code = zbFilterFieldTypeCode(aField.DataType);
  // This also turns away code 0, so a field type without a code is reported by name here instead
  // of reaching the switch.
  if (!Readable(code))
    Fail("Field '%s' of type %s cannot be used in a filter expression",
         {aField.Name, FieldTypeName(aField.DataType)});
  std::vector<uint8_t> data;
  // Conversion errors are rewrapped so that the message names the field. Database errors pass
  // through as they are, so that messages raised by Fail inside the switch do not get wrapped a
  // second time.
  try {
    switch (code) {
      case canZSTRING: {
        const std::string text = aValue.AsAnsiString(aCodePage);
        // The constant ends at its first zero byte, so an embedded one would cut the text short
        // and compare something else.
        if (text.find('\0') != std::string::npos) Fail("Invalid value for field '%s'", {aField.Name});
        data.assign(text.begin(), text.end());
        data.push_back(0);
        break;
      }
      case canDATE:
        // floor drops the time of day towards the earlier day also for negative values. A value of
        // 1.75 gives 1 + 693594 = 693595, and -0.25 gives 693593.
        Append(data, static_cast<int32_t>(std::floor(aValue.AsDate())) + kDateDelta);
        break;
      case canTIME: {
        const double t = aValue.AsDate();
        // The time is the fraction above the floor in milliseconds, so 0.75 becomes 64800000
        // whatever the date part is.
        Append(data, static_cast<int32_t>(std::llround((t - std::floor(t)) * kMsPerDay)));
        break;
      }
      case canTIMESTAMP:
        // Date and time stay together as a double of milliseconds: 1.5 becomes 693595.5 * 86400000
        // = 59926651200000.
        Append(data, (aValue.AsDate() + kDateDelta) * kMsPerDay);
        break;
      case canBOOL:
        Append(data, static_cast<uint16_t>(aValue.AsBoolean() ? 1 : 0));
        break;
      case canINT16:
        // The value first goes through a variant of the target width, since the cast alone would
        // just cut the high bits. The word and longword cases below do the same.
        Append(data, static_cast<int16_t>(VarAsType(aValue, varSmallint).AsInteger()));
        break;
      case canUINT16:
        Append(data, static_cast<uint16_t>(VarAsType(aValue, varWord).AsInteger()));
        break;
      case canINT32:
        Append(data, aValue.AsInteger());
        break;
      case canUINT32:
        Append(data, static_cast<uint32_t>(VarAsType(aValue, varLongWord).AsInt64()));
        break;
      case canINT64:
        Append(data, aValue.AsInt64());
        break;
      case canFLOAT:
        Append(data, aValue.AsDouble());
        break;
      case canSINGLE:
        Append(data, static_cast<float>(aValue.AsDouble()));
        break;
      case canBCD:
        Append(data, aValue.AsBcd());
        break;
    }
  } catch (const EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    Fail("Invalid value for field '%s': %s", {aField.Name, e.Message()});
  }
  // The length is stored in a 16-bit field of the node, so longer data has to be refused before
  // the cast.
  if (data.size() > 0xFFFF) Fail("Invalid value for field '%s'", {aField.Name});
  auto n = std::make_unique<TNode>();
  n->Class = nodeCONST;
  n->Fields = {code, static_cast<uint16_t>(data.size())};
  n->Literal = std::move(data);
  return n;
}

// Takes over both operands, left one first. aPartial is the length of the prefix to compare in
// characters, with 0 meaning the whole value.
PNode Compare(int32_t aOperator, bool aIgnoreCase, uint16_t aPartial, PNode aLeft, PNode aRight) {
  auto n = std::make_unique<TNode>();
  n->Class = nodeCOMPARE;
  n->Operator = aOperator;
  n->Fields = {static_cast<uint16_t>(aIgnoreCase ? 1 : 0), aPartial};
  n->Children.push_back(std::move(aLeft));
  n->Children.push_back(std::move(aRight));
  return n;
}

PNode Binary(int32_t aOperator, PNode aLeft, PNode aRight) {
  auto n = std::make_unique<TNode>();
  n->Class = nodeBINARY;
  n->Operator = aOperator;
  n->Children.push_back(std::move(aLeft));
  n->Children.push_back(std::move(aRight));
  return n;
}

PNode Unary(int32_t aOperator, PNode aOperand) {
  auto n = std::make_unique<TNode>();
  n->Class = nodeUNARY;
  n->Operator = aOperator;
  n->Children.push_back(std::move(aOperand));
  return n;
}

// Text is decided by the code and not by the type, so ftGuid counts as text while ftMemo does not.
bool IsText(TFieldType aType) noexcept { return zbFilterFieldTypeCode(aType) == canZSTRING; }

// ---------------------------------------------------------------------------
// The parser

enum class TTok { End, Name, Text, Number, LParen, RParen, Op };

// Text holds the token without its quotes or brackets, and At is the zero-based offset of its
// start, to which messages add 1.
struct TToken {
  TTok Kind = TTok::End;
  std::string Text;
  size_t At = 0;
};

// A recursive-descent parser with one token of lookahead: Condition handles OR, AndTerm handles
// AND, Factor handles NOT and parentheses, and Comparison the leaves. fTok is the token not yet
// consumed, and a method returns with it on the first token after its own part.
class TFilterParser {
 public:
  TFilterParser(std::string_view aText, TFilterOptions aOptions, const TzbFilterFieldLookup& aLookup,
                uint16_t aCodePage)
      : fText(aText), fOptions(aOptions), fLookup(aLookup), fCodePage(aCodePage) {
    // The first token is loaded here because Parse expects a lookahead to be present. A text that
    // cannot be scanned therefore raises during construction.
    Advance();
  }

  PNode Parse() {
    PNode root = Condition();
    // A complete condition followed by more text is an error: in "A = 1 B = 2" the message points
    // at B.
    if (fTok.Kind != TTok::End) Syntax();
    return root;
  }

 private:
  // An operand before it meets its comparison: a field or a constant.
  struct TOperand {
    bool IsField = false;
    TzbFilterField Field;
    Variant Value;
    bool IsNull = false;
    bool IsText = false;
  };

  [[noreturn]] void Syntax() {
    if (fTok.Kind == TTok::End) Fail("Filter expression incorrectly terminated", {});
    Fail("Filter expression: unexpected '%s' at position %d", {fTok.Text, static_cast<int32_t>(fTok.At + 1)});
  }

  // Tests the current token without consuming it; a caller that accepts the keyword has to call
  // Advance itself.
  bool Keyword(const char* aWord) const {
    return fTok.Kind == TTok::Name && zbCompareTextAscii(fTok.Text, aWord) == 0;
  }

  void Advance() {
    size_t& i = fPos;
    while (i < fText.size() && static_cast<unsigned char>(fText[i]) <= ' ') ++i;
    // The token starts out as End at the present position, which is what the caller sees when only
    // blanks were left.
    fTok = TToken{TTok::End, {}, i};
    if (i >= fText.size()) return;
    const char c = fText[i];
    if (c == '(' || c == ')') {
      fTok.Kind = c == '(' ? TTok::LParen : TTok::RParen;
      fTok.Text = std::string(1, c);
      ++i;
      return;
    }
    if (c == '\'') {
      ++i;
      for (;;) {
        if (i >= fText.size()) Fail("Unterminated string in filter expression", {});
        if (fText[i] == '\'') {
          // A doubled quote stands for one quote inside the text: 'O''Brien' gives O'Brien.
          if (i + 1 < fText.size() && fText[i + 1] == '\'') {
            fTok.Text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        fTok.Text += fText[i++];
      }
      fTok.Kind = TTok::Text;
      return;
    }
    if (c == '[') {
      const size_t end = fText.find(']', i + 1);
      if (end == std::string_view::npos) Fail("Unterminated field name in filter expression", {});
      fTok.Kind = TTok::Name;
      fTok.Text = std::string(fText.substr(i + 1, end - i - 1));
      // The flag lets Operand take [NULL] or [TRUE] as field names rather than as constants.
      fBracketed = true;
      i = end + 1;
      return;
    }
    // Parentheses and strings return before this reset, which does no harm because Operand reads
    // the flag for Name tokens alone.
    fBracketed = false;
    if (c == '=' || c == '<' || c == '>') {
      fTok.Kind = TTok::Op;
      fTok.Text = std::string(1, c);
      ++i;
      // The second character is joined here, so "<=", ">=" and "<>" arrive as one token. "==" is
      // joined too, and Comparison then rejects it.
      if (i < fText.size() && (fText[i] == '=' || (c == '<' && fText[i] == '>'))) fTok.Text += fText[i++];
      return;
    }
    // A minus belongs to a number only if a digit or point follows it; otherwise it falls through
    // to the error at the end.
    if ((c >= '0' && c <= '9') || c == '.' ||
        (c == '-' && i + 1 < fText.size() && ((fText[i + 1] >= '0' && fText[i + 1] <= '9') || fText[i + 1] == '.'))) {
      const size_t start = i++;
      // The scan accepts digits and points in any order, so "1.2.3" becomes one token;
      // TryStrToFloat in Operand decides whether it is a number.
      while (i < fText.size() && ((fText[i] >= '0' && fText[i] <= '9') || fText[i] == '.' || fText[i] == 'e' ||
                                  fText[i] == 'E'))
        ++i;
      fTok.Kind = TTok::Number;
      fTok.Text = std::string(fText.substr(start, i - start));
      return;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      const size_t start = i;
      // Points are part of a name, so "T.Name" reaches the lookup as one name. Bytes from 0x80 up
      // count as letters, which keeps multi-byte characters whole.
      while (i < fText.size() && (std::isalnum(static_cast<unsigned char>(fText[i])) || fText[i] == '_' ||
                                  fText[i] == '.' || static_cast<unsigned char>(fText[i]) >= 0x80))
        ++i;
      fTok.Kind = TTok::Name;
      fTok.Text = std::string(fText.substr(start, i - start));
      return;
    }
    // The character is stored as a token just so that Syntax can name it and its position.
    fTok.Kind = TTok::Op;
    fTok.Text = std::string(1, c);
    Syntax();
  }

  // AND binds tighter because its terms are gathered one level down: A OR B AND C becomes A OR (B
  // AND C). Chains lean left, so A OR B OR C becomes (A OR B) OR C.
  PNode Condition() {
    PNode left = AndTerm();
    while (Keyword("OR")) {
      Advance();
      left = Binary(coOR, std::move(left), AndTerm());
    }
    return left;
  }

  PNode AndTerm() {
    PNode left = Factor();
    while (Keyword("AND")) {
      Advance();
      left = Binary(coAND, std::move(left), Factor());
    }
    return left;
  }

  PNode Factor() {
    // Each level of nesting costs a level of the walk: bounded as the tree is.
    if (++fDepth > zbCANExprMaxDepth / 2) Fail("Filter expression nested too deeply", {});
    PNode result;
    if (Keyword("NOT")) {
      Advance();
      // NOT takes the next factor and no more, so NOT A = 1 AND B = 2 means (NOT A = 1) AND B = 2.
      result = Unary(coNOT, Factor());
    } else if (fTok.Kind == TTok::LParen) {
      Advance();
      result = Condition();
      if (fTok.Kind != TTok::RParen) Syntax();
      Advance();
    } else {
      result = Comparison();
    }
    --fDepth;
    return result;
  }

  TOperand Operand() {
    TOperand o;
    switch (fTok.Kind) {
      case TTok::Text:
        o.Value = Variant(fTok.Text);
        o.IsText = true;
        break;
      case TTok::Number: {
        double d = 0;
        if (!TryStrToFloat(fTok.Text, d)) Syntax();
        // Whole numbers become int64, so 5 is an integer and 5.0 a double. The bound lies just
        // under the int64 limit of about 9.223e18, so llround cannot overflow; larger values stay
        // doubles.
        if (fTok.Text.find_first_of(".eE") == std::string::npos && std::fabs(d) < 9.2e18)
          o.Value = Variant(static_cast<int64_t>(std::llround(d)));
        else
          o.Value = Variant(d);
        break;
      }
      case TTok::Name:
        if (!fBracketed && Keyword("NULL")) {
          o.IsNull = true;
        } else if (!fBracketed && (Keyword("TRUE") || Keyword("FALSE"))) {
          o.Value = Variant(Keyword("TRUE"));
        } else {
          o.IsField = true;
          // An empty lookup function is treated like one that does not find the name.
          if (!fLookup || !fLookup(fTok.Text, o.Field)) Fail(SFieldNotFound, {fTok.Text});
        }
        break;
      default:
        Syntax();
    }
    Advance();
    return o;
  }

  PNode Comparison() {
    TOperand left = Operand();
    if (Keyword("IS")) {
      if (!left.IsField) Syntax();
      Advance();
      bool negate = false;
      if (Keyword("NOT")) {
        negate = true;
        Advance();
      }
      if (!Keyword("NULL")) Syntax();
      Advance();
      return Unary(negate ? coNOTBLANK : coISBLANK, FieldNode(left.Field));
    }
    if (fTok.Kind != TTok::Op) Syntax();
    const std::string op = fTok.Text;
    int32_t code;
    // fTok still holds the operator during this chain, so that Syntax can name an unknown one;
    // Advance has to wait until the code is settled.
    if (op == "=") code = coEQ;
    else if (op == "<>") code = coNE;
    else if (op == "<") code = coLT;
    else if (op == ">") code = coGT;
    else if (op == "<=") code = coLE;
    else if (op == ">=") code = coGE;
    else Syntax();
    Advance();
    TOperand right = Operand();
    // Turning the operands round leaves a single shape for the code below: 5 < A becomes A > 5,
    // and NULL = A becomes A = NULL.
    if (!left.IsField && right.IsField) {
      std::swap(left, right);
      // The field moves to the left: the order turns round with it.
      if (code == coLT) code = coGT;
      else if (code == coGT) code = coLT;
      else if (code == coLE) code = coGE;
      else if (code == coGE) code = coLE;
    }
    if (!left.IsField) Fail("Filter expression: a comparison needs a field", {});
    if (right.IsNull) {
      // Comparison with NULL becomes a blank test, which has no meaning for an order.
      if (code != coEQ && code != coNE) Fail("Filter expression: NULL compares only with = and <>", {});
      return Unary(code == coEQ ? coISBLANK : coNOTBLANK, FieldNode(left.Field));
    }
    const bool ignoreCase = (fOptions & foCaseInsensitive) && IsText(left.Field.DataType);
    if (right.IsField) return Compare(code, ignoreCase, 0, FieldNode(left.Field), FieldNode(right.Field));
    uint16_t partial = 0;
    Variant value = right.Value;
    // A trailing star asks for a prefix match just with =, a quoted text and a text field: 'Sm*'
    // compares the first 2 characters with 'Sm'. With foNoPartialCompare the star remains an
    // ordinary character.
    if (right.IsText && code == coEQ && !(fOptions & foNoPartialCompare) && IsText(left.Field.DataType)) {
      std::string text = right.Value.AsString();
      if (!text.empty() && text.back() == '*') {
        text.pop_back();
        // The prefix length counts the characters the filter compares.
        const std::u16string wide = Variant(text).AsWideString();
        if (wide.size() > 0xFFFE) Fail("Invalid value for field '%s'", {left.Field.Name});
        partial = static_cast<uint16_t>(wide.size());
        value = Variant(text);
        if (partial == 0) {
          // "*" alone matches every value that is not null.
          return Unary(coNOTBLANK, FieldNode(left.Field));
        }
      }
    }
    return Compare(code, ignoreCase, partial, FieldNode(left.Field), ConstNode(left.Field, value, fCodePage));
  }

  // The text is viewed and the lookup below is held by reference, so both have to outlive the
  // parser.
  std::string_view fText;
  TFilterOptions fOptions;
  const TzbFilterFieldLookup& fLookup;
  uint16_t fCodePage;
  size_t fPos = 0;
  int fDepth = 0;
  bool fBracketed = false;
  TToken fTok;
};

}  // namespace

std::vector<uint8_t> zbBuildFilterExpr(std::string_view aText, TFilterOptions aOptions,
                                       const TzbFilterFieldLookup& aLookup, uint16_t aCodePage) {
  TFilterParser parser(aText, aOptions, aLookup, aCodePage);
  PNode root = parser.Parse();
  return TTreeWriter().Write(*root);
}

std::vector<uint8_t> zbBuildLocateExpr(const std::vector<TzbFilterField>& aFields, const Variant& aValues,
                                       TLocateOptions aOptions, uint16_t aCodePage) {
  if (aFields.empty()) Fail("Locate needs at least one field", {});
  const std::vector<Variant>* items = aValues.ArrayItems();
  // Surplus values are ignored. A single field also accepts an array and then takes its first
  // item, or null if the array is empty.
  if (aFields.size() > 1 && (!items || items->size() < aFields.size()))
    Fail("Locate: %d fields need as many values", {static_cast<int32_t>(aFields.size())});
  PNode root;
  for (size_t i = 0; i < aFields.size(); ++i) {
    const TzbFilterField& field = aFields[i];
    const Variant value = items ? (items->empty() ? Variant::Null() : (*items)[i]) : aValues;
    PNode cmp;
    // A null value looks for blank fields, as ConstNode has no form for null.
    if (value.IsNull() || value.IsEmpty()) {
      cmp = Unary(coISBLANK, FieldNode(field));
    } else {
      const bool text = IsText(field.DataType);
      uint16_t partial = 0;
      // The prefix match applies to the last field alone; the fields before it have to match in
      // full.
      if ((aOptions & loPartialKey) && i + 1 == aFields.size() && text) {
        const size_t n = value.AsWideString().size();
        partial = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFE));
      }
      cmp = Compare(coEQ, text && (aOptions & loCaseInsensitive), partial, FieldNode(field),
                    ConstNode(field, value, aCodePage));
      // A prefix length of 0 would mean a full comparison with an empty text, so the comparison
      // just built is replaced by a not-blank test.
      if (partial == 0 && (aOptions & loPartialKey) && i + 1 == aFields.size() && text)
        cmp = Unary(coNOTBLANK, FieldNode(field));  // an empty prefix
    }
    // The first comparison becomes the root, and later ones are joined on its right: three fields
    // give (A AND B) AND C.
    root = root ? Binary(coAND, std::move(root), std::move(cmp)) : std::move(cmp);
  }
  return TTreeWriter().Write(*root);
}

TzbFilterFieldLookup zbDataSetFieldLookup(const TDataSet& aDataSet) {
  // The function captures the dataset by reference and must not be called after the dataset is
  // gone. Calculated and lookup fields are reported as not found, since the server has no number
  // for them.
  return [&aDataSet](std::string_view aName, TzbFilterField& aField) {
    TField* f = aDataSet.FindField(aName);
    if (!f || f->FieldKind != fkData || f->FieldNo < 1) return false;
    aField = TzbFilterField{f->FieldNo, f->FieldName, f->DataType()};
    return true;
  };
}
