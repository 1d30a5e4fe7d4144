// The tree builder: definition statements and data types.
#include "sql/zbSQLParse.h"
#include "sql/zbSQLParseInternal.h"
#include "sql/zbsqlCondExp.h"

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::DefinitionStatement(int32_t aCode, TzbSqlNode* aParent) {
  return StandIn(aCode, aParent);
}

// --- Data types ----------------------------------------------------------------

std::unique_ptr<TzbSqlCompareFlags> TzbSqlTreeBuilder::DefinitionCompareFlags(TzbSqlNode* aParent) {
  // The flags start false and are only ever set, so repeating an IGNORE option changes nothing.
  // Each option's lambda returns the value of its assignment, true, as its own result. USE STRING
  // SORT is read after the IGNORE options, not among them.
  auto flags = std::make_unique<TzbSqlCompareFlags>(aParent);
  TzbSqlCompareFlags& f = *flags;
  p.Seq(
      [&] {
        return p.Rep([&] {
          p.ExpectToken(tkIGNORE);
          return p.Choice(
              [&] {
                p.ExpectToken(tkKANA);
                p.ExpectToken(tkTYPE);
                return f.FIgnoreKanaType = true;
              },
              [&] {
                p.ExpectToken(tkNONSPACE);
                return f.FIgnoreNonSpace = true;
              },
              [&] {
                p.ExpectToken(tkSYMBOLS);
                return f.FIgnoreSymbols = true;
              },
              [&] {
                p.ExpectToken(tkWIDTH);
                return f.FIgnoreWidth = true;
              });
        });
      },
      [&] {
        return p.Opt([&] {
          p.ExpectToken(tkUSE);
          p.ExpectToken(tkSTRING);
          p.ExpectToken(tkSORT);
          return f.FUseStringSort = true;
        });
      });
  return flags;
}

