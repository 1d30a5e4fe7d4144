/*
 * Checks the engine exception from its construction, through its conversion to a code and a text,
 * to its rebuilding on another thread. A text may carry markers: the constructor cuts them out and
 * records them as custom infos or as an exception data tree. Conversion writes them back in the
 * form that the peer version calls for. Between the two, code and text lie in a slot that belongs
 * to the thread, and the next exception raised with the same code takes the text once. The tests
 * therefore set that slot, the peer version and the last OS error before the call under test, and
 * the fixture clears the first two around each test. Further tests cover the OS error helpers, the
 * log line of a conversion and the exception hook.
 */
#include "foundation/zbllException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/zbllBase64.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "platform/zbVariant.h"

// A subclass for the tests, used to see that the class name survives a throw and that
// CreateOSErrorFmt can return a type other than the base.
ZB_DECLARE_ENGINE_EXCEPTION(EzbTestModuleException);

namespace {

// The two UTF-8 bytes of one character, which the older marker form places inside its brackets.
const std::string kThorn = "\xC3\xBE";

// Spells out both marker forms by hand, so that expected texts do not depend on
// zbExceptionDataMarker, which follows the thread's version. Marker("K=V", false) gives
// "<[--!K=V!--]>".
std::string Marker(const std::string& aLine, bool aOlder) {
  return aOlder ? "<[--!" + kThorn + aLine + kThorn + "!--]>" : "<[--!" + aLine + "!--]>";
}

// Returns the lines in their stored order, because several tests check the order as well as the
// content.
std::vector<std::string> InfoLines(EzbBaseException& e) {
  std::vector<std::string> lines;
  TzbCustomInfos& infos = e.GetCustomInfos();
  for (size_t i = 0; i < infos.Count(); ++i) lines.push_back(infos.Line(i));
  return lines;
}

// Joins before it returns, so the body may capture locals by reference and the caller may read
// what it wrote.
template <class F>
void RunOnOtherThread(F aBody) {
  std::thread t(aBody);
  t.join();
}

// Every test starts on a clean thread state.
class ExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Clears the state of the calling thread. The slot belongs to its thread, so bodies run through
  // RunOnOtherThread start with an empty one of their own.
  static void Reset() {
    EzbBaseException::SetLastConvertedException(0, "");
    zbSetThreadPeerVersion(0);
    zbSetExceptionHookEnabled(false);
  }
  // Reads the slot without taking the text out, so a test can look at it more than once.
  static std::pair<uint32_t, std::string> LastConverted() {
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    return {code, text};
  }
};

// --- construction and messages ---------------------------------------------

TEST_F(ExceptionTest, MessageForms) {
  // With a code alone the message uses the code's standard text, but the error string stays empty
  // and the extended flag false: the two tell the exception's own text from the standard one. The
  // suffix shows the code in hex and decimal, and 9729 is $2601.
  EzbBaseException byCode(9729);
  EXPECT_EQ(byCode.Message(), "ZorbeDB: Key violation. [$2601/9729]");
  EXPECT_EQ(byCode.GetErrorCode(), 9729u);
  EXPECT_EQ(byCode.GetErrorString(), "");
  EXPECT_FALSE(byCode.GetExtendedMsg());

  EzbBaseException formatted(9729, "Duplicate in %s (%d)", {"Orders", 3});
  EXPECT_EQ(formatted.Message(), "ZorbeDB: Duplicate in Orders (3) [$2601/9729]");
  EXPECT_TRUE(formatted.GetExtendedMsg());

  EzbBaseException textOnly("Nothing to do  ");
  EXPECT_EQ(textOnly.Message(), "ZorbeDB: Nothing to do [no error code]");
  EXPECT_EQ(textOnly.GetErrorCode(), 0u);
  EXPECT_TRUE(textOnly.GetExtendedMsg());

  // Single LFs become CR LF and the line breaks at the end are kept, so the code ends up on a line
  // of its own, still preceded by its blank.
  EzbBaseException multiLine(10031, "first\nsecond\n\n");
  EXPECT_EQ(multiLine.Message(), "ZorbeDB: first\r\nsecond\r\n\r\n [$272F/10031]");

  EzbBaseException unknown(15520);
  EXPECT_EQ(unknown.Message(),
            "ZorbeDB: Unknown (server exception object has unknown error code) [$3CA0/15520]");

  // Only the low 32 bits of the code are kept.
  EzbBaseException wide(int64_t{0x100002601});
  // $100002601 loses its high 32 bits and leaves $2601, which is 9729.
  EXPECT_EQ(wide.GetErrorCode(), 9729u);
}

TEST_F(ExceptionTest, ModuleSubclassKeepsItsNameAndIsCaughtAsEngineException) {
  try {
    // Caught by reference to the base class, so the object keeps its own type and ClassName still
    // gives the subclass's name.
    throw EzbTestModuleException(9986, "bad %s", {"arg"});
  } catch (const EzbBaseException& e) {
    EXPECT_STREQ(e.ClassName(), "EzbTestModuleException");
    EXPECT_EQ(e.Message(), "ZorbeDB: bad arg [$2702/9986]");
  }
}

