/*
 * Checks how zbCgroupMemory finds the memory limit and usage of a process's control group, and
 * that zbQueryMemoryStatus agrees with it. The fixture writes a small mountinfo, cgroup file and
 * group folders, and Query reads them by path, so the results do not depend on the machine. A
 * mountinfo line tells where a hierarchy is mounted, and the cgroup file names the group inside
 * it. A Limit of 0 means that no limit was found. The last test reads the real system instead, so
 * it checks relations between values and no fixed numbers.
 */
#include "platform/zbSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A control-group tree of our own: mountinfo, the process's cgroup file and
// the group folders, all under a scratch folder.
class CgroupMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time in separate folders; clearing
    // first drops what an earlier run with the same id left.
    fRoot = fs::temp_directory_path() / ("zbcg_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fRoot);
    fs::create_directories(fRoot);
  }
  void TearDown() override { fs::remove_all(fRoot); }

  void Write(const std::string& aRelative, const std::string& aText) {
    const fs::path p = fRoot / aRelative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << aText;
  }
  std::string Mount(const std::string& aRelative) const { return (fRoot / aRelative).string(); }
  TzbCgroupMemory Query() const {
    return zbCgroupMemory((fRoot / "cgroup").string(), (fRoot / "mountinfo").string());
  }

  fs::path fRoot;
};

TEST_F(CgroupMemoryTest, V2TakesTheLowestLimitUpThePathAndLeavesOutReclaimableCache) {
  Write("mountinfo", "30 23 0:26 / " + Mount("v2") + " rw - cgroup2 cgroup2 rw,nsdelegate\n");
  Write("cgroup", "0::/outer/inner\n");
  Write("v2/memory.max", "max\n");
  Write("v2/outer/memory.max", "1073741824\n");
  Write("v2/outer/inner/memory.max", "max\n");
  Write("v2/outer/inner/memory.current", "300000000\n");
  Write("v2/outer/inner/memory.stat", "anon 1\nfile 200\ninactive_file 100000000\nactive_file 5\n");
  const TzbCgroupMemory m = Query();
  // The root and inner say max, so outer's 1073741824 is the lowest limit on the path; usage is
  // 300000000 - 100000000 of inactive_file = 200000000.
  EXPECT_EQ(1073741824u, m.Limit);
  EXPECT_EQ(200000000u, m.Usage);

  Write("v2/outer/inner/memory.max", "536870912\n");
  EXPECT_EQ(536870912u, Query().Limit);
}

TEST_F(CgroupMemoryTest, V2WithoutMemoryControllerFallsBackToV1) {
  // The hybrid layout: v2 mounted beside the v1 controllers, memory in v1 only.
  Write("mountinfo", "41 32 0:38 / " + Mount("unified") + " rw - cgroup2 cgroup2 rw\n" +
                         "36 32 0:33 / " + Mount("memory") + " rw,relatime - cgroup cgroup rw,memory\n");
  Write("cgroup", "4:memory:/jobs/7\n0::/\n");
  Write("unified/cgroup.procs", "1\n");
  Write("memory/jobs/7/memory.limit_in_bytes", "9223372036854771712\n");
  Write("memory/jobs/7/memory.stat", "cache 1\nhierarchical_memory_limit 2147483648\ntotal_inactive_file 1000\n");
  Write("memory/jobs/7/memory.usage_in_bytes", "5000\n");
  const TzbCgroupMemory m = Query();
  // hierarchical_memory_limit in memory.stat is lower than the group's own limit_in_bytes and
  // wins; usage is 5000 - 1000 = 4000.
  EXPECT_EQ(2147483648u, m.Limit);
  EXPECT_EQ(4000u, m.Usage);
}

TEST_F(CgroupMemoryTest, NoLimitAndUnreadableTreesGiveNoLimit) {
  Write("mountinfo", "36 32 0:33 / " + Mount("memory") + " rw - cgroup cgroup rw,memory\n");
  Write("cgroup", "4:memory:/\n");
  Write("memory/memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(0u, Query().Limit);

  Write("memory/memory.limit_in_bytes", "99999999999999999999999\n");  // does not fit
  EXPECT_EQ(0u, Query().Limit);

  Write("cgroup", "garbage without colons\n");
  EXPECT_EQ(0u, Query().Limit);
  fs::remove(fRoot / "mountinfo");
  EXPECT_EQ(0u, Query().Limit);
}

TEST_F(CgroupMemoryTest, GroupOutsideTheMountedRootIsTheMountAndDotsStayInside) {
  // A container sees its own group as the mount's root.
  Write("mountinfo", "30 23 0:26 /kube/pod1 " + Mount("v2") + " rw - cgroup2 cgroup2 rw\n");
  Write("cgroup", "0::/elsewhere\n");
  Write("v2/memory.max", "268435456\n");
  EXPECT_EQ(268435456u, Query().Limit);

  // Taking away the mount's root /kube/pod1 leaves three steps up, which must not climb above the
  // mount folder.
  Write("cgroup", "0::/kube/pod1/../../..\n");
  EXPECT_EQ(268435456u, Query().Limit);
}

TEST(SystemMemoryTest, StatusStaysConsistent) {
  TzbMemoryStatusEx status;
  zbQueryMemoryStatus(status);
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  const TzbCgroupMemory group = zbCgroupMemory();
  if (group.Limit != 0) {
    EXPECT_LE(status.ullTotalPhys, group.Limit);
  }
}

}  // namespace
