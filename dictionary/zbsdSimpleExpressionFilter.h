#pragma once
// The filter a client dataset sends for its filter text: the text compiled
// into the binary filter-expression tree (platform/zbFilterExpr.h), with the
// code page of its 8-bit text constants. The engine walks the tree in place
// for every record; only string operands that need converting allocate.
//
// Trees come from clients, so every descriptor checks its tree when it is
// made or read; a malformed tree is refused with 15498 and engines only ever
// walk checked trees. Node classes, operators and constant types the engine
// does not know are legal and evaluate to false.
//
// Payload after the class name: version v (1 byte, 1 to 4), the tree's
// length (16-bit) and the tree; v = 2 adds the filter text as 8-bit text in
// the default code page, v = 3 and 4 as UTF-16 (16-bit count first); v = 4
// ends with the code page (signed 32-bit). Version 2 is read, never written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"

class TzbCollation;

ZB_DECLARE_EXCEPTION(EzbSimpleExpressionFilterDescriptorException, EzbBaseFilterDescriptorException);

// One expression tree, and a pointer to one in memory.
using TzbCANExpr = std::vector<uint8_t>;
using pCANExpr = const uint8_t*;

class TzbBaseSimpleExpressionFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbBaseSimpleExpressionFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  // aCodePage: that of the tree's 8-bit text constants, -1 for none. The
  // pointer forms copy iTotalSize bytes; nil or a size of 0 gives an empty
  // tree. A malformed tree raises 15498.
  TzbBaseSimpleExpressionFilterDescriptor(pCANExpr aExpression, int32_t aCodePage);
  TzbBaseSimpleExpressionFilterDescriptor(TzbCANExpr aExpression, int32_t aCodePage);
  TzbBaseSimpleExpressionFilterDescriptor(TzbCANExpr aExpression, std::string aFilterText, int32_t aCodePage);
  TzbBaseSimpleExpressionFilterDescriptor(pCANExpr aExpression, std::string aFilterText, int32_t aCodePage);

  const TzbCANExpr& Expression() const noexcept { return bsfdExpression; }
  int32_t CodePage() const noexcept { return bsfdCodePage; }
  // The text the tree was compiled from; informative only.
  const std::string& FilterText() const noexcept { return bsfdFilterText; }

 private:
  TzbCANExpr bsfdExpression;
  int32_t bsfdCodePage = -1;
  std::string bsfdFilterText;
};

class TzbSimpleExpressionFilterDescriptor : public TzbBaseSimpleExpressionFilterDescriptor {
  ZB_CLASS(TzbSimpleExpressionFilterDescriptor, TzbBaseSimpleExpressionFilterDescriptor)

 public:
  using TzbBaseSimpleExpressionFilterDescriptor::TzbBaseSimpleExpressionFilterDescriptor;
  // Reads the payload: 15498 for an unknown version, a text or tree shorter
  // than its length, or a malformed tree; the stream's read error when it
  // ends inside a fixed-size field.
  explicit TzbSimpleExpressionFilterDescriptor(const TzbFilterDescriptorPayload& aPayload);

  // The code page goes only to peers above version 30001. 9986 for a filter
  // text beyond 65535 UTF-16 code units.
  uint32_t WriteToStream(TStream& aStream, int32_t aVersion) override;

 private:
  struct TPayload;
  explicit TzbSimpleExpressionFilterDescriptor(TPayload&& aPayload);
  static TPayload ReadPayload(TStream& aStream);
};

class TzbBaseSimpleExpressionFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbBaseSimpleExpressionFilterEngine, TzbBaseFilterEngine)

 public:
  using TzbBaseFilterEngine::TzbBaseFilterEngine;
};

class TzbSimpleExpressionFilterEngine : public TzbBaseSimpleExpressionFilterEngine {
  ZB_CLASS(TzbSimpleExpressionFilterEngine, TzbBaseSimpleExpressionFilterEngine)

 public:
  // aDescriptor must be a TzbSimpleExpressionFilterDescriptor (EInvalidCast).
  // Without a code page the tree's 8-bit texts are read in the default one.
  TzbSimpleExpressionFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource);
  ~TzbSimpleExpressionFilterEngine() override;

  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  // True while inactive or for an empty tree, else the root's truth. Raises
  // the operating-system error "ConvertStringValue" when 8-bit text cannot
  // be converted.
  bool MatchesBuffer(PzbByteArray aBuffer) override;
  // The inherited values, then "FilterText" and "CodePage" where given.
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  friend class TzbSimpleExpressionEvaluator;

  // Made on first use: string comparisons in the system default locale.
  const TzbCollation& Collation(bool aIgnoreCase);

  TzbCANExpr sfeExpression;
  std::string sfeFilterText;
  bool sfeHasCodePage = false;
  uint16_t sfeCodePage = 0;
  std::unique_ptr<TzbCollation> sfeCollation;
  std::unique_ptr<TzbCollation> sfeCollationIgnoreCase;
};
