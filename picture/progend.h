// progend.h - how the programs end (header only): IgnoreWriteSignals, which
// their main parts call first, and EndLine, the one line on standard error of a
// run that failed.  A library entry (RunZentak, RunSampler, the Python module)
// leaves every signal's disposition as its caller set it.
#ifndef ZOV_PROGEND_H
#define ZOV_PROGEND_H

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// SIGPIPE (standard output a pipe whose reader is gone) and SIGXFSZ (a write
// past the file-size limit, ulimit -f) set to be ignored where their action is
// the default one, so that such a write fails as on a full disk and the run
// reports it and ends with its status instead of being killed midway.  A
// disposition the caller chose stays.
inline void IgnoreWriteSignals()
{
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            signal(sig, SIG_IGN);
    }
}

// The message that ended a run as the transcript shows it (it starts with a
// line end, and may end in blanks) said again on standard error as one line,
// "PROGRAM: MESSAGE": the message's last line without the blanks around it.
inline void EndLine(const char *program, const char *message)
{
    size_t end = strlen(message);
    while (end > 0 && (message[end - 1] == ' ' || message[end - 1] == '\n'))
        end--;
    size_t start = end;
    while (start > 0 && message[start - 1] != '\n')
        start--;
    while (start < end && message[start] == ' ')
        start++;
    fprintf(stderr, "%s: %.*s\n", program, (int)(end - start), message + start);
}

// How much of an ending message a program keeps (its longest is far shorter).
enum { kEndMessage = 512 };

#endif
