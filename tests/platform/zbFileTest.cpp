/*
 * Runs the file layer against real files and folders: share modes, create and truncate, positional
 * reads and writes, name lookup without regard to case, rename, folder sync and folder listing.
 * The fixture gives its tests a fresh temporary folder, and they reach files in it through Path.
 * Several tests replace entries of the global record zbFileRoutines with wrappers that log the
 * call and then forward to zbSystemFileRoutines. That record is shared by the whole process, so it
 * has to be put back before another test runs. The wrappers capture nothing, which is why their
 * logs are variables at namespace scope.
 */
#include "platform/zbFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zbRtl.h"

namespace fs = std::filesystem;

namespace {

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable string
    // and not a literal.
    std::string templ = (fs::temp_directory_path() / "zbFileTestXXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // Reached only when the folder was made. If mkdtemp fails, the ASSERT leaves SetUp, fDir stays
    // empty and the remove_all in TearDown finds nothing to delete.
    fDir = templ;
  }
  void TearDown() override { fs::remove_all(fDir); }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // caller's next line. Earlier content is replaced.
  void WriteText(const std::string& aName, const std::string& aText) const {
    std::ofstream(Path(aName), std::ios::binary) << aText;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::string ReadText(const std::string& aName) const {
    std::ifstream in(Path(aName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string fDir;
};

// Same fixture under a suite name of its own, so the threaded test can be picked or left out with
// a gtest filter.
class FolderSyncThreadsTest : public FileLayerTest {};

// The opener's errno, 0 when the open succeeded (the descriptor goes to aFd).
int OpenError(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare, int& aFd) {
  // Set before the open, so a refused open leaves -1 here. ShareMatrixBetweenTwoOpens passes that
  // value to zbCloseFd without looking at the result.
  aFd = -1;
  try {
    // The last two flags are write-through and create. With create off a missing file is an error
    // and is not made.
    aFd = zbOpenFile(aName, aAccess, aShare, false, false);
  } catch (const EOSError& e) {
    return static_cast<int>(e.ErrorCode);
  }
  return 0;
}

// The sharing rule written from the other side: a second open is admitted
// when the first open's share mode allows the second's access and the
// second's share mode allows the first's access.
bool Allows(TzbFileShare aShare, TzbFileAccess aAccess) {
  // ReadWrite counts as both: it differs from Write, so it reads, and from Read, so it writes.
  const bool reads = aAccess != TzbFileAccess::Write;
  const bool writes = aAccess != TzbFileAccess::Read;
  switch (aShare) {
    case TzbFileShare::Exclusive:
      return false;
    case TzbFileShare::ShareRead:
      // ReadWrite is turned away here because it also writes; plain Read is the one access that
      // passes.
      return !writes && reads;
    case TzbFileShare::Shared:
      return true;
  }
  return false;
}

// The first open finds the file there, or makes it with a create: a file
// the create makes itself holds its share mode all the same.
TEST_F(FileLayerTest, ShareMatrixBetweenTwoOpens) {
  // Three accesses and three share modes give 9 ways to open; 9 first opens by 9 second opens,
  // each with the file found or made, come to 162 rounds.
  const TzbFileAccess accesses[] = {TzbFileAccess::Read, TzbFileAccess::Write, TzbFileAccess::ReadWrite};
  const TzbFileShare shares[] = {TzbFileShare::Exclusive, TzbFileShare::ShareRead, TzbFileShare::Shared};
  for (bool made : {false, true})
    for (TzbFileAccess a1 : accesses)
      for (TzbFileShare s1 : shares)
        for (TzbFileAccess a2 : accesses)
          for (TzbFileShare s2 : shares) {
            SCOPED_TRACE(testing::Message() << (made ? "made, " : "found, ") << "first " << int(a1) << "/"
                                            << int(s1) << ", second " << int(a2) << "/" << int(s2));
            int fd1 = -1, fd2 = -1;
            if (made) {
              // The round before leaves its file behind, and the create has to make the file
              // itself. In the first round there is nothing to remove, which fs::remove reports
              // without throwing.
              fs::remove(Path("t.zb1"));
              ASSERT_NO_THROW(fd1 = zbOpenFile(Path("t.zb1"), a1, s1, false, true));
            } else {
              WriteText("t.zb1", "data");
              ASSERT_EQ(OpenError(Path("t.zb1"), a1, s1, fd1), 0);
            }
            // Both directions must agree. With Read/ShareRead first and Read/Exclusive second, the
            // first open admits a reader but the second tolerates nobody, so true && false gives a
            // refusal.
            const bool expected = Allows(s1, a2) && Allows(s2, a1);
            EXPECT_EQ(OpenError(Path("t.zb1"), a2, s2, fd2), expected ? 0 : zbFileInUseError);
            // Both descriptors go before the next round, since a share mode still held would spoil
            // its expected result. After a refusal fd2 is -1.
            zbCloseFd(fd2);
            zbCloseFd(fd1);
          }
}

TEST_F(FileLayerTest, ClosingEndsTheShareMode) {
  WriteText("t.zb1", "data");
  int fd1 = -1, fd2 = -1, fd3 = -1;
  ASSERT_EQ(OpenError(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, fd1), 0);
  // A refused open leaves nothing behind that would block later opens.
  EXPECT_EQ(OpenError(Path("t.zb1"), TzbFileAccess::Read, TzbFileShare::Shared, fd2), zbFileInUseError);
  zbCloseFd(fd1);
  // An exclusive open fails if anything else holds the file, so its success shows that both the
  // first open and the refused one are gone.
  EXPECT_EQ(OpenError(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, fd3), 0);
  zbCloseFd(fd3);
}

TEST_F(FileLayerTest, RefusedCreateLeavesTheFileIntact) {
  WriteText("t.zb1", "precious");
  const int fd = zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, false);
  // The create flag would empty the file, so the share check has to come before the truncation.
  // Were the order reversed, "precious" would be lost although the call throws.
  EXPECT_THROW(zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true),
               EOSError);
  zbCloseFd(fd);
  EXPECT_EQ(ReadText("t.zb1"), "precious");
  // The same call succeeds once the holder has closed, which shows that the share mode was what
  // refused it.
  const int created = zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  EXPECT_EQ(zbFileSizeOf(created), 0);
  zbCloseFd(created);
}

// A create empties a file that was there (once its share check passed) and
// syncs the folder; a file it makes itself needs no emptying. A folder of
// the name is refused either way.
std::vector<std::string> gCreateCalls;

TEST_F(FileLayerTest, CreateEmptiesOnlyAFileThatWasThere) {
  gCreateCalls.clear();
  // The wrapper notes the call and then does the real work, so the size checks below still see
  // true file sizes.
  zbFileRoutines.TruncateFile = [](int aFd, int64_t aSize) {
    gCreateCalls.push_back("truncate");
    zbSystemFileRoutines.TruncateFile(aFd, aSize);
  };
  zbFileRoutines.SyncFolderOf = [](const std::string& aPath) {
    gCreateCalls.push_back("dirsync");
    zbSystemFileRoutines.SyncFolderOf(aPath);
  };
  // A destructor puts the record back on every way out of the test, also when an exception leaves
  // it early.
  struct TRestore {
    ~TRestore() { zbFileRoutines = zbSystemFileRoutines; }
  } restore;
  const int made = zbOpenFile(Path("new.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  EXPECT_EQ(zbFileSizeOf(made), 0);
  zbCloseFd(made);
  EXPECT_EQ((std::vector<std::string>{"dirsync"}), gCreateCalls);
  gCreateCalls.clear();
  WriteText("old.zb1", "old content");
  const int emptied = zbOpenFile(Path("old.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  EXPECT_EQ(zbFileSizeOf(emptied), 0);
  zbCloseFd(emptied);
  // The order counts as well: the old content goes first, then the folder is synced.
  EXPECT_EQ((std::vector<std::string>{"truncate", "dirsync"}), gCreateCalls);
  fs::create_directory(Path("sub"));
  try {
    zbOpenFile(Path("sub"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
    ADD_FAILURE() << "a folder was opened as a file";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<int>(e.ErrorCode), EISDIR);
  }
  EXPECT_TRUE(fs::is_directory(Path("sub")));
}

TEST_F(FileLayerTest, WriteThroughOnlyWhenWriting) {
  WriteText("t.zb1", "data");
  const int rw = zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Shared, true, false);
  const int ro = zbOpenFile(Path("t.zb1"), TzbFileAccess::Read, TzbFileShare::Shared, true, false);
  // F_GETFL reports the flags the descriptor really carries. Both opens ask for write-through, but
  // the read-only one must come without O_DSYNC.
  EXPECT_NE(fcntl(rw, F_GETFL) & O_DSYNC, 0);
  EXPECT_EQ(fcntl(ro, F_GETFL) & O_DSYNC, 0);
  zbCloseFd(rw);
  zbCloseFd(ro);
}

TEST_F(FileLayerTest, OpenErrorsCarryErrno) {
  int fd = -1;
  EXPECT_EQ(OpenError(Path("missing"), TzbFileAccess::Read, TzbFileShare::Shared, fd), ENOENT);
  // The system's own open accepts a folder for reading, so EISDIR has to come from a check the
  // layer makes itself.
  EXPECT_EQ(OpenError(fDir, TzbFileAccess::Read, TzbFileShare::Shared, fd), EISDIR);
}

TEST_F(FileLayerTest, PositionalReadAndWrite) {
  const int fd = zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  // Six bytes at offset 10 of an empty file give size 16, with a gap in front. Offset 12 is then
  // the third byte written, so four bytes from there are "cdef".
  zbWriteAt(fd, "abcdef", 6, 10);
  EXPECT_EQ(zbFileSizeOf(fd), 16);
  char buf[16] = {};
  EXPECT_EQ(zbReadAt(fd, buf, 4, 12), 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(zbReadAt(fd, buf, 16, 12), 4u);  // short only at the end of the file
  // Starting past the end is no error and gives a count of 0, whereas a negative offset throws.
  EXPECT_EQ(zbReadAt(fd, buf, 16, 100), 0u);
  EXPECT_THROW(zbReadAt(fd, buf, 1, -1), EOSError);
  EXPECT_THROW(zbWriteAt(fd, buf, 1, -1), EOSError);
  zbCloseFd(fd);
  EXPECT_THROW(zbReadAt(fd, buf, 1, 0), EOSError);
}

TEST_F(FileLayerTest, GrowAllocatesAndNeverShrinks) {
  const int fd = zbOpenFile(Path("t.zb1"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  zbGrowFile(fd, 5 * 4096);
  EXPECT_EQ(zbFileSizeOf(fd), 5 * 4096);
  // A size below the current 20480 bytes changes nothing. Making a file smaller takes
  // zbTruncateFile.
  zbGrowFile(fd, 4096);
  EXPECT_EQ(zbFileSizeOf(fd), 5 * 4096);
  zbTruncateFile(fd, 4096);
  EXPECT_EQ(zbFileSizeOf(fd), 4096);
  zbSyncFile(fd);
  zbCloseFd(fd);
}

TEST_F(FileLayerTest, UnnamedTempFileIsPrivateAndHolesReadAsZero) {
  const int fd = zbOpenUnnamedTempFile(fDir);
  // The folder still lists nothing while the descriptor is open, so the file has no name by which
  // others could open it.
  EXPECT_TRUE(fs::is_empty(fDir));
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<char> block(8192, 'x');
  zbWriteAt(fd, block.data(), block.size(), 0);
  zbPunchHole(fd, 0, 4096);
  EXPECT_EQ(zbFileSizeOf(fd), 8192);
  std::vector<char> back(8192);
  // The buffer starts out as zeros, so the count of zeros below proves something only because all
  // 8192 bytes are known to have been read.
  ASSERT_EQ(zbReadAt(fd, back.data(), back.size(), 0), 8192u);
  EXPECT_EQ(std::count(back.begin(), back.begin() + 4096, 0), 4096);
  EXPECT_EQ(std::count(back.begin() + 4096, back.end(), 'x'), 4096);
  zbCloseFd(fd);
  EXPECT_THROW(zbOpenUnnamedTempFile(Path("no-such-folder")), EOSError);
}

TEST_F(FileLayerTest, NamesResolveWithoutRegardToCase) {
  fs::create_directory(Path("Data"));
  WriteText("Data/Customers.zb1", "x");
  const std::string real = Path("Data/Customers.zb1");
  EXPECT_EQ(zbResolveFileNameCase(Path("DATA/CUSTOMERS.ZB1")), real);
  // There is no x in Data, and a missing component would end the walk. The expected result
  // therefore needs x/.. to be folded away before the lookup reaches it.
  EXPECT_EQ(zbResolveFileNameCase(Path("data/./x/../customers.zb1")), real);
  // The walk ends at the first missing component; the rest stays as given.
  EXPECT_EQ(zbResolveFileNameCase(Path("DATA/New/Orders.zb1")), Path("Data/New/Orders.zb1"));
  // Where names differ only in case the exact one wins.
  WriteText("Data/CUSTOMERS.zb1", "y");
  EXPECT_EQ(zbResolveFileNameCase(Path("Data/CUSTOMERS.zb1")), Path("Data/CUSTOMERS.zb1"));
  EXPECT_EQ(zbResolveFileNameCase(Path("Data/Customers.zb1")), real);
}

// Two entries that differ only in case: a spelling that matches neither
// exactly is refused naming both, never resolved to one of them at random.
TEST_F(FileLayerTest, AmbiguousSpellingsAreRefusedNamingEveryCandidate) {
  // Two folders whose names differ only in case need a file system that tells case apart.
  fs::create_directory(Path("Data"));
  fs::create_directory(Path("data"));
  WriteText("Data/x", "upper");
  WriteText("data/x", "lower");
  WriteText("data/File", "1");
  WriteText("data/file", "2");
  WriteText("data/FILE", "3");
  struct TCase {
    const char* Name;
    const char* Resolved;                 // empty: refused
    std::vector<const char*> Candidates;  // named in the message, sorted
  };
  // An exact match wins at each level, so data/X enters data, though Data exists too, and finds
  // the single match x. DATA/none is refused at the folder, before the missing file matters.
  // Candidates stand in byte order, capitals first: FILE, File, file.
  const TCase cases[] = {
      {"DATA/x", "", {"Data", "data"}},
      {"Data/x", "Data/x", {}},
      {"data/x", "data/x", {}},
      {"data/X", "data/x", {}},  // one match in that folder
      {"DATA/none", "", {"Data", "data"}},
      {"data/fILE", "", {"data/FILE", "data/File", "data/file"}},
      {"data/file", "data/file", {}},
      {"data/new/FILE", "data/new/FILE", {}},  // the walk ends at a missing folder
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (*c.Resolved) {
      EXPECT_EQ(zbResolveFileNameCase(Path(c.Name)), Path(c.Resolved));
      continue;
    }
    try {
      zbResolveFileNameCase(Path(c.Name));
      ADD_FAILURE() << "resolved an ambiguous name";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, static_cast<uint32_t>(zbFileNameAmbiguousError));
      std::string expected;
      // Builds the list as the message quotes it: the first path opens with a quote, later ones
      // with a comma, a space and a quote, giving "…/Data", "…/data".
      for (const char* candidate : c.Candidates)
        expected += (expected.empty() ? "\"" : ", \"") + Path(candidate) + "\"";
      EXPECT_NE(e.Message().find(Path(c.Name)), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
    }
  }
}

TEST_F(FileLayerTest, RenameRefusesToReplaceAndRemoveUnlinks) {
  WriteText("a", "1");
  WriteText("b", "2");
  try {
    // The plain system rename replaces an existing target without a word, so the refusal with
    // EEXIST is something the layer has to add.
    zbRenameFile(Path("a"), Path("b"));
    FAIL() << "replaced an existing file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<uint32_t>(EEXIST));
  }
  EXPECT_EQ(ReadText("b"), "2");
  zbRenameFile(Path("a"), Path("c"));
  EXPECT_EQ(ReadText("c"), "1");
  zbRemoveFile(Path("c"));
  EXPECT_FALSE(zbFileExists(Path("c")));
  EXPECT_THROW(zbRemoveFile(Path("c")), EOSError);
}

// Every routine goes through the record, also where one routine uses
// another: a create and a remove sync their folder through it.
std::vector<std::string> gCalls;

TEST_F(FileLayerTest, RoutinesGoThroughTheSwappableRecord) {
  gCalls.clear();
  zbFileRoutines.WriteAt = [](int aFd, const void* aBuf, size_t aCount, int64_t aOffset) {
    gCalls.push_back("write");
    zbSystemFileRoutines.WriteAt(aFd, aBuf, aCount, aOffset);
  };
  zbFileRoutines.SyncFile = [](int aFd) {
    gCalls.push_back("sync");
    zbSystemFileRoutines.SyncFile(aFd);
  };
  zbFileRoutines.SyncFolderOf = [](const std::string& aPath) {
    gCalls.push_back("dirsync");
    zbSystemFileRoutines.SyncFolderOf(aPath);
  };
  zbFileRoutines.RemoveFile = [](const std::string& aName) {
    gCalls.push_back("remove");
    zbSystemFileRoutines.RemoveFile(aName);
  };
  const int fd = zbOpenFile(Path("f"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  zbWriteAt(fd, "abc", 3, 0);
  zbSyncFile(fd);
  zbCloseFd(fd);
  zbRemoveFile(Path("f"));
  zbFileRoutines = zbSystemFileRoutines;
  // The create gives the first dirsync and the remove gives the last one. Closing the file logs
  // nothing.
  EXPECT_EQ((std::vector<std::string>{"dirsync", "write", "sync", "remove", "dirsync"}), gCalls);
  EXPECT_FALSE(zbFileExists(Path("f")));
}

// Syncs of one folder called at once share rounds. Each caller returns only
// after a whole sync that began after it was called; while the first sync
// is held, the callers that come meanwhile wait for a round of their own, and
// a failed sync fails its round only.
struct TFolderSyncLog {
  // Guards the counters, both vectors and Hold, which the callers, the syncs and the test thread
  // all touch.
  std::mutex Lock;
  // Signalled when a sync begins, when a caller is counted and when Hold is cleared; each wait
  // checks its own condition.
  std::condition_variable Changed;
  int Called = 0;              // callers so far
  std::vector<int> CalledAt;   // Called when each sync began
  std::vector<bool> Ended;     // each sync, ended
  bool Hold = true;            // the first sync waits until this is false
  // Set before any thread starts and not changed after, so the sync may read it without the lock.
  bool FailFirst = false;
};
// The way the capture-free wrapper reaches the log of the current round. It must stay set until
// all the callers are joined.
TFolderSyncLog* gFolderSyncLog = nullptr;

TEST_F(FolderSyncThreadsTest, CallersAtOnceShareSyncsThatBeganAfterThem) {
  for (const bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "first sync fails" : "all syncs succeed");
    TFolderSyncLog log;
    log.FailFirst = failFirst;
    gFolderSyncLog = &log;
    zbFileRoutines.SyncFolderOf = [](const std::string& aPath) {
      TFolderSyncLog& l = *gFolderSyncLog;
      std::unique_lock lock(l.Lock);
      const size_t at = l.CalledAt.size();
      // Records how many callers had been counted when this sync began. CalledAt and Ended grow
      // together under the lock, so one index serves both.
      l.CalledAt.push_back(l.Called);
      l.Ended.push_back(false);
      l.Changed.notify_all();
      // Only the first sync is held. The time limit lets a broken run go on to fail instead of
      // hanging.
      if (at == 0) l.Changed.wait_for(lock, std::chrono::seconds(30), [&] { return !l.Hold; });
      // The lock is let go during the real sync; otherwise callers could not be counted while a
      // sync is under way.
      lock.unlock();
      if (at == 0 && l.FailFirst) {
        lock.lock();
        // A failed sync counts as ended too, because the first caller is answered by it, with EIO.
        l.Ended[at] = true;
        throw EOSError("fsync: failed on purpose", EIO);
      }
      zbSystemFileRoutines.SyncFolderOf(aPath);
      lock.lock();
      l.Ended[at] = true;
    };
    struct TRestore {
      ~TRestore() { zbFileRoutines = zbSystemFileRoutines; }
    } restore;
    constexpr int kCallers = 8;
    struct TResult {
      int Entry = 0;
      size_t SyncsBefore = 0, SyncsAfter = 0;
      int Error = 0;
    };
    // Sized before the threads start and never resized, so each caller can fill its own element
    // without a lock.
    std::vector<TResult> results(kCallers);
    auto call = [&](int aCaller) {
      TResult& r = results[aCaller];
      {
        std::lock_guard lock(log.Lock);
        // Numbers the callers from 1. A sync whose CalledAt is at least this number began after
        // this caller was counted.
        r.Entry = ++log.Called;
        r.SyncsBefore = log.CalledAt.size();
        log.Changed.notify_all();
      }
      try {
        // The names differ but share one folder, so all the calls ask for a sync of the same
        // folder.
        zbSyncFolderOf(Path("name" + std::to_string(aCaller)));
      } catch (const EOSError& e) {
        r.Error = static_cast<int>(e.ErrorCode);
      }
      std::lock_guard lock(log.Lock);
      r.SyncsAfter = log.CalledAt.size();
    };
    std::vector<std::thread> threads;
    threads.emplace_back(call, 0);
    {
      // The others come while the first sync is held.
      std::unique_lock lock(log.Lock);
      ASSERT_TRUE(log.Changed.wait_for(lock, std::chrono::seconds(30), [&] { return !log.CalledAt.empty(); }));
    }
    for (int c = 1; c < kCallers; ++c) threads.emplace_back(call, c);
    {
      std::unique_lock lock(log.Lock);
      ASSERT_TRUE(log.Changed.wait_for(lock, std::chrono::seconds(30), [&] { return log.Called == kCallers; }));
      // By now all eight callers are counted. The first sync began with Called at 1, while callers
      // 1 to 7 hold entries from 2 to 8, so it cannot stand in for any of them.
      log.Hold = false;
      log.Changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    gFolderSyncLog = nullptr;
    // The bound is one sync for each caller. How many calls share a round depends on the
    // scheduling, so no exact number is asked for.
    EXPECT_LE(log.CalledAt.size(), static_cast<size_t>(kCallers));
    for (int c = 0; c < kCallers; ++c) {
      SCOPED_TRACE("caller " + std::to_string(c));
      const TResult& r = results[c];
      // Only the first caller was in the first sync.
      EXPECT_EQ(c == 0 && failFirst ? EIO : 0, r.Error);
      bool covered = false;
      // Looks at the syncs that began between this caller's entry and its return. A caller with
      // Entry 4 is covered by one that began with Called at 8, but not by the first, which began
      // at 1.
      for (size_t s = r.SyncsBefore; s < r.SyncsAfter; ++s)
        covered = covered || (log.CalledAt[s] >= r.Entry && log.Ended[s]);
      EXPECT_TRUE(covered) << "returned without a sync that began after its call";
    }
  }
}

TEST_F(FileLayerTest, FolderSearchReportsNamesKindsSizesAndTimes) {
  WriteText("a.zb1", "12345");
  fs::create_directory(Path("sub"));
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("a.zb1", Path("link.zb1").c_str()), 0);
  // UTIME_OMIT leaves the access time alone; only the modification time is set, to a value the
  // listing can be compared with.
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("a.zb1").c_str(), times, 0), 0);

  std::vector<TzbFolderEntry> entries = zbListFolder(fDir);
  // Folder entries come in no fixed order, so they are sorted before being checked by index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  // Four entries were made, but the link without a target is left out, and so are "." and "..".
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "a.zb1");
  EXPECT_FALSE(entries[0].IsFolder);
  EXPECT_EQ(entries[0].Size, 5);
  EXPECT_EQ(entries[0].ModifiedTime, 1600000000);
  EXPECT_EQ(entries[1].Name, "link.zb1");  // followed to its target
  EXPECT_EQ(entries[1].Size, 5);
  EXPECT_EQ(entries[2].Name, "sub");
  EXPECT_TRUE(entries[2].IsFolder);

  EXPECT_THROW(zbListFolder(Path("missing")), EOSError);
}

TEST(FileLayerVolume, MaxFileSizeByFileSystem) {
  struct Case {
    uint64_t type;
    long bits;
    int64_t expected;
  };
  // For NTFS and ext4, and in the row with 63 bits, the limit is 2^(bits-1)-1: 63 bits give
  // 2^62-1. FAT has a fixed limit of 2^32-2, above what its 32 bits would give. A result of 0
  // means that no limit is known.
  const Case cases[] = {
      {0x4d44, 32, 4294967294LL},       // FAT
      {0x5346544e, 64, INT64_MAX},      // NTFS
      {0x2011BAB0, 64, 0},              // exFAT
      {0x9660, 32, 0},                  // ISO 9660
      {0xEF53, 64, INT64_MAX},          // ext4
      {0x58465342, 63, INT64_MAX >> 1},  // bits below 64
      {0x12345678, -1, 0},              // unknown
  };
  for (const Case& c : cases) EXPECT_EQ(zbMaxFileSizeOfFileSystem(c.type, c.bits), c.expected) << c.type;
  EXPECT_GT(zbVolumeMaxFileSize(fs::temp_directory_path().string()), 0);
  // A path that does not exist gives 0 as well, not an exception.
  EXPECT_EQ(zbVolumeMaxFileSize("/no/such/path"), 0);
}

}  // namespace
