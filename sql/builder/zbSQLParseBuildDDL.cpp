// The tree builder: definition statements and data types.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

// The alternatives of Statement built here.
constexpr int32_t kCreateCode = 4;
constexpr int32_t kDropCode = 5;

// A column or insert item named by aToken, under aParent.
std::unique_ptr<TzbSqlColumn> NewColumn(TzbSqlNode* aParent, PTokenRecord aToken) {
  auto column = std::make_unique<TzbSqlColumn>(aParent);
  column->ColumnName.SetToken(aToken);
  return column;
}

std::string NameText(PTokenRecord aToken) { return aToken ? zbTokenName(aToken) : std::string(); }

}  // namespace

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::DefinitionStatement(int32_t aCode, TzbSqlNode* aParent) {
  if (aCode == kCreateCode) return CreateStatement(aParent);
  if (aCode == kDropCode) return DropStatement(aParent);
  return AlterStatement(aParent);
}

// --- Shared routines -----------------------------------------------------------

int32_t TzbSqlTreeBuilder::DefinitionInt() {
  // The digits would wrap silently: a size, code page or locale written too
  // large must not turn into another one.
  PTokenRecord token = p.CurTokenPtr();
  std::string digits = zbTokenText(token);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647"))
    throw EzbInternalSQLException("Number too large: " + zbTokenText(token) + zbTokenLocation(token));
  return p.CurTokenAsInt();
}

PTokenRecord TzbSqlTreeBuilder::Name() {
  g.SqlName();
  return p.CurTokenPtr();
}

void TzbSqlTreeBuilder::QualifiedName(TzbSqlName& aQualifier, TzbSqlName& aName) {
  PTokenRecord first = Name();
  PTokenRecord second = nullptr;
  p.Opt([&] {
    p.ExpectToken(tkDot);
    second = Name();
    return true;
  });
  if (second) {
    aQualifier.SetToken(first);
    aName.SetToken(second);
  } else {
    aName.SetToken(first);
  }
}

void TzbSqlTreeBuilder::DescriptionClause(TzbSqlName& aTarget) {
  p.Opt([&] {
    p.ExpectToken(tkDESCRIPTION);
    aTarget.SetToken(PassToken(tkCharacterStringLiteral));
    return true;
  });
}

std::unique_ptr<TzbSqlNodeList> TzbSqlTreeBuilder::ColumnNameItems(TzbSqlNode* aParent) {
  auto list = std::make_unique<TzbSqlNodeList>(aParent);
  p.List(
      [&] {
        auto item = std::make_unique<TzbSqlInsertItem>(aParent);
        item->ColumnName.SetToken(Name());
        list->Add(std::move(item));
        return true;
      },
      tkComma);
  return list;
}

std::u16string TzbSqlTreeBuilder::Source(int32_t aFirstToken, bool aWithNext) const {
  TTokenList& tokens = *p.TokenList();
  const int32_t last = aWithNext ? p.TokenPosition() : p.CurToken();
  if (last < aFirstToken || last >= tokens.TokenCount()) return {};
  PTokenRecord first = tokens.TokenPtr(aFirstToken);
  PTokenRecord end = tokens.TokenPtr(last);
  const char16_t* stop = end->BufferStart + end->Len2;
  if (stop < first->BufferStart) return {};
  return std::u16string(first->BufferStart, static_cast<size_t>(stop - first->BufferStart));
}

void TzbSqlTreeBuilder::RoutineCharacteristics(TzbSqlRoutineCharacteristics& aTarget) {
  p.Rep([&] {
    return p.Choice(
        [&] {
          p.ExpectToken(tkLANGUAGE);
          return p.Choice(
              [&] {
                aTarget.IsCLR = false;
                return p.ExpectToken(tkSQL);
              },
              [&] { return aTarget.IsCLR = p.ExpectToken(tkCLR); });
        },
        [&] {
          bool negated = false;
          p.Opt([&] { return negated = p.ExpectToken(tkNOT); });
          p.ExpectToken(tkDETERMINISTIC);
          aTarget.IsDeterministic = !negated;
          return true;
        },
        [&] {
          return p.Choice(
              [&] {
                p.ExpectToken(tkNO);
                p.ExpectToken(tkSQL);
                aTarget.SqlAccess = saNoSQL;
                return true;
              },
              [&] {
                p.ExpectToken(tkCONTAINS);
                p.ExpectToken(tkSQL);
                aTarget.SqlAccess = saContainsSQL;
                return true;
              },
              [&] {
                p.ExpectToken(tkREADS);
                p.ExpectToken(tkSQL);
                p.ExpectToken(tkDATA);
                aTarget.SqlAccess = saReadsData;
                return true;
              },
              [&] {
                p.ExpectToken(tkMODIFIES);
                p.ExpectToken(tkSQL);
                p.ExpectToken(tkDATA);
                aTarget.SqlAccess = saModifiesData;
                return true;
              });
        },
        [&] {
          return p.Choice(
              [&] {
                for (int32_t token : {tkRETURNS, tkNULL, tkON, tkNULL, tkINPUT}) p.ExpectToken(token);
                aTarget.NullBehavior = nbNullOnNull;
                return true;
              },
              [&] {
                for (int32_t token : {tkCALLED, tkON, tkNULL, tkINPUT}) p.ExpectToken(token);
                aTarget.NullBehavior = nbCalledWithNulls;
                return true;
              });
        });
  });
}

