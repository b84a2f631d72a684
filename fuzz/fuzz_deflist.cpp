// fuzz_deflist.cpp - libFuzzer target: the defect-list reader of the
// evaluation (ReadList, from eval.cpp compiled in), then eval on two lists.
//
// An input is the first list, then optionally a zero byte and the reference
// list (the first list is its own reference otherwise).  The reader must agree
// with a plain reading of the format (eval.h): six words skipped, everything
// up to the first digit, then white-space-separated words each converted as
// strtol does in base 10, saturated to the int range, every four numbers an
// entry.  eval must then print the trace and append the score that a plain
// quadratic definition gives.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "fuzzutil.h"

#include "eval.cpp"

static bool Space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static std::vector<Entry> PlainList(const std::string &text)
{
    size_t at = 0, n = text.size();
    for (int w = 0; w < 6; w++) {
        while (at < n && Space(text[at]))
            at++;
        while (at < n && !Space(text[at]))
            at++;
    }
    while (at < n && !(text[at] >= '0' && text[at] <= '9'))
        at++;
    std::vector<int> nums;
    while (at < n) {
        size_t end = at;
        while (end < n && !Space(text[end]))
            end++;
        std::string word = text.substr(at, end - at);
        long long v = strtoll(word.c_str(), nullptr, 10);
        nums.push_back(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v);
        at = end;
        while (at < n && Space(text[at]))
            at++;
    }
    std::vector<Entry> list;
    for (size_t k = 0; k + 4 <= nums.size(); k += 4)
        list.push_back(Entry{nums[k], nums[k + 1], nums[k + 2]});
    return list;
}

static bool Same(const std::vector<Entry> &a, const std::vector<Entry> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k].row != b[k].row || a[k].col != b[k].col || a[k].def != b[k].def)
            return false;
    return true;
}

// The trace and score by the definition: for the defect numbers A of the
// first list and B of the reference in ascending order, the entries of A whose
// pixel occurs in B.
static void PlainEval(const std::vector<Entry> &l1, const std::vector<Entry> &l2,
                      std::string *trace, long long *score)
{
    std::map<int, std::vector<Entry>> blocks1, blocks2;
    for (const Entry &e : l1)
        blocks1[e.def].push_back(e);
    std::map<int, std::set<std::pair<int, int>>> pixels2;
    for (const Entry &e : l2) {
        blocks2[e.def].push_back(e);
        pixels2[e.def].insert({e.row, e.col});
    }
    long long at = 0, atu = 0, au = 0;
    char buf[128];
    for (const auto &a : blocks1)
        for (const auto &b : blocks2) {
            long long matched = 0;
            for (const Entry &e : a.second)
                matched += pixels2[b.first].count({e.row, e.col});
            at += (long long)a.second.size() - matched;
            atu += matched;
            au += (long long)b.second.size() - matched;
            snprintf(buf, sizeof buf, "at=%lld atu=%lld au=%lld", at, atu, au);
            *trace += buf;
        }
    long long divisor = (long long)l1.size() + (long long)l2.size() - atu;
    *score = divisor <= 0 ? 10000 : 10000 * atu / divisor;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-deflist");
    SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = (const char *)data;
    const char *nul = (const char *)memchr(bytes, 0, size);
    std::string first(bytes, nul ? (size_t)(nul - bytes) : size);
    std::string second = nul ? std::string(nul + 1, size - (size_t)(nul + 1 - bytes)) : first;
    PutFile("l1", first.data(), first.size());
    PutFile("l2", second.data(), second.size());

    std::vector<Entry> l1, l2;
    FILE *f = fopen("l1", "r");
    FUZZ_CHECK(f && ReadList(f, &l1) == 0);
    fclose(f);
    f = fopen("l2", "r");
    FUZZ_CHECK(f && ReadList(f, &l2) == 0);
    fclose(f);
    FUZZ_CHECK(Same(l1, PlainList(first)));
    FUZZ_CHECK(Same(l2, PlainList(second)));
    if (l1.size() > 300 || l2.size() > 300)
        return 0;  // the trace grows with the product of the block counts

    std::string trace;
    long long score = 0;
    PlainEval(l1, l2, &trace, &score);
    unlink("v");
    BeginCapture("trace");
    int rc = eval("l1", "l2", "v");
    std::string printed = EndCapture("trace");
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(printed == trace);
    char line[64];
    snprintf(line, sizeof line, "%e\n", (double)score);
    FUZZ_CHECK(GetFile("v") == line);
    return 0;
}
