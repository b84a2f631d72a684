// zov_calls.cpp - how the module zov runs a call of the library: ThreadsArg
// (the threads= argument) and RunCall (the call without the GIL, on a worker
// thread while the calling main thread answers signals, so that Ctrl-C stops
// it), and the test seams of the interrupt (DefineCalls).
#include <Python.h>

#include <pythread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "results.h"
#include "zov_common.h"

// The ident of the interpreter's main thread, the one that receives signals.
static unsigned long main_ident = 0;

// Test seam: while on, a call on the worker path waits after its work until
// it is asked to stop (bounded), so that a signal always meets it running.
static std::atomic<bool> hold_on{false};
// What the seams saw: a call held, and the stop flag seen by the waiting seam.
static std::atomic<int> held_calls{0};
static std::atomic<int> worker_calls{0};  // calls run on a worker
static std::atomic<bool> seam_started{false};
static std::atomic<bool> seam_stopped{false};
static std::atomic<int> seam_count{0};

// The longest wait of a seam for its stop flag: the test fails, not hangs, if
// the flag never comes.
static const auto kSeamBound = std::chrono::seconds(60);

// How long the calling thread waits on the work before it looks at signals.
static const auto kSlice = std::chrono::milliseconds(50);

static bool WaitForStop(const Tthreads &th)
{
    auto end = std::chrono::steady_clock::now() + kSeamBound;
    while (!Stopped(th)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ThreadsArg(const py::handle &v)
{
    if (v.is_none())
        return DefaultThreads();
    if (PyBool_Check(v.ptr()))
        throw py::value_error(Format("The number of threads %s is not an integer (a bool)",
                                     std::string(py::repr(v)).c_str()));
    return (int)IntArg(v, "number of threads", 1, THREADS_MOST);
}

namespace {
// One call run on a worker: its answer, and the flag that asks it to stop.
struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
};
}  // namespace

int RunCall(int threads, long long work, const std::function<int(const Tthreads &)> &body)
{
    bool main = PyThread_get_thread_ident() == main_ident;
    if (!main || (work < kDirectWork && !hold_on.load())) {
        py::gil_scoped_release nogil;
        return body(Tthreads{threads, nullptr});
    }
    worker_calls.fetch_add(1, std::memory_order_relaxed);
    Call call;
    const Tthreads th{threads, &call.stop};
    auto run = [&call, &th, &body] {
        try {
            call.rc = body(th);
            if (hold_on.load()) {
                held_calls++;
                WaitForStop(th);
            }
        } catch (...) {
            call.error = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(call.m);
        call.done = true;
        call.cv.notify_one();
    };
    PyThreadState *ts = PyEval_SaveThread();
    std::thread worker;
    try {
        worker = std::thread(run);
    } catch (const std::system_error &) {
        PyEval_RestoreThread(ts);
        py::gil_scoped_release nogil;
        return body(Tthreads{threads, nullptr});  // no thread to spare: as from another thread
    }
    bool interrupted = false;
    {
        std::unique_lock<std::mutex> lk(call.m);
        while (!call.done && !interrupted) {
            if (call.cv.wait_for(lk, kSlice, [&call] { return call.done; }))
                break;
            lk.unlock();
            PyEval_RestoreThread(ts);
            interrupted = PyErr_CheckSignals() != 0;  // a handler raised (KeyboardInterrupt)
            ts = PyEval_SaveThread();
            lk.lock();
        }
        if (interrupted)
            call.stop = true;
        call.cv.wait(lk, [&call] { return call.done; });
    }
    worker.join();
    PyEval_RestoreThread(ts);
    if (interrupted)
        throw py::error_already_set();  // the handler's exception; the result is dropped
    if (call.error)
        std::rethrow_exception(call.error);
    return call.rc;
}

void DefineCalls(py::module_ &m)
{
    main_ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    m.def(
        "_test_wait_until_stopped",
        [](const py::object &threads) {
            int n = ThreadsArg(threads);
            return RunCall(n, LLONG_MAX, [](const Tthreads &th) {
                       seam_count = th.count;
                       seam_started = true;
                       bool stopped = WaitForStop(th);
                       seam_stopped = stopped;
                       return stopped ? (int)PIC_STOPPED : 0;
                   }) == PIC_STOPPED;
        },
        py::kw_only(), py::arg("threads") = py::none(),
        "Test seam: a call through the module's call wrapper whose work waits until\n"
        "its stop flag is set (at most 60 s; then it returns False).  _test_seam()\n"
        "tells what it saw.  From the main thread only: elsewhere no flag is set.");
    m.def(
        "_test_threads",
        [](const py::object &threads) {
            int n = ThreadsArg(threads), seen = 0;
            RunCall(n, 0, [&seen](const Tthreads &th) {
                seen = th.count;
                return 0;
            });
            return seen;
        },
        py::kw_only(), py::arg("threads") = py::none(),
        "Test seam: the count of threads that a call given threads= passes to the\n"
        "library.");
    m.def(
        "_test_seam",
        [] {
            py::dict d;
            d["started"] = seam_started.load();
            d["stopped"] = seam_stopped.load();
            d["threads"] = seam_count.load();
            d["held"] = held_calls.load();
            d["workers"] = worker_calls.load();
            return d;
        },
        "Test seam: what _test_wait_until_stopped and the held calls saw: started,\n"
        "stopped (the stop flag seen), threads (its count), held (calls held),\n"
        "workers (calls run on a worker thread).");
    m.def(
        "_test_seam_reset",
        [](bool hold) {
            seam_started = false;
            seam_stopped = false;
            seam_count = 0;
            held_calls = 0;
            worker_calls = 0;
            hold_on = hold;
        },
        py::arg("hold"),
        "Test seam: clears what the seams saw; hold=True makes every call from the\n"
        "main thread run on a worker and wait, after its work, until it is asked to\n"
        "stop (at most 60 s), so that a signal sent once it is held meets it running.");
}
