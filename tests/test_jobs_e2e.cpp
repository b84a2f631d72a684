// Many jobs under GNU parallel, as the README's "Running many jobs" shows them:
// a batch of control files, each run by zentak in a working directory of its
// own (its log, value file and outputs there) over shared input pictures and a
// shared structuring picture that every job converts, gives under
// `parallel -j4 --joblog` exactly the files of running the jobs one by one; a
// job whose first attempt is killed (SIGKILL at the write of one output, through
// the preloaded failsync library) leaves its old outputs whole and a temporary
// file, which the retry (`--retries 2`, or a second pass with --resume-failed,
// which the joblog shows) reclaims, the job's files again those of one clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;
const int kJobs = 8, kKilled = 5;

// GNU parallel's path on PATH ("" when there is none, or only another program
// of that name, such as moreutils' parallel).
std::string GnuParallel()
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        std::string p = (d.empty() ? "." : d) + "/parallel";
        if (access(p.c_str(), X_OK) == 0) {
            TempDir scratch;
            RunResult r = RunProgram(p, {"--version"}, scratch.path);
            return r.status == 0 && r.out.find("GNU parallel") != std::string::npos ? p : "";
        }
    }
    return "";
}

// Every file of a directory tree, by its path under the tree, with its bytes.
void Files(const std::string &root, const std::string &under,
           std::map<std::string, std::string> *out)
{
    for (const std::string &n : ListDir(root + "/" + under)) {
        const std::string rel = under.empty() ? n : under + "/" + n;
        struct stat st;
        ASSERT_EQ(lstat((root + "/" + rel).c_str(), &st), 0) << rel;
        if (S_ISDIR(st.st_mode))
            Files(root, rel, out);
        else
            (*out)[rel] = ReadFile(root + "/" + rel);
    }
}

// The joblog's rows: (sequence number, exit value, signal), in the file's order.
std::vector<std::tuple<int, int, int>> JobLog(const std::string &path)
{
    std::vector<std::tuple<int, int, int>> rows;
    std::stringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t'))
            f.push_back(c);
        if (f.size() >= 9)
            rows.emplace_back(std::stoi(f[0]), std::stoi(f[6]), std::stoi(f[7]));
    }
    return rows;
}

class Jobs : public ::testing::Test {
protected:
    std::string parallel;
    TempDir batch, alone;  // the batch under parallel; the same jobs run one by one

    void SetUp() override
    {
        parallel = GnuParallel();
        if (parallel.empty())
            GTEST_SKIP() << "GNU parallel is not installed (Debian: parallel)";
        Lay(batch.path);
        Lay(alone.path);
        for (int k = 0; k < kJobs; k++) {
            const std::string dir = alone.path + "/run/" + std::to_string(k);
            RunResult r = RunProgram(kZentak, {"control.txt"}, dir);
            ASSERT_EQ(r.status, 0) << r.out;
            WriteFile(dir + "/console.txt", r.out);
        }
    }

