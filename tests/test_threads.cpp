// The threads of a call: ZOV_THREADS values, the default count, and
// ParallelFor (every task once, on a worker of its own at a time, stopping).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "threads.h"

TEST(ParseThreads, AcceptsWholeNumbersInRangeAlone)
{
    struct Case {
        const char *text;
        bool ok;
        int count;
    };
    const Case cases[] = {
        {"1", true, 1},       {"8", true, 8},     {"016", true, 16},
        {"1024", true, 1024}, {"1025", false, 0}, {"0", false, 0},
        {"", false, 0},       {"-3", false, 0},   {"+3", false, 0},
        {" 3", false, 0},     {"3 ", false, 0},   {"3x", false, 0},
        {"abc", false, 0},    {"2.5", false, 0},  {"99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        int n = -7;
        EXPECT_EQ(ParseThreads(c.text, &n), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(n, c.ok ? c.count : -7) << '"' << c.text << '"';
    }
    int n = -7;
    EXPECT_FALSE(ParseThreads(nullptr, &n));
}

// Sets ZOV_THREADS for one test and puts the old value back.
struct ThreadsVariable {
    std::string old;
    bool had;
    explicit ThreadsVariable(const char *value)
    {
        const char *v = getenv("ZOV_THREADS");
        had = v != nullptr;
        old = v ? v : "";
        if (value)
            setenv("ZOV_THREADS", value, 1);
        else
            unsetenv("ZOV_THREADS");
    }
    ~ThreadsVariable()
    {
        if (had)
            setenv("ZOV_THREADS", old.c_str(), 1);
        else
            unsetenv("ZOV_THREADS");
    }
};

TEST(DefaultThreads, TheVariableElseTheAffinityMask)
{
    {
        ThreadsVariable v("5");
        EXPECT_EQ(DefaultThreads(), 5);
    }
    int mask = 0;
    {
        ThreadsVariable v(nullptr);
        mask = DefaultThreads();
    }
    EXPECT_GE(mask, 1);
    EXPECT_LE(mask, THREADS_MOST);
    ThreadsVariable v("lots");  // does not parse: counts as unset
    EXPECT_EQ(DefaultThreads(), mask);
}

TEST(ParallelFor, EveryTaskOnceOneTaskAtATimePerWorker)
{
    for (int count : {1, 2, 3, 7, 16})
        for (int64_t n : {0, 1, 2, 5, 1000}) {
            std::vector<std::atomic<int>> ran((size_t)n);
            std::vector<std::atomic<int>> busy((size_t)count);
            std::atomic<int> bad{0};
            Tthreads th;
            th.count = count;
            bool all = ParallelFor(th, n, [&](int64_t i, int worker) {
                if (worker < 0 || worker >= count) {
                    bad++;
                    return;
                }
                if (busy[(size_t)worker].fetch_add(1) != 0)
                    bad++;
                ran[(size_t)i]++;
                busy[(size_t)worker].fetch_sub(1);
            });
            EXPECT_TRUE(all) << count << " threads, " << n << " tasks";
            EXPECT_EQ(bad.load(), 0);
            for (int64_t i = 0; i < n; i++)
                ASSERT_EQ(ran[(size_t)i].load(), 1) << "task " << i << ", " << count << " threads";
        }
}

TEST(ParallelFor, AStopFlagKeepsTasksFromStarting)
{
    std::atomic<bool> stop{true};
    for (int count : {1, 4}) {
        std::atomic<int> ran{0};
        Tthreads th{count, &stop};
        EXPECT_FALSE(ParallelFor(th, 100, [&](int64_t, int) { ran++; }));
        EXPECT_EQ(ran.load(), 0);
    }
    // Set by a task: on one thread the tasks after it do not start.
    stop = false;
    std::vector<int64_t> order;
    Tthreads one{1, &stop};
    EXPECT_FALSE(ParallelFor(one, 100, [&](int64_t i, int) {
        order.push_back(i);
        if (i == 9)
            stop = true;
    }));
    ASSERT_EQ(order.size(), 10u);
    for (int64_t i = 0; i < 10; i++)
        EXPECT_EQ(order[(size_t)i], i);
    // Several threads: every task that started ran once, and the call says so.
    // Tasks are taken in order, so task 50 is taken before any later one; those
    // wait for its flag, and then at most one more per thread has started.
    stop = false;
    std::vector<std::atomic<int>> ran(1000);
    Tthreads four{4, &stop};
    EXPECT_FALSE(ParallelFor(four, 1000, [&](int64_t i, int) {
        ran[(size_t)i]++;
        if (i == 50)
            stop = true;
        while (i > 50 && !stop.load())
            std::this_thread::yield();
    }));
    int total = 0;
    for (auto &r : ran) {
        EXPECT_LE(r.load(), 1);
        total += r.load();
    }
    EXPECT_LE(total, 51 + 3);
    EXPECT_EQ(ran[50].load(), 1);
}
