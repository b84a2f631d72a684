// test_textfile.cpp - the opening of input and control files (textfile.h):
// an input opens only as a regular file, at once, whatever the name is (a
// missing name, a directory, a FIFO with or without a writer, a device, a
// socket, a symbolic link to any of these), and its descriptor is then an
// ordinary blocking one, closed on exec; a control file may be a FIFO or a
// device, but not a directory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"
#include "textfile.h"

namespace {

// Runs f in a child process with an alarm as a guard, so that an open that
// waits ends the child rather than the test: the child's exit status, or -1
// when it did not exit.
int InGuardedChild(const std::function<int()> &f)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        alarm(60);
        _exit(f());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What OpenInputFd gives for `name`, checked in a guarded child: its result,
// plus 10 when it opened a descriptor that is still non-blocking and 20 when
// the descriptor is not closed on exec.
int OpenedAs(const std::string &name)
{
    return InGuardedChild([&] {
        int fd = -1;
        int rc = OpenInputFd(name.c_str(), &fd);
        if (rc != 0)
            return fd == -1 ? rc : 99;
        int flags = fcntl(fd, F_GETFL), fdflags = fcntl(fd, F_GETFD);
        if ((flags & O_ACCMODE) != O_RDONLY)
            return 98;
        close(fd);
        return rc + (flags & O_NONBLOCK ? 10 : 0) + (fdflags & FD_CLOEXEC ? 0 : 20);
    });
}

TEST(OpenInputFd, OpensRegularFilesOnlyAndAtOnce)
{
    TempDir dir;
    WriteFile(dir / "text", "0 0 0\n");
    WriteFile(dir / "empty", "");
    mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "held").c_str(), 0600), 0);
    int writer = open((dir / "held").c_str(), O_RDWR);  // a writer that never writes
    ASSERT_GE(writer, 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockname = dir / "sock";
    ASSERT_LT(sockname.size(), sizeof addr.sun_path);
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockname.c_str());
    ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(symlink("text", (dir / "to-text").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("nosuch", (dir / "dangling").c_str()), 0);

    const struct {
        std::string name;
        int rc;
    } cases[] = {
        {dir / "text", 0},
        {dir / "empty", 0},
        {dir / "to-text", 0},
        {dir / "nosuch", INPUT_NOFILE},
        {dir / "dangling", INPUT_NOFILE},
        {dir / "nodir/text", INPUT_NOFILE},
        {"", INPUT_NOFILE},
        {dir / "sub", INPUT_NOTREGULAR},
        {dir / "fifo", INPUT_NOTREGULAR},
        {dir / "held", INPUT_NOTREGULAR},
        {dir / "to-fifo", INPUT_NOTREGULAR},
        {dir / "sock", INPUT_NOFILE},  // a socket does not open at all
        {"/dev/null", INPUT_NOTREGULAR},
        {"/dev/zero", INPUT_NOTREGULAR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenedAs(c.name), c.rc) << c.name;
    close(writer);
    close(sock);
}

TEST(OpenTextFile, GivesAStreamOfTheFileOrTheReason)
{
    TempDir dir;
    WriteFile(dir / "text", "0 0 0\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    int why = -1;
    FILE *f = OpenTextFile((dir / "text").c_str(), &why);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(why, 0);
    std::string word;
    EXPECT_EQ(ReadBoundedWord(f, &word, 79), WORD_OK);
    EXPECT_EQ(word, "0");
    fclose(f);
    EXPECT_EQ(OpenTextFile((dir / "nosuch").c_str(), &why), nullptr);
    EXPECT_EQ(why, INPUT_NOFILE);
    EXPECT_EQ(InGuardedChild([&] {
                  int w = -1;
                  return OpenTextFile((dir / "fifo").c_str(), &w) == nullptr ? w : 99;
              }),
              INPUT_NOTREGULAR);
    EXPECT_EQ(OpenTextFile((dir / "nosuch").c_str()), nullptr);  // the reason is optional
}

// A control file may be piped in: a FIFO is read once its writer comes, a
// device is read; a directory is refused.
TEST(OpenControlFile, ReadsFifosAndDevicesButNoDirectory)
{
    TempDir dir;
    std::string fifo = dir / "ctl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir((dir / "sub").c_str(), 0755);
    EXPECT_EQ(OpenControlFile((dir / "sub").c_str()), nullptr);
    EXPECT_EQ(OpenControlFile((dir / "nosuch").c_str()), nullptr);
    FILE *null = OpenControlFile("/dev/null");
    ASSERT_NE(null, nullptr);
    fclose(null);

    fflush(nullptr);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        alarm(60);
        int fd = open(fifo.c_str(), O_WRONLY);
        const char text[] = "ID a o END\n";
        _exit(fd >= 0 && write(fd, text, sizeof text - 1) == (ssize_t)(sizeof text - 1) ? 0 : 1);
    }
    int got = InGuardedChild([&] {
        FILE *f = OpenControlFile(fifo.c_str());
        if (!f)
            return 1;
        std::string words, word;
        while (ReadBoundedWord(f, &word, 79) == WORD_OK)
            words += word + ".";
        fclose(f);
        return words == "ID.a.o.END." ? 0 : 2;
    });
    EXPECT_EQ(got, 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
