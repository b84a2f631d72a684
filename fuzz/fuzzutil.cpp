// fuzzutil.cpp - see fuzzutil.h.
#include "fuzzutil.h"

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

// Path of the directory made by EnterWorkDir, empty until then and read by RemoveWorkDir at exit.
// The other helpers use names relative to the current directory, so they rely on the process
// staying in it.
static std::string workdir;

// Ends in abort, which skips the atexit handlers, so a failed check leaves the working directory
// and its files on disk.
void FuzzFail(const char *file, int line, const char *what)
{
    fprintf(stderr, "\n%s:%d: check failed: %s\n", file, line, what);
    fflush(stderr);
    abort();
}

// Removes plain entries only: unlink does not take a subdirectory, and rmdir then fails without a
// report.
static void RemoveWorkDir()
{
    if (workdir.empty())
        return;
    if (chdir("/") != 0)
        return;
    DIR *d = opendir(workdir.c_str());
    if (d) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                unlink((workdir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(workdir.c_str());
}

void EnterWorkDir(const char *tag)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
    // mkdtemp writes the final name over the X's, hence a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) {
        perror("fuzz working directory");
        abort();
    }
    workdir = buf.data();
    atexit(RemoveWorkDir);
}

void PutFile(const char *name, const void *data, size_t n)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(name);
        abort();
    }
    const char *p = (const char *)data;
    // write may accept fewer bytes than asked, so the rest is retried from where it stopped; n = 0
    // leaves an empty file.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            perror(name);
            abort();
        }
        p += w;
        n -= (size_t)w;
    }
    close(fd);
}

std::string GetFile(const char *name)
{
    std::string s;
    FILE *f = fopen(name, "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

std::vector<std::string> ListWorkDir()
{
    std::vector<std::string> names;
    DIR *d = opendir(".");
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting lets callers compare the result with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

void ClearWorkDir(const std::vector<std::string> &keep)
{
    for (const std::string &n : ListWorkDir())
        if (std::find(keep.begin(), keep.end(), n) == keep.end())
            unlink(n.c_str());
}

static void StdoutTo(const char *name, int flags)
{
    // Text still buffered belongs to the old destination and must leave before descriptor 1 is
    // replaced.
    fflush(stdout);
    int fd = open(name, flags, 0644);
    if (fd < 0) {
        perror(name);
        abort();
    }
    dup2(fd, 1);
    close(fd);
}

void SilenceStdout()
{
    StdoutTo("/dev/null", O_WRONLY);
}

void BeginCapture(const char *name)
{
    StdoutTo(name, O_WRONLY | O_CREAT | O_TRUNC);
}

std::string EndCapture(const char *name)
{
    // Its flush moves the last buffered text into the capture file, so the read below gets
    // everything.
    SilenceStdout();
    return GetFile(name);
}

uint64_t DeclaredTiffBytes(const char *name)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(name, "r");
    if (!t)
        return 0;
    // A missing width or height stays 0, leaving just the tile size to count.
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bits = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    uint64_t tile = TIFFIsTiled(t) ? (uint64_t)TIFFTileSize64(t) : 0;
    TIFFClose(t);
    // Bits round up to bytes over the whole picture, not per row: 10 x 3 one-bit samples give (30
    // + 7) / 8 = 4.
    uint64_t picture = ((uint64_t)w * h * spp * bits + 7) / 8;
    return tile > picture ? tile : picture;
}

int CountOf(const std::string &text, const char *word)
{
    int n = 0;
    size_t len = strlen(word);
    // Occurrences do not overlap ("aa" is found once in "aaa"); word must not be empty, since the
    // search advances by its length.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + len))
        n++;
    return n;
}

bool IsOwnTemp(const std::string &name)
{
    size_t at = name.rfind(".tmp.");
    if (at == std::string::npos || at == 0)
        return false;
    // Skips the five characters of ".tmp.": "a.tmp.12" leaves "12"; "0" passes, "07" does not.
    std::string k = name.substr(at + 5);
    if (k.empty() || k.size() > 3 || (k[0] == '0' && k.size() > 1))
        return false;
    for (char c : k)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void LeaveSignalsToTheFuzzer()
{
    for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ}) {
        struct sigaction old;
        // The flag is tested first because sa_handler is meaningful only without SA_SIGINFO.
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN)
            continue;  // libFuzzer's own (SA_SIGINFO), or nobody's
        signal(sig, SIG_DFL);
    }
}
