// The table of zentak's requests (kRequests, pzentak.h) against the program
// and the documents: each row's arguments and log record as zentak reads and
// writes them, and the keywords of the usage text, README.md's request table,
// man/zentak.1, the Python module's stub and reference (python/zov.pyi,
// docs/api.md), the fuzz dictionary and the fuzz seeds.  Every keyword appears
// in each, and nothing that is no keyword appears there as one.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "pzentak.h"
#include "testutil.h"

namespace {

const std::string kSource = SOURCE_DIR;

std::set<std::string> Keywords(bool with_end)
{
    std::set<std::string> k;
    for (size_t i = 0; i < kNumRequests; i++)
        k.insert(kRequests[i].keyword);
    if (with_end)
        k.insert("END");
    return k;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> w;
    std::istringstream in(text);
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// The text with every run of white space made one blank.
std::string Flat(const std::string &text)
{
    std::string out;
    for (const std::string &w : Words(text))
        out += (out.empty() ? "" : " ") + w;
    return out;
}

bool IsWordChar(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

bool AllCapitals(const std::string &w)
{
    if (w.empty())
        return false;
    for (char c : w)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

// The words of two or more capitals standing alone in the text (or, with
// `after`, standing right after that text).
std::set<std::string> CapitalWords(const std::string &text, const std::string &after = "")
{
    std::set<std::string> found;
    for (size_t i = 0; i < text.size();) {
        if (!IsWordChar(text[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < text.size() && IsWordChar(text[j]))
            j++;
        std::string w = text.substr(i, j - i);
        bool placed = i >= after.size() && text.compare(i - after.size(), after.size(), after) == 0;
        if (w.size() >= 2 && AllCapitals(w) && placed)
            found.insert(w);
        i = j;
    }
    return found;
}

// Whether s is the pattern, in which '@' stands for one or more letters or blanks.
bool Matches(const std::string &s, const std::string &pattern, size_t i = 0, size_t k = 0)
{
    if (k == pattern.size())
        return i == s.size();
    if (pattern[k] != '@')
        return i < s.size() && s[i] == pattern[k] && Matches(s, pattern, i + 1, k + 1);
    for (size_t j = i; j < s.size() && (isalpha((unsigned char)s[j]) || s[j] == ' '); j++)
        if (Matches(s, pattern, j + 1, k + 1))
            return true;
    return false;
}

TEST(RequestTable, RowsAreWhole)
{
    ASSERT_GT(kNumRequests, 0u);
    EXPECT_EQ(Keywords(false).size(), kNumRequests) << "a keyword has two rows";
    for (size_t i = 0; i < kNumRequests; i++) {
        const RequestRow &r = kRequests[i];
        SCOPED_TRACE(r.keyword);
        EXPECT_TRUE(AllCapitals(r.keyword));
        EXPECT_NE(std::string(r.keyword), "END");
        EXPECT_TRUE(r.title && *r.title && r.logword && *r.logword);
        EXPECT_GE(r.nargs, 1);
        EXPECT_LE(r.nargs, (int)MAXARGS);
        EXPECT_NE(r.carry, nullptr);
        EXPECT_TRUE(r.help && *r.help);
        EXPECT_EQ(FindRequest(r.keyword), &r);
        EXPECT_EQ(FindRequest(std::string(r.keyword) + "S"), nullptr);
        EXPECT_EQ(FindRequest(std::string(r.keyword).substr(0, strlen(r.keyword) - 1)), nullptr);
        std::string lower = r.keyword;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        EXPECT_EQ(FindRequest(lower), nullptr);
    }
    EXPECT_EQ(FindRequest("END"), nullptr);  // the run loop's own word
    EXPECT_EQ(FindRequest("THRESHOLDING"), nullptr);
    EXPECT_EQ(FindRequest(""), nullptr);
}

// ---- The arguments, as zentak reads them -----------------------------------------

// The word given for an argument of a kind, in the directory the fixture makes.
std::string ArgWord(ArgKind kind, int index)
{
    switch (kind) {
    case ARG_PICTURE:
    case ARG_ANYPICTURE: return "a.tif";
    case ARG_OUTPICTURE: return "o.tif";
    case ARG_STRFUN: return "se";
    case ARG_NUMBER: return "1";
    case ARG_LIST: return index == 0 ? "l1" : "l2";
    case ARG_OUTLIST: return "o.lst";
    case ARG_VALUEFILE: return "v";
    }
    return "?";
}

// What the message names when the control file ends where an argument is due.
std::string DueWhat(ArgKind kind)
{
    switch (kind) {
    case ARG_STRFUN: return "the name of a structuring function";
    case ARG_NUMBER: return "@";  // each number has its own words
    default: return "a file name";
    }
}

class RequestArgs : public ZentakDir {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> px(6 * 5);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = (uint8_t)(i * 41 + 7);
        WriteGrayTiff(dir / "a.tif", 6, 5, px);
        WriteFile(dir / "se", "0 0 0\n1 0 0\n");
        WriteFile(dir / "l1", "1 1 1 10\n1 2 1 20\n");
        WriteFile(dir / "l2", "1 2 1 20\n");
    }
};

// Every request ends the run where the control file stops short of one of its
// arguments, naming what was due; given all of them it succeeds and logs its
// log word, its names, its number and its structuring function, in that order.
TEST_F(RequestArgs, EachRowReadsItsArgumentsInOrder)
{
    for (size_t i = 0; i < kNumRequests; i++) {
        const RequestRow &r = kRequests[i];
        SCOPED_TRACE(r.keyword);
        std::vector<std::string> words;
        for (int k = 0; k < r.nargs; k++)
            words.push_back(ArgWord(r.args[k], k));
        for (int k = 0; k < r.nargs; k++) {
            std::string ctl = r.keyword;
            for (int j = 0; j < k; j++)
                ctl += " " + words[j];
            RunResult res = Run(ctl + "\n");
            EXPECT_EQ(res.status, 1) << ctl;
            std::string head = "\nctl\n\n" + std::string(r.title);
            EXPECT_EQ(res.out.compare(0, head.size(), head), 0) << res.out;
            size_t at = res.out.rfind("\nThe control file ");
            ASSERT_NE(at, std::string::npos) << res.out;
            EXPECT_TRUE(Matches(res.out.substr(at), "\nThe control file ctl ends where " +
                                                        DueWhat(r.args[k]) + " is due"))
                << ctl << "\n" << res.out;
        }
        std::string ctl = r.keyword;
        std::string names, number, strfun;
        for (int k = 0; k < r.nargs; k++) {
            ctl += " " + words[k];
            if (r.args[k] == ARG_NUMBER)
                number = " @ = 1";  // each number has its own letters
            else if (r.args[k] == ARG_STRFUN)
                strfun = "\nSTRUCTURING FUNCTION: se ";
            else
                names += " " + words[k];
        }
        (void)remove((dir / "zentak.res").c_str());
        RunResult res = Run(ctl + " END\n");
        EXPECT_EQ(res.status, 0) << res.out;
        EXPECT_TRUE(Matches(Log(), "\n\n" + std::string(r.logword) + names + number + strfun + "\n"))
            << Log();
    }
}

// ---- The usage text ---------------------------------------------------------------

TEST(RequestDocs, UsageNamesEveryKeyword)
{
    TempDir dir;
    RunResult res = RunProgram(ZENTAK_EXE, {"--help"}, dir.path);
    ASSERT_EQ(res.status, 0);
    size_t from = res.out.find("zentak works through");
    size_t to = res.out.find("\nOptions:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(CapitalWords(res.out.substr(from, to - from)), Keywords(true));
}

// ---- README.md --------------------------------------------------------------------

TEST(RequestDocs, ReadmeTableHasARowPerKeyword)
{
    std::vector<std::string> lines = Lines(ReadFile(kSource + "/README.md"));
    size_t k = 0;
    while (k < lines.size() && lines[k] != "| Request | Reads | Writes |")
        k++;
    ASSERT_LT(k, lines.size()) << "README.md has no request table";
    k += 2;  // the header's rule
    std::map<std::string, int> rows;  // keyword -> number of arguments
    for (; k < lines.size() && !lines[k].empty() && lines[k][0] == '|'; k++) {
        const std::string &l = lines[k];
        size_t end = l.find("` |", 3);
        ASSERT_TRUE(l.rfind("| `", 0) == 0 && end != std::string::npos) << l;
        std::vector<std::string> w = Words(l.substr(3, end - 3));
        ASSERT_FALSE(w.empty()) << l;
        EXPECT_TRUE(rows.emplace(w[0], (int)w.size() - 1).second) << l;
    }
    std::map<std::string, int> want{{"END", 0}};
    for (size_t i = 0; i < kNumRequests; i++)
        want[kRequests[i].keyword] = kRequests[i].nargs;
    EXPECT_EQ(rows, want);
}

TEST(RequestDocs, ReadmeDescribesTitlesLogWordsAndMemory)
{
    std::string readme = Flat(ReadFile(kSource + "/README.md"));
    for (size_t i = 0; i < kNumRequests; i++) {
        const RequestRow &r = kRequests[i];
        SCOPED_TRACE(r.keyword);
        std::string kw = std::string("`") + r.keyword + "`";
        if (std::string(r.title) != r.keyword || std::string(r.logword) != r.keyword) {
            ASSERT_EQ(std::string(r.title), r.logword) << "say both in README.md";
            EXPECT_NE(readme.find(kw + ", whose title and log word are `" + r.title + "`"),
                      std::string::npos);
        }
        size_t memory = readme.find("Memory: a request holds");
        ASSERT_NE(memory, std::string::npos);
        size_t end = readme.find("bench/RESULTS.md", memory);
        EXPECT_NE(readme.substr(memory, end - memory).find(kw), std::string::npos)
            << "the memory paragraph says nothing of it";
    }
}

// ---- man/zentak.1 -----------------------------------------------------------------

TEST(RequestDocs, ManPageHasAnEntryPerKeyword)
{
    std::vector<std::string> lines = Lines(ReadFile(kSource + "/man/zentak.1"));
    size_t k = 0;
    while (k < lines.size() && lines[k] != ".SH CONTROL FILE")
        k++;
    ASSERT_LT(k, lines.size());
    std::map<std::string, int> entries;
    std::map<std::string, std::string> text;  // keyword -> its entry
    std::string current;
    for (k++; k < lines.size() && lines[k].rfind(".SH", 0) != 0; k++) {
        const std::string &l = lines[k];
        size_t quote = l.find(" \"");
        if (l.rfind(".BI ", 0) == 0 && quote != std::string::npos && l.back() == '"') {
            current = l.substr(4, quote - 4);
            int nargs = (int)Words(l.substr(quote + 2, l.size() - quote - 3)).size();
            EXPECT_TRUE(entries.emplace(current, nargs).second) << l;
        } else if (lines[k] == ".B END") {
            current = "END";
            entries.emplace(current, 0);
        } else if (lines[k] == ".TP" || lines[k].rfind(".SS", 0) == 0) {
            current.clear();
        } else if (!current.empty()) {
            text[current] += lines[k] + "\n";
        }
    }
    std::map<std::string, int> want{{"END", 0}};
    for (size_t i = 0; i < kNumRequests; i++)
        want[kRequests[i].keyword] = kRequests[i].nargs;
    EXPECT_EQ(entries, want);
    for (size_t i = 0; i < kNumRequests; i++) {
        const RequestRow &r = kRequests[i];
        if (std::string(r.title) != r.keyword) {
            EXPECT_NE(text[r.keyword].find(std::string("title and log word are\n.BR ") + r.title),
                      std::string::npos)
                << r.keyword << ":\n" << text[r.keyword];
        }
    }
}

// ---- The Python module ------------------------------------------------------------

// The zov function of each request's operator; "" for a request without one.
const std::map<std::string, std::string> kPython = {
    {"DILATION", "dilation"},
    {"EROSION", "erosion"},
    {"OPENING", "opening"},
    {"CLOSING", "closing"},
    {"MAXIMUM", "maximum"},
    {"MINIMUM", "minimum"},
    {"MFSUBTRACTION", "mfsubtraction"},
    {"THRESHOLD", "threshold"},
    {"COMPLEMENT", "complement"},
    {"SAMPLING", "sample"},
    {"RECONSTRUCTION", "recons"},
    {"BLOCKING", "block"},
    {"RECGRAY", "recgray"},
    {"SEGMENTATION", "segment"},
    {"EVALUATION", "evaluate"},
    {"ID", ""},  // a copy: read_tiff then write_tiff
};

TEST(RequestDocs, PythonCounterparts)
{
    std::set<std::string> mapped;
    for (const auto &kv : kPython)
        mapped.insert(kv.first);
    ASSERT_EQ(mapped, Keywords(false)) << "say in kPython which zov function each request has";
    std::string stub = ReadFile(kSource + "/python/zov.pyi");
    std::string api = ReadFile(kSource + "/docs/api.md");
    for (const auto &kv : kPython) {
        if (kv.second.empty())
            continue;
        SCOPED_TRACE(kv.first);
        EXPECT_NE(stub.find("\ndef " + kv.second + "("), std::string::npos) << "not in zov.pyi";
        size_t at = api.find("\n### zov." + kv.second + "\n");
        ASSERT_NE(at, std::string::npos) << "not in docs/api.md";
        size_t end = api.find("\n### ", at + 1);
        std::set<std::string> caps = CapitalWords(api.substr(at, end - at));
        EXPECT_TRUE(caps.count(kv.first)) << "its docstring does not name the request";
    }
    // Whatever the reference calls a request of zentak is one.
    std::set<std::string> named = CapitalWords(api, "zentak's ");
    EXPECT_FALSE(named.empty());
    for (const std::string &w : named)
        EXPECT_TRUE(Keywords(false).count(w)) << w << " is no keyword";
}

// ---- The fuzz dictionary and seeds ------------------------------------------------

// The keyword lines of fuzz/zentak.dict, made from the table.
std::vector<std::string> DictionaryLines()
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < kNumRequests; i++)
        lines.push_back(std::string("\"") + kRequests[i].keyword + "\"");
    lines.push_back("\"END\"");
    return lines;
}

TEST(RequestDocs, FuzzDictionaryHoldsTheKeywords)
{
    std::vector<std::string> have;
    for (const std::string &l : Lines(ReadFile(kSource + "/fuzz/zentak.dict")))
        if (l.size() >= 4 && l.front() == '"' && l.back() == '"' &&
            AllCapitals(l.substr(1, l.size() - 2)))
            have.push_back(l);
    std::string want;
    for (const std::string &l : DictionaryLines())
        want += l + "\n";
    EXPECT_EQ(have, DictionaryLines()) << "fuzz/zentak.dict's keyword lines are to be:\n" << want;
}

TEST(RequestDocs, FuzzSeedsUseEveryRequest)
{
    std::string seeds = ReadFile(kSource + "/fuzz/make_seeds.cpp");
    for (const std::string &kw : Keywords(false))
        EXPECT_NE(seeds.find("\"" + kw + " "), std::string::npos)
            << "no seed control file of fuzz/make_seeds.cpp starts with " << kw;
}

}  // namespace
