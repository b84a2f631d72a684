// threads.h - how many threads a call uses, and the loop that shares a call's
// tasks among them (threads.cpp): Tthreads, DefaultThreads, ParseThreads,
// ParallelFor, Stopped.
//
// Every entry that can use several threads takes a Tthreads: the number of
// threads (the caller's own is one of them) and, optionally, a flag that asks
// the call to stop early (set from another thread, e.g. zov on a
// KeyboardInterrupt).  The results never depend on the number of threads:
// only which thread computes what changes.
#ifndef ZOV_THREADS_H
#define ZOV_THREADS_H

#include <atomic>
#include <cstdint>
#include <functional>

// The threads of one call.  count 1 is the caller's thread alone.  stop, when
// not null, is read between tasks: once it is true no further task starts.
struct Tthreads {
    int count = 1;
    const std::atomic<bool> *stop = nullptr;
};

// The largest number of threads a call takes (ZOV_THREADS above it is refused).
enum { THREADS_MOST = 1024 };

// Reads a value of ZOV_THREADS: a whole number 1 .. THREADS_MOST, decimal
// digits alone.  True and *count, or false for anything else.
bool ParseThreads(const char *text, int *count);

// The number of threads a call uses by default: ZOV_THREADS when it is set
// (the caller checks it first with ParseThreads; a value that does not parse
// counts as unset here), else the CPUs of the process's affinity mask
// (sched_getaffinity), at least 1 and at most THREADS_MOST.
int DefaultThreads();

// True once the call is asked to stop.
inline bool Stopped(const Tthreads &th)
{
    return th.stop && th.stop->load(std::memory_order_relaxed);
}

// Runs task(i, worker) for every i in 0 .. n-1 on at most th.count threads,
// the caller's among them (worker 0 .. th.count-1 names the thread, so that a
// task may use the buffers of its worker; no two tasks of one worker run at
// once).  Tasks are taken in increasing order of i by whichever thread is
// free.  Returns when every started task has finished: true when all ran,
// false when the stop flag kept some from starting.  A thread that cannot be
// started leaves its share to the others (the result is the same).
bool ParallelFor(const Tthreads &th, int64_t n, const std::function<void(int64_t, int)> &task);

#endif