template <class T>
void TzbSqlTreeBuilder::ReferentialActions(T& aTarget) {
  aTarget.FUpdateAction = raRestrict;
  aTarget.FDeleteAction = raRestrict;
  auto action = [&](TzbSqlReferenceAction& aAction) {
    return p.Choice([&] { aAction = raCascade; return p.ExpectToken(tkCASCADE); },
                    [&] { aAction = raRestrict; return p.ExpectToken(tkRESTRICT); },
                    [&] {
                      p.ExpectToken(tkSET);
                      aAction = raSetNull;
                      return p.ExpectToken(tkNULL);
                    },
                    [&] {
                      p.ExpectToken(tkSET);
                      aAction = raSetDefault;
                      return p.ExpectToken(tkDEFAULT);
                    });
  };
  p.Rep([&] {
    p.ExpectToken(tkON);
    return p.Choice(
        [&] {
          p.ExpectToken(tkUPDATE);
          return action(aTarget.FUpdateAction);
        },
        [&] {
          p.ExpectToken(tkDELETE);
          return action(aTarget.FDeleteAction);
        });
  });
}

std::unique_ptr<TzbSqlNode> TzbSqlTreeBuilder::DefinitionCondition(TzbSqlNode* aParent) {
  return CondExp(aParent);
}

void TzbSqlTreeBuilder::DefaultValue(TzbSqlNode* aNode, TzbSqlDefaultType& aType,
                                     std::unique_ptr<TzbSqlNode>& aValue) {
  aValue.reset();
  auto kind = [&](int32_t aToken, TzbSqlDefaultType aKind) {
    return [&, aToken, aKind] {
      aType = aKind;
      return p.ExpectToken(aToken);
    };
  };
  p.Choice(kind(tkNULL, dtNull),
           [&] {
             aType = dtLiteral;
             aValue = DefaultLiteral(aNode);
             return true;
           },
           kind(tkEMPTY, dtEmpty), kind(tkCURRENT_DATE, dtDate), kind(tkCURRENT_TIME, dtTime),
           kind(tkLOCALTIME, dtTime), kind(tkCURRENT_TIMESTAMP, dtDateTime), kind(tkLOCALTIMESTAMP, dtDateTime),
           kind(tkNEWGUID, dtNewGuid), kind(tkCURRENT_USER, dtCurrentUser), kind(tkUSER, dtCurrentUser),
           kind(tkSESSION_USER, dtCurrentUser));
}

std::unique_ptr<TzbSqlStatementBlock> TzbSqlTreeBuilder::CompoundBody(TzbSqlNode* aRoutine) {
  return CompoundStatement(aRoutine);
}

std::unique_ptr<TzbSqlStatementBlock> TzbSqlTreeBuilder::RoutineBody(TzbSqlNode* aRoutine, bool aSingle) {
  if (!aSingle) return CompoundBody(aRoutine);
  std::unique_ptr<TzbSqlStatementBlock> body;
  p.Choice([&] { return !!(body = CompoundBody(aRoutine)); },
           [&] {
             // A single statement goes into a block of its own.
             body = std::make_unique<TzbSqlStatementBlock>(aRoutine);
             if (std::unique_ptr<TzbSqlRootNode> statement = Statement(body.get()))
               body->AddStatement(std::move(statement));
             return true;
           });
  return body;
}

// --- Columns and constraints ---------------------------------------------------

std::unique_ptr<TzbSqlTableElement> TzbSqlTreeBuilder::ColumnDefinition(TzbSqlNode* aParent) {
  auto element = std::make_unique<TzbSqlTableElement>(aParent);
  TzbSqlTableElement& e = *element;
  e.FCol = NewColumn(&e, Name());
  TDataTypeSpec type = DataType(&e);
  e.FDataType = type.FieldType;
  e.FDecimalPlaces = type.Decimals;
  e.FSize = type.Size;
  e.FCharacterSet.SetToken(type.CharacterSet);
  e.FCodepage = type.CodePage;
  e.FCollationName.SetToken(type.Collation);
  e.FLocale = type.Locale;
  e.FIncStart = type.IncStart;
  e.FIncStep = type.IncStep;
  e.FCompareFlags = std::move(type.CompareFlags);
  p.Opt([&] {
    p.ExpectToken(tkDEFAULT);
    DefaultValue(&e, e.FDefaultType, e.FDefaultValue);
    return true;
  });
  p.Opt([&] {
    p.ExpectToken(tkNOT);
    p.ExpectToken(tkNULL);
    return e.FRequired = true;
  });
  // [ CONSTRAINT name ], the token or nil.
  auto constraintName = [&] {
    PTokenRecord name = nullptr;
    p.Opt([&] {
      p.ExpectToken(tkCONSTRAINT);
      name = Name();
      return true;
    });
    return name;
  };
  p.Rep([&] {
    PTokenRecord name = constraintName();
    return p.Choice(
        [&] {
          p.ExpectToken(tkPRIMARY);
          p.ExpectToken(tkKEY);
          e.FPrimaryKey = true;
          e.FRequired = true;
          e.FConstraintNamePrimary.SetToken(name);
          return true;
        },
        [&] {
          p.ExpectToken(tkUNIQUE);
          e.FUniqueKey = true;
          e.FConstraintNameUnique.SetToken(name);
          return true;
        },
        [&] {
          p.ExpectToken(tkCHECK);
          p.ExpectToken(tkLParen);
          e.FCheck = DefinitionCondition(&e);
          e.FConstraintNameCheck.SetToken(name);
          return p.ExpectToken(tkRParen);
        });
  });
  p.Opt([&] {
    e.FForeignConstraintName.SetToken(constraintName());
    p.ExpectToken(tkREFERENCES);
    e.FForeignKey = true;
    e.FForeignKeyTable.SetToken(Name());
    p.Opt([&] {
      p.ExpectToken(tkLParen);
      e.FForeignKeyColumn = NewColumn(&e, Name());
      return p.ExpectToken(tkRParen);
    });
    ReferentialActions(e);
    return true;
  });
  DescriptionClause(e.FDescription);
  return element;
}