TEST_F(ExceptionTest, ProcessedTextFillsTheStandardTextMarker) {
  struct Case {
    uint32_t Code;
    std::string Custom;
    std::string Processed;
  };
  // The marker is replaced by the code's standard text, and blanks and line breaks are trimmed
  // from both ends of the result. A text of nothing but white space counts as no text and gives
  // the standard one.
  const Case cases[] = {
      {8710, "X: <[!Org!]>", "X: Could not find record."},
      {10050, "X: <[!Org!]>", "X: Filter handle is invalid."},
      {10068, "<[!Org!]> Empty string is not allowed.", "Invalid name. Empty string is not allowed."},
      {9729, "<[!Org!]>", "Key violation."},
      {9729, " \r\n ", "Key violation."},
      {9729, "  Own text\n", "Own text"},
      // The older marker is not this thread's form.
      {9729, "X <[!" + kThorn + "Org" + kThorn + "!>", "X <[!" + kThorn + "Org" + kThorn + "!>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Custom);
    EzbBaseException e(c.Code, c.Custom);
    EXPECT_EQ(e.GetProcessedErrorString(), c.Processed);
    EXPECT_EQ(e.Message(), zbComposeMessage(c.Processed, c.Code));
  }

  // From here to the end of the test the thread works with the older marker form, so the text that
  // was left unchanged in the last case above is now filled in.
  TzbPeerVersionScope older(41199);
  EzbBaseException e(8710, "X <[!" + kThorn + "Org" + kThorn + "!>");
  EXPECT_EQ(e.GetProcessedErrorString(), "X Could not find record.");
}

// --- data markers ----------------------------------------------------------

TEST_F(ExceptionTest, DataMarkersAreCutOutAndRecorded) {
  struct Case {
    std::string Custom;
    std::string ErrorString;
    std::vector<std::string> Infos;
  };
  // Cutting is repeated until no marker is left, and a later value replaces an earlier one of the
  // same name. In the second case the first 8 characters are the 5 of the start marker and "K=V",
  // so no end marker follows. In the last case, cutting K=V leaves "a<[--!--]>b", where start and
  // end share the "!", and the second cut gives "ab".
  const Case cases[] = {
      // Only the marker goes: the blanks on both sides meet.
      {"a " + Marker("K=V", false) + " b", "a  b", {"K=V"}},
      // No end marker: the marker runs to the end.
      {"a " + Marker("K=V", false).substr(0, 8) + " tail", "a ", {"K=V tail"}},
      // Empty name, empty value or no "=": cut out, recorded nowhere.
      {"a" + Marker("=V", false) + "b" + Marker("K=", false) + "c" + Marker("NoEq", false) + "d",
       "abcd",
       {}},
      {"x" + Marker("K=V", true) + "y", "xy", {"K=V"}},
      // Older forms are taken first.
      {Marker("A=1", false) + "m" + Marker("B=2", true), "m", {"B=2", "A=1"}},
      {Marker("K=1", false) + Marker("K=2", false), "", {"K=2"}},
      // An end marker before the start marker stays.
      {"!--]> x " + Marker("K=V", false), "!--]> x ", {"K=V"}},
      // A cut that joins a new marker: that one is cut as well.
      {"<[--" + Marker("a=b", false) + "!c=d!--]>", "", {"a=b", "c=d"}},
      // A value holding the end marker text is cut there.
      {Marker("K=a", false) + "b!--]>", "b!--]>", {"K=a"}},
      // The end marker is searched from the start marker on, so one that
      // shares the start marker's last characters closes it.
      {"<[--!--]> tail", " tail", {}},
      {"<[--!" + kThorn + "!--]> tail", " tail", {}},
      {"a<[--" + Marker("K=V", false) + "!--]>b", "ab", {"K=V"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Custom);
    EzbBaseException e(9729, c.Custom);
    EXPECT_EQ(e.GetErrorString(), c.ErrorString);
    EXPECT_EQ(InfoLines(e), c.Infos);
  }
}

TEST_F(ExceptionTest, OSErrorInfoAndUndecodableExceptionData) {
  // The OS error is read back from the custom info, and a value that is not wholly a number, such
  // as 13x, counts as 0.
  EzbBaseException withOS(9217, "Read" + Marker("OSError=13", false));
  EXPECT_EQ(withOS.GetOSError(), 13u);
  EzbBaseException badOS(9217, "Read" + Marker("OSError=13x", false));
  EXPECT_EQ(badOS.GetOSError(), 0u);

  // Exception data that cannot be read is dropped; code and text stay.
  EzbBaseException e(9729, "Dup" + Marker("$ExceptionData$=not-decodable", false) +
                               Marker("T=1", false));
  EXPECT_EQ(e.GetErrorCode(), 9729u);
  EXPECT_EQ(e.GetErrorString(), "Dup");
  EXPECT_EQ(InfoLines(e), std::vector<std::string>{"T=1"});
  // After failed decoding the exception still hands out a container, which is empty. The marker
  // with the data is not listed among the custom infos either.
  EXPECT_EQ(e.GetExceptionData()->GetCount(), 0);
  EXPECT_EQ(e.Message(), "ZorbeDB: Dup [$2601/9729]");
}

TEST_F(ExceptionTest, ExceptionDataIsCreatedOnFirstUse) {
  EzbBaseException e(9729);
  const TzbIntf<IzbExceptionDataContainer> data = e.GetExceptionData();
  EXPECT_EQ(data->GetName(), "ExceptionData");
  EXPECT_EQ(data->GetCount(), 0);
  data->AddString("K", "V");
  // The container is created once and then kept, so entries added through one reference are seen
  // by later callers.
  EXPECT_EQ(e.GetExceptionData(), data);
}

// Data that fails to decode with the very code being received: the failure
// must not pick the received text up again (and so decode it again).
TEST_F(ExceptionTest, UndecodableDataUnderItsOwnErrorCode) {
  TzbAnsiStringStream stream;
  {
    TzbWriter writer(stream);
    // This is valid Base64 but has the wrong identifier, so decoding gets far enough to raise an
    // engine exception with code 15498.
    writer.WriteIdent("XYZ");
    writer.FlushBuffer();
  }
  const std::string text =
      "Bad" + Marker("$ExceptionData$=" + zbStrToBase64(stream.DataString()), false);
  // The slot now holds text for the code that the decoding failure raises too. The constructor has
  // to empty the slot before it decodes; otherwise the inner exception would take the same text
  // and decode it again without end.
  EzbBaseException::SetLastConvertedException(15498, text);
  EzbBaseException e(15498);
  EXPECT_EQ(e.GetErrorString(), "Bad");
  EXPECT_EQ(e.GetExceptionData()->GetCount(), 0);
  // Taking the text empties just the text; the code stays in the slot.
  EXPECT_EQ(LastConverted(), std::make_pair(15498u, std::string()));
}

TEST_F(ExceptionTest, CopiesKeepCustomInfosApart) {
  EzbBaseException original(9729, "x" + Marker("K=V", false));
  EzbBaseException copy(original);
  // The change must not reach the original, so a copy needs custom infos of its own and not a
  // shared reference to them.
  copy.GetCustomInfos().SetValue("K", "changed");
  EXPECT_EQ(original.GetCustomInfos().Value("K"), "V");
  EXPECT_EQ(copy.Message(), original.Message());
}

// 41200 is the first version with the plain form. Version 0, which means that none is set, uses
// the plain form too.
TEST_F(ExceptionTest, MarkerFormsFollowThePeerVersion) {
  EXPECT_EQ(zbExceptionDataMarker("N", "v"), "<[--!N=v!--]>");
  EXPECT_EQ(zbStandardTextMarker(), "<[!Org!]>");
  zbSetThreadPeerVersion(41200);
  EXPECT_EQ(zbExceptionDataMarker("N", "v"), "<[--!N=v!--]>");
  zbSetThreadPeerVersion(41199);
  EXPECT_EQ(zbExceptionDataMarker("N", "v"), "<[--!" + kThorn + "N=v" + kThorn + "!--]>");
  EXPECT_EQ(zbStandardTextMarker(), "<[!" + kThorn + "Org" + kThorn + "!>");
}

// --- the pending text --------------------------------------------------------

TEST_F(ExceptionTest, PendingTextIsTakenOnceByTheSameCode) {
  // Formats the text into the slot and returns the code, so that a caller can set the text and
  // pass the code on in one expression.
  EXPECT_EQ(EzbBaseException::zbSetMessage(9729, "Duplicate %s", {"key"}), 9729u);
  EXPECT_EQ(EzbBaseException(9729).Message(), "ZorbeDB: Duplicate key [$2601/9729]");
  // The first exception has taken the text, so the same code now falls back to its standard text.
  EXPECT_EQ(EzbBaseException(9729).Message(), "ZorbeDB: Key violation. [$2601/9729]");
  EXPECT_EQ(LastConverted(), std::make_pair(9729u, std::string()));
}

TEST_F(ExceptionTest, PendingTextIsClearedByOtherConstructors) {
  // An exception with another code does not use the pending text but still discards it, so an old
  // text cannot turn up later under its own code.
  EzbBaseException::zbSetMessage(10031, "Open elsewhere");
  EXPECT_EQ(EzbBaseException(9729).Message(), "ZorbeDB: Key violation. [$2601/9729]");
  EXPECT_EQ(LastConverted(), std::make_pair(10031u, std::string()));

  EzbBaseException::zbSetMessage(9729, "pending");
  // Constructing from text alone discards the pending text as well, although no code is there to
  // compare.
  EzbBaseException unrelated("text alone");
  EXPECT_EQ(EzbBaseException(9729).GetErrorString(), "");

  EzbBaseException::zbSetMessage(9729, "pending");
  zbSetLastOSError(0);
  (void)EzbBaseException::CreateOSError(0, "");
  EXPECT_EQ(EzbBaseException(9729).GetErrorString(), "");

  // A copy is not a new exception and leaves the slot alone.
  EzbBaseException::zbSetMessage(9729, "pending");
  EzbBaseException copy(unrelated);
  // The text is still pending: a copy must not clear it, since exceptions are also copied while
  // being thrown or stored.
  EXPECT_EQ(LastConverted(), std::make_pair(9729u, std::string("pending")));
}

TEST_F(ExceptionTest, PendingTextBelongsToItsThread) {
  EzbBaseException::zbSetMessage(9729, "mine");
  std::string otherMessage;
  std::pair<uint32_t, std::string> otherSlot;
  RunOnOtherThread([&] {
    // A new thread starts with code 0 and no text, and raising 9729 there neither sees nor uses up
    // the text of the first thread.
    otherSlot = LastConverted();
    otherMessage = EzbBaseException(9729).Message();
  });
  EXPECT_EQ(otherSlot, std::make_pair(0u, std::string()));
  EXPECT_EQ(otherMessage, "ZorbeDB: Key violation. [$2601/9729]");
  // The text set before the other thread ran is still there to be taken.
  EXPECT_EQ(EzbBaseException(9729).Message(), "ZorbeDB: mine [$2601/9729]");
}

// --- code checks -----------------------------------------------------------

TEST_F(ExceptionTest, CheckAndCheckExcept) {
  // Code 0 means success and never raises, whether or not a list of accepted codes is given. A
  // code from the list passes as well, and any other one is raised.
  EXPECT_NO_THROW(zbCheck(0));
  EXPECT_NO_THROW(zbCheckExcept(15461, {15461, 10249}));
  EXPECT_NO_THROW(zbCheckExcept(0, {}));
  try {
    zbCheckExcept(9729, {15461});
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9729u);
  }
  // zbCheck builds its exception from the code alone, so it picks up a pending text in the same
  // way as a direct constructor call.
  EzbBaseException::zbSetMessage(10024, "Table Orders does not exist.");
  try {
    zbCheck(10024);
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.Message(), "ZorbeDB: Table Orders does not exist. [$2728/10024]");
  }
}