    // The shared inputs in/ (cloths, defects, a structuring picture whose text
    // file no job finds) and a working directory run/K with the control file
    // of job K: the shipped search, then a top-hat written last.
    static void Lay(const std::string &root)
    {
        ASSERT_EQ(mkdir((root + "/in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/run").c_str(), 0755), 0);
        std::mt19937 rng(20270104);  // the same pictures in both trees
        const uint32_t w = 61, h = 47;
        std::vector<uint8_t> square(5 * 5, 0);
        for (int i = 6; i < 19; i++)
            square[i] = (uint8_t)(1 + i % 3);  // a raised function of 3 rows
        WriteGrayTiff(root + "/in/square.tif", 5, 5, square);
        for (int k = 0; k < kJobs; k++) {
            const std::string n = std::to_string(k);
            std::vector<uint8_t> cloth(w * h), defect(w * h, 255);
            for (uint8_t &p : cloth)
                p = rng() % 4 ? 255 : (uint8_t)(rng() % 120);
            for (int s = 0; s < 3; s++) {
                uint32_t r0 = rng() % (h - 8), c0 = rng() % (w - 8), side = 3 + rng() % 5;
                for (uint32_t r = r0; r < r0 + side; r++)
                    for (uint32_t c = c0; c < c0 + side; c++)
                        defect[r * w + c] = (uint8_t)(rng() % 200);
            }
            WriteGrayTiff(root + "/in/cloth" + n + ".tif", w, h, cloth);
            WriteGrayTiff(root + "/in/defect" + n + ".tif", w, h, defect);
            const std::string dir = root + "/run/" + n;
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            const std::string in = "../../in/";
            WriteFile(dir + "/control.txt",
                      "MINIMUM " + in + "cloth" + n + ".tif " + in + "defect" + n +
                          ".tif defective.tif\n"
                          "SEGMENTATION " +
                          in + "defect" + n + ".tif " + in + "defect" + n +
                          ".tif reference.lst\n"
                          "CLOSING defective.tif closed.tif " +
                          in +
                          "square.tif\n"
                          "THRESHOLD closed.tif found.tif " +
                          std::to_string(90 + 20 * k) +
                          "\nSEGMENTATION found.tif closed.tif found.lst\n"
                          "EVALUATION found.lst reference.lst score.val\n"
                          "MFSUBTRACTION closed.tif defective.tif tophat.tif 1\nEND\n");
        }
    }

    // job.sh K, run by parallel in the batch's root: job K in run/K, its log
    // and value file removed first so that a retry starts from nothing
    // appended.  The first attempt of job kKilled is killed (SIGKILL) at the
    // write of tophat.tif, after its score is appended; its directory is then
    // noted in first/ and the job ends by SIGKILL itself.
    void WriteJobScript()
    {
        const char *asan = getenv("ASAN_OPTIONS");
        std::string k = std::to_string(kKilled);
        WriteFile(batch / "job.sh",
                  "cd \"run/$1\" || exit 2\n"
                  "rm -f zentak.res score.val\n"
                  "if [ \"$1\" = " +
                      k +
                      " ] && mkdir ../../first 2>/dev/null; then\n"
                      "    LD_PRELOAD='" FAILSYNC_LIB "' ZOV_FAIL=signal ZOV_SIGNAL=9 "
                      "ZOV_FAIL_ONLY=tophat.tif ASAN_OPTIONS='" +
                      std::string(asan ? asan : "") + ":verify_asan_link_order=0' '" + kZentak +
                      "' control.txt >console.txt\n"
                      "    echo $? >../../first/status\n"
                      "    ls >../../first/listing\n"
                      "    cp score.val ../../first/score.val\n"
                      "    kill -KILL $$\n"
                      "fi\n"
                      "exec '" +
                      kZentak + "' control.txt >console.txt\n");
    }

    // Runs parallel in the batch's root on the jobs 0 .. kJobs - 1.
    RunResult Parallel(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {"--will-cite", "-j4", "--joblog", "jobs.log"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"sh", "job.sh", ":::"});
        for (int k = 0; k < kJobs; k++)
            args.push_back(std::to_string(k));
        const std::string home = batch.path;
        return RunProgram(parallel, args, batch.path, [home] { setenv("HOME", home.c_str(), 1); });
    }

    // The batch's in/ and run/ hold the files of the jobs run one by one, and
    // no temporary file.
    void ExpectTheOneByOneFiles()
    {
        std::map<std::string, std::string> got, want;
        Files(batch.path + "/in", "", &got);
        Files(alone.path + "/in", "", &want);
        Files(batch.path + "/run", "", &got);
        Files(alone.path + "/run", "", &want);
        ASSERT_EQ(want.count("square.s"), 1u);  // the shared conversion was made
        ASSERT_EQ(want.count("5/tophat.tif"), 1u);
        std::vector<std::string> gotnames, wantnames;
        for (auto &f : got)
            gotnames.push_back(f.first);
        for (auto &f : want)
            wantnames.push_back(f.first);
        EXPECT_EQ(gotnames, wantnames);
        for (auto &f : want)
            EXPECT_TRUE(got[f.first] == f.second) << f.first << " differs";
        for (int k = 0; k < kJobs; k++)
            EXPECT_EQ(std::count(got[std::to_string(k) + "/score.val"].begin(),
                                 got[std::to_string(k) + "/score.val"].end(), '\n'),
                      1)
                << "job " << k << " does not hold exactly one score";
    }

    // The killed first attempt: ended by SIGKILL (137 in sh), its score already
    // appended, tophat.tif absent and its temporary file left.
    void ExpectTheFirstAttemptKilledMidWrite()
    {
        EXPECT_EQ(ReadFile(batch / "first/status"), "137\n");
        const std::string listing = ReadFile(batch / "first/listing");
        EXPECT_NE(listing.find("tophat.tif.tmp."), std::string::npos) << listing;
        EXPECT_EQ(listing.find("tophat.tif\n"), std::string::npos) << listing;
        EXPECT_EQ(ReadFile(batch / "first/score.val"),
                  ReadFile(alone.path + "/run/" + std::to_string(kKilled) + "/score.val"));
    }
};

