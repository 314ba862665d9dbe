// Opening and closing through the submission ring: each open's own result,
// errors as -errno, and queued closes made by flush().
#include "platform/linux/call_batch.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace sorvanta::platform {
namespace {

namespace fs = std::filesystem;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(CallBatch, OpensEachNameWithItsOwnResultAndClosesWhenFlushed) {
    CallBatch batch;
    if (!batch.usable()) GTEST_SKIP() << "the kernel offers no submission ring here";
    test::TempDir dir;
    dir.write("a/file", "x");
    dir.write("b/file", "x");
    dir.write("plain", "x");
    fs::create_directory_symlink(dir / "a", dir / "link");
    const int parent = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    const char* const names[] = {"a", "missing", "link", "plain", "b"};
    int results[5];
    batch.openAll(parent, names, 5, how, results);
    EXPECT_GE(results[0], 0);
    EXPECT_GE(results[4], 0);
    EXPECT_NE(results[0], results[4]);
    // Each refusal is the one openat2 gives.
    for (int i : {1, 2, 3}) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(::syscall(SYS_openat2, parent, names[i], &how, sizeof how), -1);
        EXPECT_EQ(results[i], -errno);
    }
    EXPECT_EQ(results[1], -ENOENT);

    // Queued closes wait for the next batch or flush.
    batch.close(results[0]);
    batch.close(results[4]);
    EXPECT_TRUE(isOpen(results[0]));
    batch.flush();
    EXPECT_FALSE(isOpen(results[0]));
    EXPECT_FALSE(isOpen(results[4]));

    // They also go with the next opens, and the object closes what is left.
    int again = -1;
    {
        CallBatch other;
        ASSERT_TRUE(other.usable());
        other.openAll(parent, names, 1, how, &again);
        ASSERT_GE(again, 0);
        other.close(again);
        other.close(parent);
    }
    EXPECT_FALSE(isOpen(again));
    EXPECT_FALSE(isOpen(parent));
}

}  // namespace
}  // namespace sorvanta::platform