// --- operating-system errors -------------------------------------------------

TEST_F(ExceptionTest, CreateOSErrorTexts) {
  // The OS error is set before each call because CreateOSError reads the thread's current one.
  // With no OS error and code 0 the result has code 11047 and a fixed text, and OSError is still
  // recorded, with the value 0.
  zbSetLastOSError(0);
  EzbBaseException none = EzbBaseException::CreateOSError(0, "");
  EXPECT_EQ(none.GetErrorCode(), 11047u);
  EXPECT_EQ(none.GetErrorString(), "A call to an OS function failed.");
  EXPECT_EQ(none.Message(), "ZorbeDB: A call to an OS function failed. [$2B27/11047]");
  EXPECT_EQ(none.GetOSError(), 0u);
  EXPECT_EQ(none.GetCustomInfos().Value("OSError"), "0");

  zbSetLastOSError(0);
  EzbBaseException noneWithAction = EzbBaseException::CreateOSError(0, "zbOpen/open/1");
  // The action is appended without a full stop, unlike the text without an action above.
  EXPECT_EQ(noneWithAction.GetErrorString(), "A call to an OS function failed in zbOpen/open/1");

  // A code given by the caller is kept. The text adds the system's message and the number in hex
  // and decimal, and ENOENT is 2, hence ($2/2).
  zbSetLastOSError(ENOENT);
  EzbBaseException withAction = EzbBaseException::CreateOSError(9221, "zbOpen/open/1");
  EXPECT_EQ(withAction.GetErrorCode(), 9221u);
  EXPECT_EQ(withAction.GetErrorString(), "Operating system error in zbOpen/open/1: " +
                                             zbSysErrorMessage(ENOENT) + " ($2/2)");
  EXPECT_EQ(withAction.GetOSError(), static_cast<uint32_t>(ENOENT));
  // The OS error is recorded before the action, and a receiver sees them in that order.
  EXPECT_EQ(InfoLines(withAction), (std::vector<std::string>{"OSError=2", "Action=zbOpen/open/1"}));

  zbSetLastOSError(EACCES);
  // The template argument chooses the class that is built. With an empty action the text leaves
  // out the " in ..." part, and EACCES, 13, appears as ($D/13).
  EzbTestModuleException noAction =
      EzbBaseException::CreateOSErrorFmt<EzbTestModuleException>(0, "", {});
  EXPECT_STREQ(noAction.ClassName(), "EzbTestModuleException");
  EXPECT_EQ(noAction.GetErrorString(),
            "Operating system error: " + zbSysErrorMessage(EACCES) + " ($D/13)");

  // Markers in the action are cut out and recorded.
  zbSetLastOSError(0);
  // The marker arrives as an argument for %s, so markers are cut after the text has been
  // formatted. The recorded action is free of it too.
  EzbBaseException marked =
      EzbBaseException::CreateOSErrorFmt(0, "zbRead/read/%d%s", {2, Marker("File=a.zb1", false)});
  EXPECT_EQ(marked.GetErrorString(), "A call to an OS function failed in zbRead/read/2");
  EXPECT_EQ(marked.GetCustomInfos().Value("File"), "a.zb1");
  EXPECT_EQ(marked.GetCustomInfos().Value("Action"), "zbRead/read/2");
}