TEST_F(Jobs, ABatchUnderParallelGivesTheFilesOfTheJobsRunOneByOne)
{
    WriteFile(batch / "job.sh",
              "cd \"run/$1\" && exec '" + kZentak + "' control.txt >console.txt\n");
    RunResult r = Parallel({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectTheOneByOneFiles();
    auto log = JobLog(batch / "jobs.log");
    ASSERT_EQ(log.size(), (size_t)kJobs);
    for (auto &row : log)
        EXPECT_EQ(std::make_tuple(std::get<1>(row), std::get<2>(row)), std::make_tuple(0, 0))
            << "job " << std::get<0>(row);
}

// --retries 2: the killed job runs again at once.  (GNU parallel's joblog keeps
// the last attempt of a job alone, so every row says 0, 0.)
TEST_F(Jobs, AKilledJobIsRetriedIntoTheSameFiles)
{
    WriteJobScript();
    RunResult r = Parallel({"--retries", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectTheFirstAttemptKilledMidWrite();
    ExpectTheOneByOneFiles();
    std::map<int, std::pair<int, int>> last;
    for (auto &row : JobLog(batch / "jobs.log"))
        last[std::get<0>(row)] = {std::get<1>(row), std::get<2>(row)};
    ASSERT_EQ(last.size(), (size_t)kJobs);
    for (auto &j : last)
        EXPECT_EQ(j.second, std::make_pair(0, 0)) << "job " << j.first;
}

// Without retries the joblog records the kill (signal 9, or 137) and parallel ends
// with the number of failed jobs; --resume-failed runs that job alone again
// and appends its new row.
TEST_F(Jobs, AKilledJobShowsInTheJobLogAndResumeFailedRunsItAgain)
{
    WriteJobScript();
    RunResult first = Parallel({});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    ExpectTheFirstAttemptKilledMidWrite();
    EXPECT_EQ(TempNames(batch.path + "/run/" + std::to_string(kKilled)).size(), 1u);
    RunResult again = Parallel({"--resume-failed"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ExpectTheOneByOneFiles();
    auto log = JobLog(batch / "jobs.log");
    ASSERT_EQ(log.size(), (size_t)kJobs + 1);
    for (int i = 0; i < kJobs; i++) {
        const int seq = std::get<0>(log[i]);
        auto got = std::make_tuple(std::get<1>(log[i]), std::get<2>(log[i]));
        if (seq == kKilled + 1) {
            // The kill as parallel saw it: signal 9 when its shell ran the job's
            // sh in its own place, or exit value 137 (128 + 9) when a shell
            // between them reported it (which one depends on $SHELL).
            EXPECT_TRUE(got == std::make_tuple(0, 9) || got == std::make_tuple(137, 0))
                << "job " << seq << ": exit value " << std::get<0>(got) << ", signal "
                << std::get<1>(got);
        } else {
            EXPECT_EQ(got, std::make_tuple(0, 0)) << "job " << seq;
        }
    }
    EXPECT_EQ(log[kJobs], std::make_tuple(kKilled + 1, 0, 0));
}

}  // namespace
