// test_results.cpp - the one set of result codes (results.h): the values the
// programs and their documentation rely on, and words for every code from
// ResultWords, distinct within each owner and never the words of an unknown code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "picture.h"
#include "results.h"
#include "safefile.h"

namespace {

// One result code under test: its constant from the headers, the number that constant must have,
// and the owner under which its words are looked up.
struct Code {
    const char *name;
    int code, value, of;
};

// The first two tests loop over this table, so a new code is covered by them only once it has a
// row here. Positive numbers repeat between owners: 1 is MFSUB_NEGATIVE or EVAL_NOFIRST, depending
// on the owner.
const Code kCodes[] = {
    {"PIC_OK", PIC_OK, 0, RESULT_OF_ANY},
    {"PIC_BADARG", PIC_BADARG, -2, RESULT_OF_ANY},
    {"PIC_NOMEM", PIC_NOMEM, -3, RESULT_OF_ANY},
    {"PIC_BADROW", PIC_BADROW, -5, RESULT_OF_ANY},
    {"PIC_NOFILE", PIC_NOFILE, -11, RESULT_OF_ANY},
    {"PIC_NOTTIFF", PIC_NOTTIFF, -12, RESULT_OF_ANY},
    {"OUT_NOTREGULAR", OUT_NOTREGULAR, -21, RESULT_OF_ANY},
    {"OUT_NOTWRITABLE", OUT_NOTWRITABLE, -22, RESULT_OF_ANY},
    {"OUT_LINKLOOP", OUT_LINKLOOP, -23, RESULT_OF_ANY},
    {"OUT_LINKFORBIDDEN", OUT_LINKFORBIDDEN, -24, RESULT_OF_ANY},
    {"OUT_NOSLOT", OUT_NOSLOT, -25, RESULT_OF_ANY},
    {"FNSTR_NOPLACE", FNSTR_NOPLACE, -31, RESULT_OF_ANY},
    {"FNSTR_NOTGRAY", FNSTR_NOTGRAY, -32, RESULT_OF_ANY},
    {"FNSTR_TOOWIDE", FNSTR_TOOWIDE, -33, RESULT_OF_ANY},
    {"MFSUB_NEGATIVE", MFSUB_NEGATIVE, 1, RESULT_OF_MFSUB},
    {"MFSUB_OVERFLOW", MFSUB_OVERFLOW, 2, RESULT_OF_MFSUB},
    {"EVAL_NOFIRST", EVAL_NOFIRST, 1, RESULT_OF_EVAL},
    {"EVAL_NOSECOND", EVAL_NOSECOND, 2, RESULT_OF_EVAL},
    {"EVAL_NOVALUE", EVAL_NOVALUE, 3, RESULT_OF_EVAL},
    {"EVAL_NOMEM", EVAL_NOMEM, 4, RESULT_OF_EVAL},
    {"EVAL_WRITEFAIL", EVAL_WRITEFAIL, 5, RESULT_OF_EVAL},
};

TEST(Results, CodesKeepTheirValues)
{
    for (const Code &c : kCodes)
        EXPECT_EQ(c.code, c.value) << c.name;
}

TEST(Results, EveryCodeHasWordsOfItsOwn)
{
    const std::string unknown = ResultWords(12345);
    // One set per owner, indexed by the row's owner value, which must therefore stay within 0 to
    // 2. Words must differ inside a set, while two owners may share some.
    std::set<std::string> seen[3];
    for (const Code &c : kCodes) {
        const char *words = ResultWords(c.code, c.of);
        // Stops the test on null, since the comparisons below read the text.
        ASSERT_NE(words, nullptr) << c.name;
        EXPECT_STRNE(words, "") << c.name;
        EXPECT_NE(words, unknown) << c.name;
        EXPECT_TRUE(seen[c.of].insert(words).second) << c.name << " shares its words: " << words;
        // 0 and the negative codes mean the same whoever gives them.
        if (c.code <= 0) {
            for (int of : {RESULT_OF_MFSUB, RESULT_OF_EVAL})
                EXPECT_STREQ(ResultWords(c.code, of), words) << c.name;
        }
    }
}

TEST(Results, WordsAgreeWithThePictureCoreAndTheOutputs)
{
    // Compares the text, not the pointers, so both functions may keep their own copies of a
    // message.
    for (int code : {PIC_OK, PIC_BADARG, PIC_NOMEM, PIC_BADROW, PIC_NOFILE, PIC_NOTTIFF})
        EXPECT_STREQ(ResultWords(code), PicError(code)) << code;
    for (int code : {OUT_NOTREGULAR, OUT_NOTWRITABLE, OUT_LINKLOOP, OUT_LINKFORBIDDEN, OUT_NOSLOT})
        EXPECT_STREQ(ResultWords(code), OutputProblem(code)) << code;
}

TEST(Results, CodesWithoutAMeaningAreUnknown)
{
    const std::string unknown = ResultWords(12345);
    // Gaps and edges: -4 lies between PIC_NOMEM and PIC_BADROW, -26 and -34 just past the last OUT
    // and FNSTR codes, 6 just past EVAL_WRITEFAIL. 1 needs an owner, 3 belongs to eval and not
    // mfsub, and 99 is no owner.
    const struct {
        int code, of;
    } cases[] = {
        {-1, RESULT_OF_ANY},   {-4, RESULT_OF_ANY},  {-26, RESULT_OF_ANY}, {-34, RESULT_OF_ANY},
        {1, RESULT_OF_ANY},    {3, RESULT_OF_MFSUB}, {6, RESULT_OF_EVAL},  {1, 99},
        {-20, RESULT_OF_EVAL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResultWords(c.code, c.of), unknown) << c.code << " of " << c.of;
}

}  // namespace