TEST_F(ExceptionTest, Win32Checks) {
  // The OS error is set straight before the check, because any system call in between could change
  // it.
  zbSetLastOSError(EIO);
  try {
    zbWin32CheckCode(false, "zbWrite/write/1", 9218);
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9218u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EIO));
  }

  // Suppressed: a pending OS error ends quietly, none returns.
  zbSetLastOSError(EPIPE);
  // Suppressing hides the error's details but still ends the operation: EAbort stands for a quiet
  // stop, so a caller must not expect control to return.
  EXPECT_THROW(zbWin32CheckCode(true, "send", 11276), EAbort);
  zbSetLastOSError(0);
  EXPECT_NO_THROW(zbWin32CheckCode(true, "send", 11276));
  EXPECT_NO_THROW(zbWin32CheckUnknown(true, 11276));

  // A successful check hands its result back, so the call can wrap an expression.
  EXPECT_TRUE(zbWin32Check(true, "unused"));
  try {
    zbSetLastOSError(0);
    zbWin32Check(false, "zbClose/close/1");
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11047u);
    EXPECT_EQ(e.GetErrorString(), "A call to an OS function failed in zbClose/close/1");
  }
  try {
    // Clearing the OS error selects the fixed text, where the missing action is shown as
    // [unknown].
    zbSetLastOSError(0);
    zbRaiseLastOSErrorUnknown();
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorString(), "A call to an OS function failed in [unknown]");
  }
}

