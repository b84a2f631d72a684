// ops_bench.h - what the two files of the operator benchmark share: the work
// directory of the workloads (--work=DIR), reading a workload picture, the
// timing of one operator call, and the registration of an operator benchmark.
// The samplers' benchmarks stand in a file of their own (ops_bench_samplers.cpp)
// because their header and the operators' header both name a `minimum`.
#ifndef ZOV_OPS_BENCH_H
#define ZOV_OPS_BENCH_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "picture.h"

extern std::string WorkDir;  // where bench.py put the workloads

// WorkDir/name.
std::string WorkPath(const char *name);
// Reads the 8-bit gray workload picture WorkDir/name; false (with the
// benchmark marked as failed) when it cannot be read or is not gray.
bool LoadGray(benchmark::State &state, Tpic *pic, const char *name);
// Seconds between two instants.
double Seconds(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1);

// An operator benchmark timed by the calls alone, in milliseconds.
#define ZOV_OP(...) BENCHMARK_CAPTURE(__VA_ARGS__)->UseManualTime()->Unit(benchmark::kMillisecond)

#endif