// Fills one spec while the type's tokens are read: the helper lambdas below write into t, and the
// Choice at the end picks the group of types. aNode serves only as the parent of the compare
// flags.
TzbSqlTreeBuilder::TDataTypeSpec TzbSqlTreeBuilder::DataType(TzbSqlNode* aNode) {
  TDataTypeSpec t;
  // Each type word: its field type, size and decimals.
  auto is = [&t](TzbFieldType aType, int32_t aSize = 0, int32_t aDecimals = 0) {
    t.FieldType = aType;
    t.Size = aSize;
    t.Decimals = aDecimals;
    // All three fields are overwritten on each call, so a form calls this first and reads its
    // written length afterwards; the other order would put the defaults back over the length. The
    // result true lets a lambda end with this call.
    return true;
  };
  auto word = [&](int32_t aToken, TzbFieldType aType, int32_t aSize = 0, int32_t aDecimals = 0) {
    // The parameters are captured by copy because the returned lambda runs after word has
    // returned; references to them would dangle. The spec is changed only when the token matched.
    return [&, aToken, aType, aSize, aDecimals] { return p.ExpectToken(aToken) && is(aType, aSize, aDecimals); };
  };
  // "(" n ")", read into aTarget; kept only when aTarget is given.
  auto length = [&](int32_t* aTarget) {
    return p.Opt([&] {
      p.ExpectToken(tkLParen);
      p.ExpectToken(tkUnsignedIntegerLiteral);
      // The number is taken from the current token, so it must be read before the closing
      // parenthesis is expected. Without a target the length is still parsed and then dropped.
      if (aTarget) *aTarget = p.CurTokenAsInt();
      return p.ExpectToken(tkRParen);
    });
  };
  // [ "(" p [ "," s ] ")" ] into the two targets.
  auto precisionScale = [&](int32_t& aFirst, int32_t& aSecond) {
    // What is not written keeps the value its target already has: "(10, 2)" sets both, "(10)" only
    // the first, and no parentheses neither.
    return p.Opt([&] {
      p.ExpectToken(tkLParen);
      p.ExpectToken(tkUnsignedIntegerLiteral);
      aFirst = p.CurTokenAsInt();
      p.Opt([&] {
        p.ExpectToken(tkComma);
        p.ExpectToken(tkUnsignedIntegerLiteral);
        aSecond = p.CurTokenAsInt();
        return true;
      });
      return p.ExpectToken(tkRParen);
    });
  };
  auto numeric = [&] {
    return p.Choice(word(tkTINYINT, zbtByte), word(tkBYTE, zbtByte), word(tkWORD, zbtWord16),
                    word(tkDWORD, zbtWord32), word(tkINT, zbtInt32), word(tkINTEGER, zbtInt32),
                    word(tkSMALLINT, zbtInt16), word(tkSHORTINT, zbtInt8), word(tkLARGEINT, zbtInt64),
                    word(tkBIGINT, zbtInt64),
                    [&] {
                      p.ExpectToken(tkAUTOINC);
                      is(zbtAutoInc);
                      // The same bracket form carries the start and the step here: AUTOINC(100, 5)
                      // gives IncStart 100 and IncStep 5.
                      return precisionScale(t.IncStart, t.IncStep);
                    },
                    [&] {
                      p.ExpectToken(tkFLOAT);
                      is(zbtSingle);
                      // FLOAT's single number goes to Decimals and Size stays 0: FLOAT(2) gives
                      // Decimals 2.
                      return length(&t.Decimals);
                    },
                    word(tkREAL, zbtDouble),
                    [&] {
                      p.ExpectToken(tkDOUBLE);
                      p.ExpectToken(tkPRECISION);
                      return is(zbtDouble);
                    },
                    word(tkEXTENDED, zbtExtended), word(tkMONEY, zbtCurrency, 16, 4),
                    [&] {
                      p.ExpectToken(tkNUMERIC);
                      // Size 16 and no decimals unless written: NUMERIC alone gives 16 and 0,
                      // NUMERIC(8) 8 and 0, NUMERIC(10, 2) 10 and 2. DECIMAL and DEC below follow
                      // the same rule.
                      is(zbtBCD, 16);
                      return precisionScale(t.Size, t.Decimals);
                    },
                    [&] {
                      p.ExpectToken(tkDECIMAL);
                      is(zbtBCD, 16);
                      return precisionScale(t.Size, t.Decimals);
                    },
                    [&] {
                      p.ExpectToken(tkDEC);
                      is(zbtBCD, 16);
                      return precisionScale(t.Size, t.Decimals);
                    });
  };
  // A large-object form: the words, then a length that is read and not kept.
  auto largeObject = [&](std::initializer_list<int32_t> aWords, TzbFieldType aType) {
    // Copying an initializer_list does not copy its elements. They live until the end of the full
    // expression that calls largeObject, so the returned lambda must run within that expression,
    // as every use here does; keeping it in a variable for later would read dead storage.
    return [&, aWords, aType] {
      for (int32_t token : aWords) p.ExpectToken(token);
      is(aType);
      return length(nullptr);
    };
  };
  // A sized text type: n, else 1.
  auto sized = [&](TzbFieldType aType, int32_t aDecimals) {
    is(aType, 1, aDecimals);
    return length(&t.Size);
  };
  auto plain = [&] {
    return p.Seq(
        [&] {
          // CHAR and CHARACTER begin both a LARGE OBJECT form and a sized form; the longer forms
          // are listed first.
          return p.Choice(largeObject({tkTEXT}, zbtBlobMemo),
                          largeObject({tkCHARACTER, tkLARGE, tkOBJECT}, zbtBlobMemo),
                          largeObject({tkCHAR, tkLARGE, tkOBJECT}, zbtBlobMemo),
                          largeObject({tkCLOB}, zbtBlobMemo),
                          [&] {
                            p.ExpectToken(tkSHORTSTRING);
                            return sized(zbtShortString, 0);
                          },
                          [&] {
                            // Decimals 1 stands for the fixed-length forms.
                            int32_t decimals = 1;
                            auto varying = [&] {
                              return p.Opt([&] {
                                // Cleared before VARYING is read, so this body must run only where
                                // that word follows; otherwise a plain CHAR would lose its
                                // fixed-length mark.
                                decimals = 0;
                                return p.ExpectToken(tkVARYING);
                              });
                            };
                            p.Choice(
                                [&] {
                                  p.ExpectToken(tkCHAR);
                                  return varying();
                                },
                                [&] {
                                  p.ExpectToken(tkCHARACTER);
                                  return varying();
                                },
                                [&] {
                                  decimals = 0;
                                  return p.ExpectToken(tkVARCHAR);
                                });
                            // CHAR(10) ends as size 10 with decimals 1, CHAR VARYING(10) and
                            // VARCHAR(10) as size 10 with decimals 0, and a bare CHAR as size 1.
                            return sized(zbtNullString, decimals);
                          },
                          word(tkSINGLECHAR, zbtChar, 1, 1),
                          [&] {
                            p.ExpectToken(tkNULLSTRING);
                            return sized(zbtNullString, 0);
                          });
        },
        [&] {
          return p.Opt([&] {
            // A character set by name or a code page by number: one clause is read, so a type
            // never sets both.
            return p.Choice(
                [&] {
                  p.ExpectToken(tkCHARACTER);
                  p.ExpectToken(tkSET);
                  p.ExpectToken(tkCharacterStringLiteral);
                  t.CharacterSet = p.CurTokenPtr();
                  return true;
                },
                [&] {
                  p.ExpectToken(tkCODEPAGE);
                  p.ExpectToken(tkUnsignedIntegerLiteral);
                  t.CodePage = p.CurTokenAsInt();
                  return true;
                });
          });
        });
  };
  // The national forms record their listed code, whatever order they are tried in.
  auto national = [&] {
    TzbSQLParser::TReplayLevel level(p);
    // The returned code selects the form directly: 0 the sized types, 1 to 4 the large objects, 5
    // the single character. Renumbering a case would make a code build another type. The level
    // object lives until the lambda returns and so spans the chosen form's own tokens.
    switch (p.ReplayChoice(6)) {
      case 0: {
        int32_t decimals = 1;
        auto varying = [&] {
          return p.Opt([&] {
            decimals = 0;
            return p.ExpectToken(tkVARYING);
          });
        };
        p.Choice(
            [&] {
              p.ExpectToken(tkNCHAR);
              return varying();
            },
            [&] {
              decimals = 0;
              return p.ExpectToken(tkNVARCHAR);
            },
            [&] {
              p.ExpectToken(tkNATIONAL);
              p.Choice(tkCHARACTER, tkCHAR);
              return varying();
            });
        // NATIONAL CHAR VARYING(30) gives a wide string of size 30 with decimals 0; NCHAR(30)
        // differs only in decimals 1.
        return sized(zbtWideString, decimals);
      }
      case 1: return largeObject({tkNTEXT}, zbtBlobWideMemo)();
      case 2: return largeObject({tkNATIONAL, tkCHARACTER, tkLARGE, tkOBJECT}, zbtBlobWideMemo)();
      case 3: return largeObject({tkNCHAR, tkLARGE, tkOBJECT}, zbtBlobWideMemo)();
      case 4: return largeObject({tkNCLOB}, zbtBlobWideMemo)();
      default: return word(tkNSINGLECHAR, zbtWideChar, 1, 1)();
    }
  };
  auto character = [&] {
    p.Choice(plain, national);
    // The collation clause, and only then the compare options.
    return p.Opt([&] {
      p.Choice(
          [&] {
            p.ExpectToken(tkCOLLATE);
            p.ExpectToken(tkCharacterStringLiteral);
            t.Collation = p.CurTokenPtr();
            return true;
          },
          [&] {
            p.ExpectToken(tkLOCALE);
            p.ExpectToken(tkUnsignedIntegerLiteral);
            t.Locale = static_cast<uint32_t>(p.CurTokenAsInt());
            return true;
          });
      // With a collation clause a flags node is attached even if no option sets a flag; without
      // the clause CompareFlags keeps its initial value.
      t.CompareFlags = DefinitionCompareFlags(aNode);
      return true;
    });
  };
  auto dateTime = [&] {
    // DATETIME and TIMESTAMP give the same field type, so the spec does not tell which word was
    // written.
    return p.Choice(word(tkDATE, zbtDate), word(tkTIME, zbtTime), word(tkDATETIME, zbtDateTime),
                    word(tkTIMESTAMP, zbtDateTime));
  };
  auto boolean = [&] { return p.Choice(word(tkBOOL, zbtBoolean), word(tkBOOLEAN, zbtBoolean)); };
  auto binary = [&] {
    return p.Choice(largeObject({tkBLOB}, zbtBlob), largeObject({tkBINARY, tkLARGE, tkOBJECT}, zbtBlob),
                    largeObject({tkIMAGE}, zbtBlobGraphic), [&] {
                      p.ExpectToken(tkBYTEARRAY);
                      p.ExpectToken(tkLParen);
                      p.ExpectToken(tkUnsignedIntegerLiteral);
                      // Unlike the large objects, a byte array must state its length, and the
                      // length is kept: BYTEARRAY(16) gives Size 16.
                      is(zbtByteArray, p.CurTokenAsInt());
                      return p.ExpectToken(tkRParen);
                    });
  };
  p.Choice(numeric, character, dateTime, boolean, binary,
           [&] { return p.Choice(word(tkRECREV, zbtRecRev), word(tkGUID, zbtGuid)); });
  return t;
}