// --- conversion ------------------------------------------------------------

template <class T>
std::exception_ptr Thrown(T aException) {
  // The object is thrown with the type T as declared, so a subclass passed as its own type keeps
  // that type. The returned pointer keeps the exception alive after the handler has ended.
  try {
    throw aException;
  } catch (...) {
    return std::current_exception();
  }
}

// What a conversion leaves for the transport: the returned code and the text from the slot.
struct Converted {
  uint32_t Code;
  std::string Text;
};

class ConversionTest : public ExceptionTest,
                       public ::testing::WithParamInterface<std::pair<int32_t, int32_t>> {
 protected:
  // Thread peer version and the version passed to the conversion.
  int32_t ThreadVersion() const { return GetParam().first; }
  // 0 means that the caller passes no version and the thread's version decides.
  int32_t PassedVersion() const { return GetParam().second; }
  // Named data markers follow the thread, custom-info lines the version used.
  bool NamedOlder() const { return ThreadVersion() != 0 && ThreadVersion() < 41200; }
  // A version passed to the conversion wins over the thread's. With the pair (0, 41199) the custom
  // info lines are in the older form while the named markers are plain; with (41199, 41201) it is
  // the other way round.
  bool LinesOlder() const {
    return PassedVersion() != 0 ? PassedVersion() < 41200 : NamedOlder();
  }

  Converted Convert(std::exception_ptr aException) {
    // The peer version holds for this conversion and is restored when the scope ends, so the
    // checks in the test run with the version they started with.
    TzbPeerVersionScope scope(ThreadVersion());
    const uint32_t code = zbConvertException(aException, nullptr, nullptr, PassedVersion());
    const auto last = LastConverted();
    // The code is delivered twice, as the result and in the slot, and the two must agree.
    EXPECT_EQ(last.first, code);
    return {code, last.second};
  }
};

TEST_P(ConversionTest, EngineExceptions) {
  const bool lines = LinesOlder();
  {
    // The input mixes both marker forms on purpose: the constructor cuts them out, and the
    // conversion writes them all again in the one form that the version calls for.
    const Converted c =
        Convert(Thrown(EzbBaseException(9729, "Dup " + Marker("Table=T1", false) + Marker("Index=PK", true))));
    EXPECT_EQ(c.Code, 9729u);
    // Older markers are cut first, so Index comes first.
    EXPECT_EQ(c.Text, "Dup " + Marker("Index=PK", lines) + Marker("Table=T1", lines));
  }
  {
    const Converted c = Convert(Thrown(EzbBaseException(10024)));
    EXPECT_EQ(c.Code, 10024u);
    // A code without a text of its own is sent with an empty text, and the receiver fills in the
    // standard text from the code.
    EXPECT_EQ(c.Text, "");
  }
  {
    const Converted c = Convert(Thrown(EzbBaseException("Boom")));
    // Code 0 would mean success on the other side, so an exception without a code is given 15520,
    // and its complete message becomes the text.
    EXPECT_EQ(c.Code, 15520u);
    EXPECT_EQ(c.Text, "ZorbeDB: Boom [no error code]");
  }
}

TEST_P(ConversionTest, ForeignExceptions) {
  const bool older = NamedOlder();
  {
    // An OS exception keeps its plain message as text. Its number travels as OSError, which the
    // receiver reads through GetOSError.
    const Converted c = Convert(Thrown(EOSError("Access denied", 13)));
    EXPECT_EQ(c.Code, 11047u);
    EXPECT_EQ(c.Text, "Access denied" + Marker("OSError=13", older) +
                          Marker("Exception.Class=EOSError", older) +
                          Marker("Exception.Message=Access denied", older));
  }
  {
    // A foreign exception has no engine code, so it becomes 15521 with its class name in the text.
    // Class and message are added as markers too, which lets a receiver read them without parsing
    // the text.
    const Converted c = Convert(Thrown(std::runtime_error("bad state")));
    EXPECT_EQ(c.Code, 15521u);
    EXPECT_EQ(c.Text, "Unexpected exception object raised: [std::runtime_error] bad state" +
                          Marker("Exception.Class=std::runtime_error", older) +
                          Marker("Exception.Message=bad state", older));
  }
  {
    const Converted c = Convert(Thrown(EConvertError("not a number")));
    EXPECT_EQ(c.Code, 15521u);
    EXPECT_EQ(c.Text, "Unexpected exception object raised: [EConvertError] not a number" +
                          Marker("Exception.Class=EConvertError", older) +
                          Marker("Exception.Message=not a number", older));
  }
  {
    // A message that quotes a value (a statement's text, say) adds no data.
    const Converted c = Convert(Thrown(EConvertError("'<[--!OSError=5!--]>' is no number")));
    // The backslash put between "<" and "[" breaks up the start marker, so the quoted text is
    // carried as plain text and not cut out by the receiver.
    EXPECT_EQ(c.Code, 15521u);
    EXPECT_EQ(c.Text, "Unexpected exception object raised: [EConvertError] '<\\[--!OSError=5!--]>' is no number" +
                          Marker("Exception.Class=EConvertError", older) +
                          Marker("Exception.Message='<\\[--!OSError=5!--]>' is no number", older));
    // Builds the exception as a receiver would and finds no OSError, although the text still shows
    // the quoted one.
    EzbBaseException received(c.Code, c.Text);
    EXPECT_EQ(received.GetCustomInfos().Value("OSError"), "");
  }
  {
    // A thrown value need not be an exception class. Its type name stands in for the class, and
    // the message stays empty.
    const Converted c = Convert(Thrown(42));
    EXPECT_EQ(c.Code, 15521u);
    EXPECT_EQ(c.Text, "Unexpected exception object raised: [int] " +
                          Marker("Exception.Class=int", older) + Marker("Exception.Message=", older));
  }
  // Both forms of running out of memory give the same code and no text, so nothing has to be
  // composed while memory is short.
  for (const std::exception_ptr& oom : {Thrown(EOutOfMemory()), Thrown(std::bad_alloc())}) {
    const Converted c = Convert(oom);
    EXPECT_EQ(c.Code, 9473u);
    EXPECT_EQ(c.Text, "");
  }
}

