// The program folder's lock, for users who may enter the folder but not read it.
#include "platform/run_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/failure.h"
#include "tests/support/files.h"

using namespace tervalo;
using tervalo::test::modeOf;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// What lockFolder gave in a process of another user: 0 a lock, 1 refused (another holds it), 2 a
// Failure naming the folder, 3 anything else.
int lockAsOtherUser(const QString& folder, int holdUntilRead = -1, int lockedSignal = -1) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
        int code = 3;
        try {
            const std::unique_ptr<FolderLock> lock = PosixRunSystem().lockFolder(folder);
            // A second lock in the same folder is refused while the first is held.
            code = !lock ? 1 : PosixRunSystem().lockFolder(folder) ? 3 : 0;
            if (lock && lockedSignal >= 0) {
                char c = 'l';
                if (::write(lockedSignal, &c, 1) != 1) ::_exit(3);
                if (::read(holdUntilRead, &c, 1) != 1) ::_exit(3);
            }
        } catch (const Failure& failure) {
            code = failure.message().startsWith(QStringLiteral("Não foi possível travar a pasta ") + folder)
                       ? 2
                       : 3;
        }
        ::_exit(code);
    }
    if (lockedSignal >= 0) ::close(lockedSignal);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FolderLock, AFolderThatCannotBeReadIsLockedAllTheSame) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_EQ(::chmod(encoded(root.path()).constData(), 0711), 0);
    const QString folder = root.path() + QStringLiteral("/Sistema/");
    ASSERT_EQ(::mkdir(encoded(folder).constData(), 0700), 0);
    ASSERT_EQ(::chown(encoded(folder).constData(), kOtherUser, kOtherUser), 0);

    // Enter and write, not read: the lock goes through backup/, made for the owner.
    ASSERT_EQ(::chmod(encoded(folder).constData(), 0311), 0);
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    int status = -1;
    std::thread holder([&] { status = lockAsOtherUser(folder, toChild[0], fromChild[1]); });
    char c = 0;
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1) << "the other user's run took no lock";
    // A run of a user who can read the folder (root) is refused while the other one holds it.
    EXPECT_EQ(PosixRunSystem().lockFolder(folder), nullptr);
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    holder.join();
    EXPECT_EQ(status, 0);
    EXPECT_NE(PosixRunSystem().lockFolder(folder), nullptr);
    EXPECT_EQ(modeOf(folder + QStringLiteral("backup")), 0700);

    // Neither read nor write, and no backup/ yet: a clear failure, never an unlocked run.
    ASSERT_EQ(::rmdir(encoded(folder + QStringLiteral("backup")).constData()), 0);
    ASSERT_EQ(::chmod(encoded(folder).constData(), 0111), 0);
    EXPECT_EQ(lockAsOtherUser(folder), 2);
    for (int fd : {toChild[0], toChild[1], fromChild[0]}) ::close(fd);
}

}  // namespace
