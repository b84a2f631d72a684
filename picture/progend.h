// progend.h - how the programs start and end (header only): IgnoreWriteSignals,
// which their main parts call first, ThreadsRefused, the check of ZOV_THREADS
// that comes before anything else, and EndLine, the one line on standard error
// of a run that failed.  A library entry (RunZentak, RunSampler, the Python module)
// leaves every signal's disposition as its caller set it.
#ifndef ZOV_PROGEND_H
#define ZOV_PROGEND_H

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "threads.h"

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

// The check of ZOV_THREADS (threads.h) with which every program starts, before
// it looks at its arguments: `text` is the variable's value, or null when it
// is unset.  False, and *count the threads of the run (ParseThreads's value,
// or DefaultThreads() when unset), for a value the run may take; true, with
// the message that refuses it in msg (it starts with a line end, as every
// message of a transcript does), when the variable is set to anything but a
// whole number from 1 to THREADS_MOST, the empty value among them.  The value
// is shown by its first 20 characters, anything but a printable ASCII
// character as '?', so that the message stays one line.
inline bool ThreadsRefused(const char *text, int *count, char (&msg)[kEndMessage])
{
    if (!text) {
        *count = DefaultThreads();
        return false;
    }
    if (ParseThreads(text, count))
        return false;
    char shown[24];
    size_t n = 0;
    for (; text[n] && n < 20; n++)
        shown[n] = text[n] >= ' ' && text[n] <= '~' ? text[n] : '?';
    shown[n] = '\0';
    snprintf(msg, sizeof msg, "\nZOV_THREADS must be a whole number from 1 to %d, not \"%s%s\"",
             (int)THREADS_MOST, shown, text[n] ? "..." : "");
    return true;
}

#endif