// The four pairs cover each source of the version, the thread or the argument, with the older
// form, and one case where the two disagree.
INSTANTIATE_TEST_SUITE_P(Versions, ConversionTest,
                         ::testing::Values(std::make_pair(0, 41201), std::make_pair(0, 41199),
                                           std::make_pair(41199, 0), std::make_pair(41199, 41201)));

TEST_F(ExceptionTest, NoExceptionConvertsAsUnexpected) {
  // A null exception pointer still has to give an error code, since 0 would report success.
  EXPECT_EQ(zbConvertException(nullptr), 15521u);
}

// The server converts for its client; the transport carries code and text to
// the client's thread, where raising the code alone rebuilds the exception.
TEST_F(ExceptionTest, RoundTripThroughTheTransport) {
  // Plays the server: converts on a thread of its own and returns just the code and the text,
  // which is all that the transport carries.
  auto serve = [](std::exception_ptr aFailure) {
    std::pair<uint32_t, std::string> sent;
    RunOnOtherThread([&] {
      TzbPeerVersionScope scope(41201);
      const uint32_t code = zbConvertException(aFailure);
      EzbBaseException::GetLastConvertedException(sent.first, sent.second);
      EXPECT_EQ(sent.first, code);
      EzbBaseException::SetLastConvertedException(0, "");
    });
    return sent;
  };

  const auto dup = serve(Thrown(EzbBaseException(
      9729, "Duplicate in %s" + Marker("Table=Orders", false) + Marker("Index=PK", false),
      {"Orders"})));
  // Plays the client side of the transport. The slot must be filled before the exception is
  // constructed, because the constructor is what reads it.
  EzbBaseException::SetLastConvertedException(dup.first, dup.second);
  EzbBaseException received(dup.first);
  EXPECT_EQ(received.Message(), "ZorbeDB: Duplicate in Orders [$2601/9729]");
  EXPECT_EQ(InfoLines(received), (std::vector<std::string>{"Table=Orders", "Index=PK"}));
  // The text was used up by the constructor, so a second exception with this code would not repeat
  // the server's details.
  EXPECT_EQ(LastConverted().second, "");

  // The exception is created on this thread, before serve starts its own, so the OS error is fixed
  // at that point and later travels as a custom info.
  zbSetLastOSError(ENOENT);
  const auto os = serve(Thrown(EzbBaseException::CreateOSError(9221, "zbOpen/open/1")));
  EzbBaseException::SetLastConvertedException(os.first, os.second);
  EzbBaseException osReceived(os.first);
  EXPECT_EQ(osReceived.GetErrorCode(), 9221u);
  EXPECT_EQ(osReceived.GetOSError(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(osReceived.GetCustomInfos().Value("Action"), "zbOpen/open/1");
  EXPECT_EQ(osReceived.GetErrorString(),
            "Operating system error in zbOpen/open/1: " + zbSysErrorMessage(ENOENT) + " ($2/2)");

  // No text was sent, so the message comes from the standard text of code 9473 on the client.
  const auto oom = serve(Thrown(std::bad_alloc()));
  EzbBaseException::SetLastConvertedException(oom.first, oom.second);
  EXPECT_EQ(EzbBaseException(oom.first).Message(),
            "ZorbeDB: Insufficient memory for this operation. [$2501/9473]");

  const auto foreign = serve(Thrown(std::logic_error("broken")));
  EzbBaseException::SetLastConvertedException(foreign.first, foreign.second);
  EzbBaseException foreignReceived(foreign.first);
  // The markers with class and message are removed from the text again and remain readable as
  // custom infos.
  EXPECT_EQ(foreignReceived.GetErrorString(),
            "Unexpected exception object raised: [std::logic_error] broken");
  EXPECT_EQ(foreignReceived.GetCustomInfos().Value("Exception.Class"), "std::logic_error");
}

// --- exception data of the source ---------------------------------------------

// Describes itself as a server object would.
class TDescribingSource : public TObject, public IzbExceptionData {
 public:
  void FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t aDetail) override {
    // Failing comes before anything is added, so this source leaves no half-filled container.
    if (Fail) throw std::runtime_error("cannot describe");
    if (Empty) return;
    aContainer->AddString("Table", "Orders");
    aContainer->AddInteger("Detail", aDetail);
    aContainer->AddBoolean("Open", true);
    aContainer->AddFloat("Ratio", 0.5);
    aContainer->AddVariant("Key", Variant(int32_t{42}));
    aContainer->AddContainer("Cursors")->AddContainer("[0]")->AddString("Index", "PK");
    // A byte array can be held in the tree but cannot be encoded, so the failure comes after the
    // description has succeeded.
    if (Unencodable) aContainer->AddVariant("Bytes", Variant(std::vector<uint8_t>{1}));
  }
  bool Empty = false;
  bool Fail = false;
  bool Unencodable = false;
};

// Must match what FillExceptionData adds, in the same order. The detail is 0 because the
// conversions in these tests do not ask for another level.
const std::string kSourceListing =
    "ExceptionData:\r\n  Table: Orders\r\n  Detail: 0 ($00000000)\r\n  Open: True\r\n"
    "  Ratio: 0.5\r\n  Key: 42\r\n  Cursors:\r\n    [0]:\r\n      Index: PK\r\n";

// Server and client on threads of their own, each with the peer version a
// transport sets: the client rebuilds code, custom infos and the data tree.
TEST_F(ExceptionTest, RoundTripWithExceptionDataAcrossThreads) {
  for (const int32_t version : {41201, 41199}) {
    SCOPED_TRACE(version);
    const bool older = version < 41200;
    // When a bare code is sent along with data, the text is no longer empty, so the standard-text
    // marker is sent in front of the data. The receiver keeps it as the error string and expands
    // it in the message.
    const std::string standard = older ? "<[!" + kThorn + "Org" + kThorn + "!>" : "<[!Org!]>";
    struct Case {
      EzbBaseException Failure;
      std::string Message;
      std::string ErrorString;
      std::vector<std::string> Infos;
    };
    const Case cases[] = {
        {EzbBaseException(9729), "ZorbeDB: Key violation. [$2601/9729]", standard, {}},
        {EzbBaseException(10024, "Table %s is missing" + Marker("Table=T1", false), {"T1"}),
         "ZorbeDB: Table T1 is missing [$2728/10024]",
         "Table T1 is missing",
         {"Table=T1"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Message);
      std::pair<uint32_t, std::string> sent;
      RunOnOtherThread([&] {
        TzbPeerVersionScope scope(version);
        TDescribingSource source;
        zbConvertException(Thrown(c.Failure), nullptr, &source);
        // Copies code and text out before this thread's slot is cleared and the thread ends.
        sent = LastConverted();
        EzbBaseException::SetLastConvertedException(0, "");
      });
      // The extra character must occur in the sent text for the older version and nowhere in it
      // for the newer one.
      EXPECT_EQ(sent.second.find(kThorn) != std::string::npos, older);

      RunOnOtherThread([&] {
        TzbPeerVersionScope scope(version);
        EzbBaseException::SetLastConvertedException(sent.first, sent.second);
        EzbBaseException received(sent.first);
        EXPECT_EQ(received.GetErrorCode(), c.Failure.GetErrorCode());
        EXPECT_EQ(received.Message(), c.Message);
        EXPECT_EQ(received.GetErrorString(), c.ErrorString);
        EXPECT_EQ(InfoLines(received), c.Infos);
        const TzbIntf<IzbExceptionDataContainer> data = received.GetExceptionData();
        EXPECT_EQ(data->ToString(), kSourceListing);
        // Guards the fixed index below: "Key" is the fifth of the six values, so its index is 4.
        // On failure the ASSERT leaves the lambda, not the test.
        ASSERT_EQ(data->GetCount(), 6);
        EXPECT_EQ(data->GetValue(4)->GetKind(), zbedkVariant);
        EXPECT_EQ(data->GetValue(4)->AsInteger(), 42);
      });
    }
  }
}

TEST_F(ExceptionTest, SourceDataFormsFollowThePassedVersion) {
  // The thread has no version set, so the passed 41199 and the thread ask for different forms, and
  // the text shows which part follows which.
  TDescribingSource source;
  // The standard-text marker and the encoding follow the version passed; the
  // named marker follows the thread.
  zbConvertException(Thrown(EzbBaseException(9729)), nullptr, &source, 41199);
  const std::string text = LastConverted().second;
  const std::string standard = "<[!" + kThorn + "Org" + kThorn + "!>";
  const std::string start = "<[--!$ExceptionData$=";
  ASSERT_EQ(text.substr(0, standard.size() + start.size()), standard + start);
  // Takes what lies between the two leading markers and the closing "!--]>", which is 5 characters
  // long.
  const std::string encoded =
      text.substr(standard.size() + start.size(), text.size() - standard.size() - start.size() - 5);
  EXPECT_EQ(text.substr(text.size() - 5), "!--]>");
  // The first five bytes are the identifier with its tag and length, and the next five are the tag
  // and 41199 as EF A0 00 00. The length is given explicitly because the text contains zero bytes
  // and would otherwise end at the first one.
  EXPECT_EQ(zbBase64ToStr(encoded).substr(5, 5), std::string("\x04\xEF\xA0\x00\x00", 5));
  EXPECT_EQ(zbExceptionDataFromString(encoded)->ToString(), kSourceListing);
}

TEST_F(ExceptionTest, SourceWithoutDataOrFailingLeavesTheConversionAlone) {
  TDescribingSource empty;
  empty.Empty = true;
  TDescribingSource failing;
  failing.Fail = true;
  TDescribingSource unencodable;
  unencodable.Unencodable = true;
  // Nothing to tell, an exception while describing, and data that cannot be encoded must all give
  // the same result as a conversion without a source. The original error must not be lost or
  // replaced by the failure to describe it.
  for (TDescribingSource* source : {&empty, &failing, &unencodable}) {
    EzbBaseException::SetLastConvertedException(0, "");
    EXPECT_EQ(zbConvertException(Thrown(EzbBaseException(9729)), nullptr, source), 9729u);
    // Still an empty text: the standard-text marker is not added when there is no data to follow
    // it.
    EXPECT_EQ(LastConverted(), std::make_pair(9729u, std::string()));
    EXPECT_EQ(zbConvertException(Thrown(EzbBaseException(9729, "own")), nullptr, source), 9729u);
    EXPECT_EQ(LastConverted(), std::make_pair(9729u, std::string("own")));
  }
}

// --- the conversion's log line -----------------------------------------------

class RecordingLog : public IzbLogWriter {
 public:
  // Keeps every argument of one WriteString call, so that a test can check the number, priority
  // and category next to the message.
  struct Entry {
    std::string Msg;
    uint32_t Number;
    TzbLogPriority Priority;
    std::string Category;
    TDateTime When;
    int32_t Bias;
  };
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias});
  }
  std::vector<Entry> Entries;
};

