// fuzz_deflist.cpp - libFuzzer target: the defect-list reader of the
// evaluation (ReadDefectList, eval.h), then eval on two lists.
//
// An input is the first list, then optionally a zero byte and the reference
// list (the first list is its own reference otherwise).  The reader must agree
// with a plain reading of the format (eval.h) from memory: six words skipped,
// everything up to the first digit, then white-space-separated words each
// converted as strtol does in base 10, saturated to the int range, every four
// numbers an entry.  eval must then print the trace and append the line that
// the library's plain definition eval_plain gives.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "eval.h"
#include "fuzzutil.h"

static bool Space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static std::vector<Tentry> PlainList(const std::string &text)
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
    std::vector<Tentry> list;
    for (size_t k = 0; k + 4 <= nums.size(); k += 4)
        list.push_back(Tentry{nums[k], nums[k + 1], nums[k + 2]});
    return list;
}

static bool Same(const std::vector<Tentry> &a, const std::vector<Tentry> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k].row != b[k].row || a[k].col != b[k].col || a[k].def != b[k].def)
            return false;
    return true;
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

    std::vector<Tentry> l1, l2;
    FILE *f = fopen("l1", "r");
    FUZZ_CHECK(f && ReadDefectList(f, &l1) == 0);
    fclose(f);
    f = fopen("l2", "r");
    FUZZ_CHECK(f && ReadDefectList(f, &l2) == 0);
    fclose(f);
    FUZZ_CHECK(Same(l1, PlainList(first)));
    FUZZ_CHECK(Same(l2, PlainList(second)));
    if (l1.size() > 300 || l2.size() > 300)
        return 0;  // the trace grows with the product of the block counts

    std::string trace, line;
    FUZZ_CHECK(eval_plain("l1", "l2", &trace, &line) == 0);
    unlink("v");
    BeginCapture("trace");
    int rc = eval("l1", "l2", "v");
    std::string printed = EndCapture("trace");
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(printed == trace);
    FUZZ_CHECK(GetFile("v") == line);
    return 0;
}
