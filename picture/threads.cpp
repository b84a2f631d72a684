// threads.cpp - ParseThreads, DefaultThreads and ParallelFor (threads.h): the
// number of threads from ZOV_THREADS or the affinity mask, and a loop whose
// tasks are taken in order by a few threads started for the call.
#include "threads.h"

#include <sched.h>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

bool ParseThreads(const char *text, int *count)
{
    if (!text || !*text)
        return false;
    long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > THREADS_MOST)
            return false;
    }
    if (v < 1)
        return false;
    *count = (int)v;
    return true;
}

int DefaultThreads()
{
    int n = 0;
    if (ParseThreads(getenv("ZOV_THREADS"), &n))
        return n;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n < 1)
        n = 1;
    return n > THREADS_MOST ? THREADS_MOST : n;
}

bool ParallelFor(const Tthreads &th, int64_t n, const std::function<void(int64_t, int)> &task)
{
    if (n <= 0)
        return !Stopped(th);
    int64_t want = th.count < 1 ? 1 : th.count;
    if (want > n)
        want = n;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> ran{0};
    auto work = [&](int worker) {
        while (!Stopped(th)) {
            int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n)
                return;
            task(i, worker);
            ran.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve((size_t)(want - 1));
    } catch (const std::exception &) {
        want = 1;  // no room even for the table: the caller alone
    }
    for (int w = 1; w < want; w++) {
        try {
            pool.emplace_back(work, w);
        } catch (const std::exception &) {
            break;  // fewer threads (no thread or no memory for one): the started
                    // ones and the caller take every task
        }
    }
    work(0);
    for (std::thread &t : pool)
        t.join();
    return ran.load() == n;
}