TEST_F(ExceptionTest, LogLineAndPriorityByCode) {
  struct Case {
    uint32_t Code;
    TzbLogPriority Priority;
  };
  // The priority depends on the code alone. Codes with no special treatment are logged as
  // warnings, as 9729 and 8710 are here.
  const Case cases[] = {
      {10241, lpInfo},  {10249, lpInfo},  {15461, lpInfo},  {15507, lpInfo},
      {8961, lpError},  {8965, lpError},  {12039, lpError}, {12040, lpError},
      {15520, lpError}, {15521, lpError}, {15522, lpError}, {11047, lpFatal},
      {11114, lpFatal}, {9729, lpWarn},   {8710, lpWarn},   {15360, lpWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    RecordingLog log;
    const EzbBaseException e(c.Code);
    // Thrown takes a copy, so e remains available for building the expected message. A fresh log
    // for each code keeps the count at one.
    zbConvertException(Thrown(e), &log);
    ASSERT_EQ(log.Entries.size(), 1u);
    const RecordingLog::Entry& entry = log.Entries[0];
    EXPECT_EQ(entry.Msg, "Exception Cvt: " + e.Message());
    EXPECT_EQ(entry.Number, c.Code);
    EXPECT_EQ(entry.Priority, c.Priority);
    EXPECT_EQ(entry.Category, "default");
    // The conversion passes no time of its own, just these two fixed values, so the comparison can
    // be exact.
    EXPECT_EQ(entry.When, 0.0);
    EXPECT_EQ(entry.Bias, 0x0FFFFFFF);
  }

  // Foreign kinds: a text-only engine exception and an unexpected object.
  RecordingLog log;
  // A text-only exception is logged as an error, in line with the code 15520 that it is given.
  zbConvertException(Thrown(EzbBaseException("Boom")), &log);
  zbConvertException(Thrown(std::runtime_error("bad")), &log);
  ASSERT_EQ(log.Entries.size(), 2u);
  EXPECT_EQ(log.Entries[0].Priority, lpError);
  EXPECT_EQ(log.Entries[0].Msg, "Exception Cvt: ZorbeDB: Boom [no error code]");
  EXPECT_EQ(log.Entries[1].Number, 15521u);
  // The log line holds the bare message, without the "Unexpected exception object raised" prefix
  // that the converted text has.
  EXPECT_EQ(log.Entries[1].Msg, "Exception Cvt: bad");
}

TEST_F(ExceptionTest, LogLineCarriesTheSourceListing) {
  RecordingLog log;
  TDescribingSource source;
  const EzbBaseException e(9729);
  zbConvertException(Thrown(e), &log, &source);
  ASSERT_EQ(log.Entries.size(), 1u);
  // The listing starts on a new line after the message and keeps its own final line break.
  EXPECT_EQ(log.Entries[0].Msg, "Exception Cvt: " + e.Message() + "\r\n" + kSourceListing);
}

// --- exception hook --------------------------------------------------------

TEST_F(ExceptionTest, HookInfoIsStoredOnlyWhileEnabled) {
  TzbExceptionHookInfo info;
  info.ehiUserName = "admin";
  // While the hook is disabled, the call is ignored and leaves nothing behind to appear once the
  // hook is enabled.
  zbSetExceptionHookInfo(&info);
  EXPECT_EQ(zbGetExceptionHookInfo(), nullptr);

  zbSetExceptionHookEnabled(true);
  zbSetExceptionHookInfo(&info);
  // The pointer itself is stored, not a copy, so the info must live for as long as it is set.
  EXPECT_EQ(zbGetExceptionHookInfo(), &info);
  // Starts with a value other than null, so that the null found afterwards can only have come from
  // the other thread.
  TzbExceptionHookInfo* seenByOther = &info;
  RunOnOtherThread([&] { seenByOther = zbGetExceptionHookInfo(); });
  EXPECT_EQ(seenByOther, nullptr);
  // info is a local variable, so the stored pointer is cleared before it goes out of scope.
  zbSetExceptionHookInfo(nullptr);
}

}  // namespace