std::unique_ptr<TzbSqlTableConstraint> TzbSqlTreeBuilder::TableConstraint(TzbSqlNode* aParent) {
  PTokenRecord name = nullptr;
  p.Opt([&] {
    p.ExpectToken(tkCONSTRAINT);
    name = Name();
    return true;
  });
  auto constraint = std::make_unique<TzbSqlTableConstraint>(aParent);
  TzbSqlTableConstraint& c = *constraint;
  // "(" names ")" into the constraint's columns or its referenced ones.
  auto columns = [&](bool aForeign) {
    p.ExpectToken(tkLParen);
    p.List(
        [&] {
          std::unique_ptr<TzbSqlColumn> column = NewColumn(&c, Name());
          if (aForeign) c.AddForeignColumn(std::move(column)); else c.AddColumn(std::move(column));
          return true;
        },
        tkComma);
    return p.ExpectToken(tkRParen);
  };
  p.Choice(
      [&] {
        p.ExpectToken(tkPRIMARY);
        p.ExpectToken(tkKEY);
        c.FPrimaryKey = true;
        return columns(false);
      },
      [&] {
        p.ExpectToken(tkUNIQUE);
        c.FUnique = true;
        return columns(false);
      },
      [&] {
        p.ExpectToken(tkFOREIGN);
        p.ExpectToken(tkKEY);
        columns(false);
        p.ExpectToken(tkREFERENCES);
        c.FForeignKeyTable.SetToken(Name());
        p.Opt([&] { return columns(true); });
        ReferentialActions(c);
        return true;
      },
      [&] {
        p.ExpectToken(tkCHECK);
        p.ExpectToken(tkLParen);
        c.FCheck = DefinitionCondition(&c);
        return p.ExpectToken(tkRParen);
      });
  c.FName.SetToken(name);
  return constraint;
}

