// The output files' signal handler (safefile.cpp), in forked processes so that
// each case starts with the signals at their default actions and no output
// opened: every signal whose default action ends the process and that may come
// from outside (the real-time ones too) removes the temporary file of a write
// in progress and ends the process by that signal; a signal that is ignored or
// handled already stays so; the fault signals and SIGABRT are not taken.  A
// child forked during a write inherits the handler and the table of temporary
// files, yet a signal to it removes only the files it made itself: the
// parent's write goes on and is committed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "safefile.h"
#include "testutil.h"

namespace {


// Runs body in a forked child whose signals (all of them, the handled and the
// fault ones) are at their default actions, none blocked, and that dumps no
// core; the child's wait status.  body's value is the child's exit status.
int InChild(const std::function<int()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);  // fails harmlessly for SIGKILL, SIGSTOP and the reserved ones
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit nocore = {0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

// Opens the output target and writes a line into its temporary file; false
// when either fails.
bool StartWrite(const std::string &target, Toutput *out)
{
    if (OpenOutput(target.c_str(), out) != 0)
        return false;
    return write(out->fd, "new\n", 4) == 4;
}


std::string Described(int st)
{
    if (WIFEXITED(st))
        return "exit " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st))
        return std::string("killed by ") + strsignal(WTERMSIG(st));
    return "status " + std::to_string(st);
}

TEST(Signals, EveryTerminatingSignalRemovesTheTemporaryAndEndsTheProcessByIt)
{
    for (int sig : TerminatingSignals(true)) {
        TempDir dir;
        WriteFile(dir / "o", "old\n");
        int st = InChild([&] {
            Toutput out;
            if (!StartWrite(dir / "o", &out) || !FileExists(dir / out.slot))
                return 3;
            raise(sig);
            return 4;  // the signal did not end the process
        });
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig)
            << strsignal(sig) << " (" << sig << "): " << Described(st);
        EXPECT_TRUE(TempNames(dir.path).empty()) << strsignal(sig) << " left " << TempNames(dir.path)[0];
        EXPECT_EQ(ReadFile(dir / "o"), "old\n") << strsignal(sig);
    }
}

// A signal the process ignores, or handles itself, when the first output is
// opened stays as it was: the write goes on and is committed.
volatile sig_atomic_t caught;

void Catch(int)
{
    caught = 1;
}

TEST(Signals, AnIgnoredOrHandledSignalIsLeftAsItWas)
{
    for (bool ignored : {true, false}) {
        for (int sig : {SIGTERM, SIGUSR1, SIGRTMIN, SIGPIPE}) {
            TempDir dir;
            int st = InChild([&] {
                caught = 0;
                signal(sig, ignored ? SIG_IGN : Catch);
                Toutput out;
                if (!StartWrite(dir / "o", &out))
                    return 3;
                raise(sig);
                if (!ignored && !caught)
                    return 5;
                if (!FileExists(dir / out.slot))
                    return 6;
                return CommitOutput(&out) == 0 ? 0 : 7;
            });
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
                << strsignal(sig) << (ignored ? " ignored: " : " handled: ") << Described(st);
            EXPECT_EQ(ReadFile(dir / "o"), "new\n") << strsignal(sig);
        }
    }
}

// The signals of a process gone wrong are left to their default actions (and
// to debuggers and sanitizers), as is every signal that does not end a process.
TEST(Signals, FaultSignalsAndSignalsThatDoNotEndAProcessAreNotTaken)
{
    TempDir dir;
    int st = InChild([&] {
        Toutput out;
        if (!StartWrite(dir / "o", &out))
            return 3;
        int code = 10;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGCHLD, SIGCONT,
                        SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
                return code;
            code++;
        }
        DropOutput(&out);
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << Described(st);
}

// A child forked during a write (as a thread of a Python program may fork while
// another writes) inherits the handler and the entry of the parent's temporary
// file.  SIGTERM to the child leaves that file alone, also after the child has
// made outputs of its own (which the signal removes, and which reuse the
// inherited entries): the parent's write is committed whole.
TEST(Signals, AForkedChildRemovesOnlyItsOwnTemporaryFiles)
{
    for (int own : {0, 16}) {
        TempDir dir;
        WriteFile(dir / "o", "old\n");
        int st = InChild([&] {
            Toutput out;
            if (!StartWrite(dir / "o", &out))
                return 3;
            const std::string slot = out.slot;
            int ready[2];
            if (pipe(ready) != 0)
                return 4;
            fflush(nullptr);
            pid_t child = fork();
            if (child == 0) {
                close(ready[0]);
                std::vector<Toutput> mine((size_t)own);
                for (int k = 0; k < own; k++)
                    if (!StartWrite(dir / ("c" + std::to_string(k)), &mine[(size_t)k]))
                        _exit(20);
                if (TempNames(dir.path).size() != (size_t)own + 1)
                    _exit(21);
                close(ready[1]);  // the parent's read ends: the outputs are made
                for (;;)
                    pause();  // until the parent's SIGTERM
            }
            if (child < 0)
                return 4;
            close(ready[1]);
            char c;
            if (read(ready[0], &c, 1) != 0)  // the end of the pipe: the child is ready
                return 5;
            close(ready[0]);
            kill(child, SIGTERM);
            int cst = 0;
            if (waitpid(child, &cst, 0) != child || !WIFSIGNALED(cst) || WTERMSIG(cst) != SIGTERM)
                return 6;
            if (!FileExists(dir / slot))
                return 7;  // the child removed the parent's temporary file
            if (TempNames(dir.path) != std::vector<std::string>{slot})
                return 8;  // the child's own files were left
            if (write(out.fd, "more\n", 5) != 5)
                return 9;
            return CommitOutput(&out) == 0 ? 0 : 10;
        });
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << own << " outputs of the child: " << Described(st);
        EXPECT_EQ(ReadFile(dir / "o"), "new\nmore\n") << own;
        EXPECT_TRUE(TempNames(dir.path).empty()) << own;
    }
}

}  // namespace