// --- CREATE --------------------------------------------------------------------

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateStatement(TzbSqlNode* aParent) {
  const int32_t first = p.TokenPosition();
  p.ExpectToken(tkCREATE);
  std::unique_ptr<TzbSqlRootNode> node;
  p.Choice([&] { return !!(node = CreateFunction(aParent, first)); },
           [&] { return !!(node = CreateIndex(aParent)); },
           [&] {
             node = CreateProcedure(aParent, first);
             return true;
           },
           [&] { return !!(node = CreateTable(aParent)); },
           [&] { return !!(node = CreateTrigger(aParent, first)); },
           [&] { return !!(node = CreateView(aParent, first)); },
           [&] { return !!(node = CreateAssembly(aParent)); },
           [&] { return !!(node = CreateAlias(aParent)); });
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateFunction(TzbSqlNode* aParent, int32_t aFirstToken) {
  TzbSqlRoutineBodyScope body(p);
  auto function = std::make_unique<TzbSqlCREATEFUNC>(aParent);
  TzbSqlCREATEFUNC& f = *function;
  p.ExpectToken(tkFUNCTION);
  TzbSqlName name;
  QualifiedName(f.FDatabaseName, name);
  f.SetFuncName(name.Token());
  p.ExpectToken(tkLParen);
  p.Opt([&] {
    return p.List0(
        [&] {
          PTokenRecord parm = Name();
          p.Opt(tkAS);
          TDataTypeSpec type = DataType(&f);
          f.AddParam(NameText(parm), type.FieldType, type.Decimals, type.Size, NameText(type.CharacterSet),
                     type.CodePage, NameText(type.Collation), type.Locale, dtNull, nullptr);
          return true;
        },
        tkComma);
  });
  p.ExpectToken(tkRParen);
  p.ExpectToken(tkRETURNS);
  p.Choice(
      [&] {
        TDataTypeSpec type = DataType(&f);
        f.SetReturnType(type.FieldType, type.Decimals, type.Size, NameText(type.CharacterSet), type.CodePage,
                        NameText(type.Collation), type.Locale);
        return true;
      },
      [&] { return f.FIsTableFunction = p.ExpectToken(tkTABLE); });
  RoutineCharacteristics(f.FCharacteristics);
  TzbSqlName description;
  DescriptionClause(description);
  if (description.Token()) f.SetDescription(description.Token());
  p.Opt(tkAS);
  bool compound = false;
  p.Choice(
      [&] {
        f.FBlock = CompoundBody(&f);
        return compound = true;
      },
      [&] {
        p.ExpectToken(tkRETURN);
        return p.Choice(
            [&] {
              // Any number of parentheses around the query.
              std::function<bool()> query = [&] {
                return p.Choice(
                    [&] {
                      p.ExpectToken(tkLParen);
                      query();
                      return p.ExpectToken(tkRParen);
                    },
                    [&] { return !!(f.FSelect = QuerySpecification(&f)); });
              };
              return query();
            },
            [&] {
              f.FValueExp = DefinitionCondition(&f);
              return true;
            });
      },
      [&] {
        p.ExpectToken(tkEXTERNAL);
        return g.ExternalName();
      });
  f.FSource = Source(aFirstToken, !compound);
  return function;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateIndex(TzbSqlNode* aParent) {
  auto index = std::make_unique<TzbSqlCREATEINDEX>(aParent);
  TzbSqlCREATEINDEX& x = *index;
  p.Opt([&] {
    return p.Choice([&] { return x.FUnique = p.ExpectToken(tkUNIQUE); },
                    [&] { return x.FPrimary = p.ExpectToken(tkPRIMARY); });
  });
  p.ExpectToken(tkINDEX);
  x.FIndexName.SetToken(Name());
  p.ExpectToken(tkON);
  QualifiedName(x.FDatabaseName, x.FTableName);
  p.ExpectToken(tkLParen);
  p.List(
      [&] {
        auto element = std::make_unique<TzbSqlIndexElement>(&x);
        TzbSqlIndexElement& e = *element;
        e.FCol = NewColumn(&e, Name());
        TzbSqlCollation collation;
        OrderOptions(collation, &e, e.FIgnoreCase, e.FDescending, e.FNullBehaviour);
        e.FCollationName = collation.FCollationName;
        e.FLocaleInt = collation.FLocaleInt;
        e.FCompareFlags = std::move(collation.FCompareFlags);
        x.AddElement(std::move(element));
        return true;
      },
      tkComma);
  p.ExpectToken(tkRParen);
  return index;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateProcedure(TzbSqlNode* aParent, int32_t aFirstToken) {
  TzbSqlRoutineBodyScope body(p);
  auto procedure = std::make_unique<TzbSqlCREATEPROC>(aParent);
  TzbSqlCREATEPROC& pr = *procedure;
  p.ExpectToken(tkPROCEDURE);
  QualifiedName(pr.FDatabaseName, pr.FProcName);
  p.ExpectToken(tkLParen);
  p.List0(
      [&] {
        TzbSqlParmMode mode = pmIn;
        p.Opt([&] {
          return p.Choice([&] { mode = pmIn; return p.ExpectToken(tkIN); },
                          [&] { mode = pmOut; return p.ExpectToken(tkOUT); },
                          [&] { mode = pmInOut; return p.ExpectToken(tkINOUT); });
        });
        PTokenRecord parm = Name();
        TDataTypeSpec type = DataType(&pr);
        pr.AddParam(NameText(parm), type.FieldType, type.Decimals, type.Size, NameText(type.CharacterSet),
                    type.CodePage, NameText(type.Collation), type.Locale, mode, dtNull, nullptr);
        return true;
      },
      tkComma);
  p.ExpectToken(tkRParen);
  RoutineCharacteristics(pr.FCharacteristics);
  DescriptionClause(pr.FDescription);
  p.Opt(tkAS);
  bool external = false;
  p.Choice(
      [&] {
        pr.FBlock = RoutineBody(&pr, true);
        return true;
      },
      [&] {
        p.ExpectToken(tkEXTERNAL);
        external = true;
        return g.ExternalName();
      });
  // An external procedure is not stored: the entry has no effect.
  if (external) return nullptr;
  pr.FSource = Source(aFirstToken, true);
  return procedure;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateTable(TzbSqlNode* aParent) {
  int32_t temporary = -1;  // 0 GLOBAL, 1 LOCAL
  p.Opt([&] {
    p.Choice([&] { temporary = 0; return p.ExpectToken(tkGLOBAL); },
             [&] { temporary = 1; return p.ExpectToken(tkLOCAL); });
    return p.ExpectToken(tkTEMPORARY);
  });
  auto table = std::make_unique<TzbSqlCREATETABLE>(aParent);
  TzbSqlCREATETABLE& t = *table;
  p.ExpectToken(tkTABLE);
  QualifiedName(t.FDatabaseName, t.FTableName);
  if (temporary == 0) zbSqlCheckGlobalTempName(t.FTableName.Token());
  if (temporary == 1) zbSqlCheckLocalTempName(t.FTableName.Token());
  // [ word | first [ SIZE ] ] n into aTarget.
  auto sized = [&](int32_t aOneWord, int32_t aFirstWord, int32_t& aTarget) {
    p.Opt([&] {
      p.Choice(aOneWord, [&] {
        p.ExpectToken(aFirstWord);
        return p.Opt(tkSIZE);
      });
      p.ExpectToken(tkUnsignedIntegerLiteral);
      aTarget = DefinitionInt();
      return true;
    });
  };
  p.Choice(
      [&] {
        DescriptionClause(t.FTableDescription);
        t.FBlockSize = 4;
        t.FInitialSize = 4;
        t.FGrowSize = 1;
        sized(tkBLOCKSIZE, tkBLOCK, t.FBlockSize);
        sized(tkINITIALSIZE, tkINITIAL, t.FInitialSize);
        sized(tkGROWSIZE, tkGROW, t.FGrowSize);
        p.Opt([&] {
          p.ExpectToken(tkSTORAGE);
          p.Opt(tkENGINE);
          t.FStorageEngine.SetToken(PassToken(tkCharacterStringLiteral));
          return true;
        });
        p.Opt([&] {
          p.ExpectToken(tkENCRYPTION);
          p.Opt(tkENGINE);
          t.FEncryptionEngine.SetToken(PassToken(tkCharacterStringLiteral));
          p.Opt([&] {
            p.ExpectToken(tkENCRYPT);
            // The key is the table's password: a routine would keep it in
            // clear in its source and its stored node.
            if (p.FRoutineBodyDepth > 0)
              throw EzbInternalSQLException(
                  "ENCRYPT WITH is not allowed in the body of a procedure, function or trigger" +
                  zbTokenLocation(p.CurTokenPtr()));
            p.ExpectToken(tkWITH);
            t.FEncryptionKey.SetToken(PassToken(tkCharacterStringLiteral));
            return true;
          });
          return true;
        });
        p.Opt([&] {
          p.ExpectToken(tkDEFAULT);
          return p.Choice(
              [&] {
                p.ExpectToken(tkCHARACTER);
                p.ExpectToken(tkSET);
                t.FDefaultCharacterSet.SetToken(PassToken(tkCharacterStringLiteral));
                return true;
              },
              [&] {
                p.ExpectToken(tkCODEPAGE);
                p.ExpectToken(tkUnsignedIntegerLiteral);
                t.FDefaultCodepage = DefinitionInt();
                return true;
              });
        });
        p.Opt([&] {
          p.ExpectToken(tkDEFAULT);
          p.Choice(
              [&] {
                p.ExpectToken(tkCOLLATION);
                t.FDefaultCollationName.SetToken(PassToken(tkCharacterStringLiteral));
                return true;
              },
              [&] {
                p.ExpectToken(tkLOCALE);
                p.ExpectToken(tkUnsignedIntegerLiteral);
                t.FDefaultLocale = static_cast<uint32_t>(DefinitionInt());
                return true;
              });
          t.FDefaultCompareFlags = DefinitionCompareFlags(&t);
          return true;
        });
        p.ExpectToken(tkLParen);
        p.List(
            [&] {
              return p.Choice([&] { return !!t.AddElement(ColumnDefinition(&t)); },
                              [&] { return !!t.AddConstraint(TableConstraint(&t)); },
                              [&] {
                                p.ExpectToken(tkLIKE);
                                PTokenRecord schema = Name();
                                PTokenRecord name = nullptr;
                                p.Opt([&] {
                                  p.ExpectToken(tkDot);
                                  name = Name();
                                  return true;
                                });
                                if (!name) std::swap(schema, name);
                                t.AddCloneName(schema, name);
                                return true;
                              });
            },
            tkComma);
        return p.ExpectToken(tkRParen);
      },
      [&] {
        t.FSubQueryColumnList = ColumnListOpt(&t);
        p.ExpectToken(tkAS);
        p.ExpectToken(tkLParen);
        t.FSubQuery = QuerySpecification(&t);
        p.ExpectToken(tkRParen);
        p.ExpectToken(tkWITH);
        p.Opt([&] { return t.FEmptySubQuery = p.ExpectToken(tkNO); });
        return p.ExpectToken(tkDATA);
      });
  return table;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateTrigger(TzbSqlNode* aParent, int32_t aFirstToken) {
  TzbSqlRoutineBodyScope body(p);
  auto trigger = std::make_unique<TzbSqlCREATETRIGGER>(aParent);
  TzbSqlCREATETRIGGER& tr = *trigger;
  p.ExpectToken(tkTRIGGER);
  QualifiedName(tr.FDatabaseName, tr.FTriggerName);
  p.Choice([&] { tr.FTriggerType = ttBefore; return p.ExpectToken(tkBEFORE); },
           [&] { tr.FTriggerType = ttAfter; return p.ExpectToken(tkAFTER); });
  p.List(
      [&] {
        return p.Choice(
            [&] {
              tr.FTriggerIntercept |= 1u << tiInsert;
              return p.ExpectToken(tkINSERT);
            },
            [&] {
              p.ExpectToken(tkUPDATE);
              tr.FTriggerIntercept |= 1u << tiUpdate;
              return p.Opt([&] {
                p.ExpectToken(tkOF);
                std::unique_ptr<TzbSqlNodeList> columns = ColumnNameItems(&tr);
                if (!tr.FUpdateColumnList) {
                  tr.FUpdateColumnList = std::move(columns);
                } else {
                  // A second UPDATE OF adds its columns to the first list.
                  columns->SetOwnsItems(false);
                  for (int32_t i = 0; i < columns->Count(); ++i) tr.FUpdateColumnList->Add(columns->GetItem(i));
                }
                return true;
              });
            },
            [&] {
              tr.FTriggerIntercept |= 1u << tiDelete;
              return p.ExpectToken(tkDELETE);
            });
      },
      tkComma);
  p.ExpectToken(tkON);
  tr.FTargetTable.SetToken(Name());
  p.Opt([&] {
    p.ExpectToken(tkREFERENCING);
    return p.Rep1([&] {
      auto alias = [&](int32_t aWord, TzbSqlName& aTarget) {
        return [&, aWord] {
          p.ExpectToken(aWord);
          p.Opt(tkROW);
          p.Opt(tkAS);
          aTarget.SetToken(Name());
          return true;
        };
      };
      return p.Choice(alias(tkOLD, tr.FOldAlias), alias(tkNEW, tr.FNewAlias));
    });
  });
  DescriptionClause(tr.FDescription);
  p.Opt(tkAS);
  p.Opt([&] {
    p.ExpectToken(tkFOR);
    p.ExpectToken(tkEACH);
    return p.ExpectToken(tkROW);
  });
  p.Opt([&] {
    p.ExpectToken(tkWHEN);
    p.ExpectToken(tkLParen);
    tr.FTriggerCond = DefinitionCondition(&tr);
    return p.ExpectToken(tkRParen);
  });
  tr.FBlock = RoutineBody(&tr, true);
  tr.FSource = Source(aFirstToken, true);
  return trigger;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateView(TzbSqlNode* aParent, int32_t aFirstToken) {
  auto view = std::make_unique<TzbSqlCREATEVIEW>(aParent);
  TzbSqlCREATEVIEW& v = *view;
  p.ExpectToken(tkVIEW);
  QualifiedName(v.FDatabaseName, v.FViewName);
  v.FColumnList = ColumnListOpt(&v);
  DescriptionClause(v.FDescription);
  p.ExpectToken(tkAS);
  v.FTableExp = QueryExpression(&v);
  v.FSource = Source(aFirstToken, true);
  return view;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateAssembly(TzbSqlNode* aParent) {
  auto assembly = std::make_unique<TzbsqlCREATEASSEMBLY>(aParent);
  TzbsqlCREATEASSEMBLY& a = *assembly;
  p.Opt([&] {
    return p.Choice([&] { a.fAssemblyType = "SCRIPT"; return p.ExpectToken(tkSCRIPT); },
                    [&] { a.fAssemblyType = "NET"; return p.ExpectToken(tkNET); });
  });
  p.ExpectToken(tkASSEMBLY);
  a.fAssemblyName.SetToken(Name());
  p.Opt([&] {
    p.ExpectToken(tkAUTHORIZATION);
    Name();
    return true;
  });
  p.ExpectToken(tkFROM);
  a.fAssemblyPath.SetToken(PassToken(tkCharacterStringLiteral));
  return assembly;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CreateAlias(TzbSqlNode* aParent) {
  p.ExpectToken(tkALIAS);
  PTokenRecord name = Name();
  p.ExpectToken(tkFROM);
  PTokenRecord path = nullptr;
  bool enforce = false;
  bool inMemory = false;
  p.Choice(
      [&] {
        path = PassToken(tkCharacterStringLiteral);
        p.Opt([&] { return enforce = p.ExpectToken(tkENFORCE); });
        return true;
      },
      [&] { return inMemory = p.ExpectToken(tkMEMORY); });
  auto alias = std::make_unique<TzbSqlCREATEALIAS>(aParent);
  alias->FAliasName.SetToken(name);
  alias->FAliasPath.SetToken(path);
  alias->FEnforce = enforce;
  alias->FInMemory = inMemory;
  return alias;
}

// --- DROP ----------------------------------------------------------------------

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::DropStatement(TzbSqlNode* aParent) {
  p.ExpectToken(tkDROP);
  std::unique_ptr<TzbSqlRootNode> node;
  auto ifExists = [&](bool& aTarget) {
    p.Opt([&] {
      p.ExpectToken(tkIF);
      return aTarget = p.ExpectToken(tkEXISTS);
    });
  };
  p.Choice(
      [&] {
        p.ExpectToken(tkTABLE);
        auto drop = std::make_unique<TzbSqlDROPTABLE>(aParent);
        ifExists(drop->FCheckExists);
        QualifiedName(drop->FDatabaseName, drop->FTableName);
        p.Opt(tkRESTRICT);
        node = std::move(drop);
        return true;
      },
      [&] {
        p.ExpectToken(tkINDEX);
        auto drop = std::make_unique<TzbSqlDROPINDEX>(aParent);
        ifExists(drop->FCheckExists);
        PTokenRecord first = Name();
        p.ExpectToken(tkDot);
        PTokenRecord second = Name();
        PTokenRecord third = nullptr;
        p.Opt([&] {
          p.ExpectToken(tkDot);
          third = Name();
          return true;
        });
        if (third) {
          drop->FDatabaseName.SetToken(first);
          drop->FTableName.SetToken(second);
          drop->FIndexName.SetToken(third);
        } else {
          drop->FTableName.SetToken(first);
          drop->FIndexName.SetToken(second);
        }
        node = std::move(drop);
        return true;
      },
      [&] {
        auto drop = std::make_unique<TzbSqlDROPROUTINE>(aParent);
        p.Choice([&] { drop->FRoutineType = rtAny; return p.ExpectToken(tkROUTINE); },
                 [&] { drop->FRoutineType = rtProcedure; return p.ExpectToken(tkPROCEDURE); },
                 [&] { drop->FRoutineType = rtFunction; return p.ExpectToken(tkFUNCTION); });
        ifExists(drop->FCheckExists);
        QualifiedName(drop->FDatabaseName, drop->FRoutineName);
        drop->FRestrict = true;
        p.Opt(tkRESTRICT);
        p.Opt([&] {
          drop->FRestrict = false;
          return p.ExpectToken(tkNORESTRICT);
        });
        node = std::move(drop);
        return true;
      },
      [&] {
        p.ExpectToken(tkTRIGGER);
        auto drop = std::make_unique<TzbSqlDROPTRIGGER>(aParent);
        ifExists(drop->FCheckExists);
        QualifiedName(drop->FDatabaseName, drop->FTriggerName);
        node = std::move(drop);
        return true;
      },
      [&] {
        p.ExpectToken(tkVIEW);
        auto drop = std::make_unique<TzbSqlDROPVIEW>(aParent);
        ifExists(drop->FCheckExists);
        QualifiedName(drop->FDatabaseName, drop->FViewName);
        p.Opt(tkRESTRICT);
        node = std::move(drop);
        return true;
      },
      [&] {
        p.ExpectToken(tkASSEMBLY);
        auto drop = std::make_unique<TzbsqlDROPASSEMBLY>(aParent);
        ifExists(drop->fCheckExists);
        drop->fAssemblyName.SetToken(Name());
        node = std::move(drop);
        return true;
      },
      [&] {
        p.ExpectToken(tkALIAS);
        auto drop = std::make_unique<TzbSqlDROPALIAS>(aParent);
        ifExists(drop->FCheckExists);
        drop->FAliasName.SetToken(Name());
        node = std::move(drop);
        return true;
      });
  return node;
}

// --- ALTER ---------------------------------------------------------------------

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AlterStatement(TzbSqlNode* aParent) {
  p.ExpectToken(tkALTER);
  std::unique_ptr<TzbSqlRootNode> node;
  p.Choice([&] { return !!(node = AlterTable(aParent)); }, [&] { return !!(node = AlterAlias(aParent)); },
           [&] { return !!(node = AlterSystemPassword(aParent)); });
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AlterTable(TzbSqlNode* aParent) {
  auto alter = std::make_unique<TzbSqlALTERTABLE>(aParent);
  TzbSqlALTERTABLE& a = *alter;
  a.FAccessQualifier = aqNopref;
  p.ExpectToken(tkTABLE);
  QualifiedName(a.FDatabaseName, a.FTableName);
  auto qualifier = [&] {
    return p.Choice([&] { a.FAccessQualifier = aqIgnore; return p.ExpectToken(tkIGNORE); },
                    [&] { a.FAccessQualifier = aqRestrict; return p.ExpectToken(tkRESTRICT); });
  };
  auto rename = [&] {
    p.ExpectToken(tkRENAME);
    p.Opt(tkTO);
    a.FNewName.SetToken(Name());
    p.Opt(qualifier);
    return true;
  };
  auto setDescription = [&](TzbSqlName& aTarget) {
    p.ExpectToken(tkSET);
    p.ExpectToken(tkDESCRIPTION);
    aTarget.SetToken(PassToken(tkCharacterStringLiteral));
    return true;
  };
  auto ifExists = [&] {
    p.Opt([&] {
      p.ExpectToken(tkIF);
      return a.FCheckExists = p.ExpectToken(tkEXISTS);
    });
  };
  p.Choice(
      [&] {
        p.ExpectToken(tkADD);
        return p.Choice(
            [&] {
              p.Opt(tkCOLUMN);
              a.FAlteration = saAdd;
              a.FElementToAdd = ColumnDefinition(&a);
              return true;
            },
            [&] {
              a.FConstraintToAdd = TableConstraint(&a);
              a.FAlteration = saAddConstraint;
              return true;
            });
      },
      [&] {
        p.ExpectToken(tkALTER);
        p.Opt(tkCOLUMN);
        a.FAlteration = saAlter;
        a.FCol = NewColumn(&a, Name());
        return p.Choice(
            [&] {
              p.ExpectToken(tkSET);
              p.ExpectToken(tkDEFAULT);
              DefaultValue(&a, a.FDefaultType, a.FDefaultValue);
              return true;
            },
            [&] {
              p.ExpectToken(tkDROP);
              return p.Choice([&] { return a.FDropDefault = p.ExpectToken(tkDEFAULT); },
                              [&] {
                                p.ExpectToken(tkCONSTRAINT);
                                p.ExpectToken(tkNOT);
                                return a.FDropRequired = p.ExpectToken(tkNULL);
                              });
            },
            [&] {
              p.ExpectToken(tkADD);
              p.ExpectToken(tkCONSTRAINT);
              p.ExpectToken(tkNOT);
              return a.FAddRequired = p.ExpectToken(tkNULL);
            },
            [&] {
              a.FAlteration = saSetColumnDescription;
              return setDescription(a.FColumnDescription);
            },
            [&] {
              p.ExpectToken(tkCAST);
              p.Opt(tkAS);
              a.FChangeType = true;
              // The auto-increment values of the type are not kept.
              TDataTypeSpec type = DataType(&a);
              a.FNewDataType = type.FieldType;
              a.FNewDecimalPlaces = type.Decimals;
              a.FNewSize = type.Size;
              a.FNewCharacterSet.SetToken(type.CharacterSet);
              a.FNewCodePage = type.CodePage;
              a.FNewCollationName.SetToken(type.Collation);
              a.FNewLocale = type.Locale;
              a.FNewCompareFlags = std::move(type.CompareFlags);
              p.Opt(qualifier);
              p.Opt([&] {
                p.ExpectToken(tkWITH);
                return a.FBestFit = p.ExpectToken(tkBESTFIT);
              });
              return true;
            },
            [&] {
              a.FChangeName = true;
              return rename();
            });
      },
      [&] {
        p.ExpectToken(tkDROP);
        return p.Choice(
            [&] {
              p.Opt([&] {
                p.ExpectToken(tkCOLUMN);
                ifExists();
                return true;
              });
              a.FAlteration = saDrop;
              a.FCol = NewColumn(&a, Name());
              return p.Opt(tkRESTRICT);
            },
            [&] {
              p.ExpectToken(tkCONSTRAINT);
              ifExists();
              a.FAlteration = saDropConstraint;
              a.FConstraintToDrop.SetToken(Name());
              return p.Opt(tkRESTRICT);
            });
      },
      [&] {
        a.FAlteration = saSetTableDescription;
        return setDescription(a.FTableDescription);
      },
      [&] {
        a.FAlteration = saRenameTable;
        return rename();
      });
  return alter;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AlterAlias(TzbSqlNode* aParent) {
  auto alter = std::make_unique<TzbSqlALTERALIAS>(aParent);
  TzbSqlALTERALIAS& a = *alter;
  p.ExpectToken(tkALIAS);
  a.FAliasName.SetToken(Name());
  p.ExpectToken(tkSET);
  p.Choice(
      [&] {
        p.ExpectToken(tkPATH);
        p.ExpectToken(tkTO);
        // MEMORY leaves the path empty.
        return p.Choice(
            [&] {
              a.FAliasPath.SetToken(PassToken(tkCharacterStringLiteral));
              p.Opt([&] { return a.FEnforce = p.ExpectToken(tkENFORCE); });
              return true;
            },
            tkMEMORY);
      },
      [&] {
        p.ExpectToken(tkNAME);
        p.ExpectToken(tkTO);
        a.FAliasNewName.SetToken(Name());
        return true;
      });
  return alter;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AlterSystemPassword(TzbSqlNode* aParent) {
  // A routine keeps its source, where the password would stay in clear, and
  // its stored node carries none, so that it would do nothing when run.
  if (p.FRoutineBodyDepth > 0)
    throw EzbInternalSQLException(
        "ALTER SYSTEMPASSWORD is not allowed in the body of a procedure, function or trigger" +
        zbTokenLocation(p.CurTokenPtr()));
  auto alter = std::make_unique<TzbSqlAlterSystemPassword>(aParent);
  p.ExpectToken(tkSYSTEMPASSWORD);
  p.ExpectToken(tkTO);
  alter->FSystemPassword = PassToken(tkCharacterStringLiteral);
  p.Opt([&] {
    p.ExpectToken(tkENCRYPTION);
    p.Opt(tkENGINE);
    alter->FEncryptionEngine = PassToken(tkCharacterStringLiteral);
    return true;
  });
  return alter;
}

// --- Data types ----------------------------------------------------------------

std::unique_ptr<TzbSqlCompareFlags> TzbSqlTreeBuilder::DefinitionCompareFlags(TzbSqlNode* aParent) {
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

TzbSqlTreeBuilder::TDataTypeSpec TzbSqlTreeBuilder::DataType(TzbSqlNode* aNode) {
  TDataTypeSpec t;
  // Each type word: its field type, size and decimals.
  auto is = [&t](TzbFieldType aType, int32_t aSize = 0, int32_t aDecimals = 0) {
    t.FieldType = aType;
    t.Size = aSize;
    t.Decimals = aDecimals;
    return true;
  };
  auto word = [&](int32_t aToken, TzbFieldType aType, int32_t aSize = 0, int32_t aDecimals = 0) {
    return [&, aToken, aType, aSize, aDecimals] { return p.ExpectToken(aToken) && is(aType, aSize, aDecimals); };
  };
  // "(" n ")", read into aTarget; kept only when aTarget is given.
  auto length = [&](int32_t* aTarget) {
    return p.Opt([&] {
      p.ExpectToken(tkLParen);
      p.ExpectToken(tkUnsignedIntegerLiteral);
      if (aTarget) *aTarget = DefinitionInt();
      return p.ExpectToken(tkRParen);
    });
  };
  // [ "(" p [ "," s ] ")" ] into the two targets.
  auto precisionScale = [&](int32_t& aFirst, int32_t& aSecond) {
    return p.Opt([&] {
      p.ExpectToken(tkLParen);
      p.ExpectToken(tkUnsignedIntegerLiteral);
      aFirst = DefinitionInt();
      p.Opt([&] {
        p.ExpectToken(tkComma);
        p.ExpectToken(tkUnsignedIntegerLiteral);
        aSecond = DefinitionInt();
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
                      return precisionScale(t.IncStart, t.IncStep);
                    },
                    [&] {
                      p.ExpectToken(tkFLOAT);
                      is(zbtSingle);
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
                  t.CodePage = DefinitionInt();
                  return true;
                });
          });
        });
  };
  // The national forms record their listed code, whatever order they are tried in.
  auto national = [&] {
    TzbSQLParser::TReplayLevel level(p);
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
            t.Locale = static_cast<uint32_t>(DefinitionInt());
            return true;
          });
      t.CompareFlags = DefinitionCompareFlags(aNode);
      return true;
    });
  };
  auto dateTime = [&] {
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
                      is(zbtByteArray, DefinitionInt());
                      return p.ExpectToken(tkRParen);
                    });
  };
  p.Choice(numeric, character, dateTime, boolean, binary,
           [&] { return p.Choice(word(tkRECREV, zbtRecRev), word(tkGUID, zbtGuid)); });
  return t;
}
