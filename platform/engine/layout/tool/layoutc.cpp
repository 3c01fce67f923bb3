// reelcore-layoutc SOURCE.json OUTPUT.rcl — compiles a layout source into the
// engine's compiled layout format. Exit status 0 on success, 1 on a bad
// source or an output that cannot be written (the reason on standard error),
// 2 on bad arguments (one line naming it plus the usage). --help explains.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/engine/layout/LayoutCompiler.h"

namespace {

const char kUsage[] = "usage: reelcore-layoutc SOURCE.json OUTPUT.rcl\n";
const char kHelp[] =
    "Compiles the layout SOURCE.json (a JSON document with a \"root\" node) into\n"
    "OUTPUT.rcl, the compiled form the layout reader loads. OUTPUT is written to\n"
    "OUTPUT.tmp first and renamed over the old one, so a failure leaves it as it was.\n"
    "\n"
    "  --help   this text\n"
    "\n"
    "Exit status: 0 compiled, 1 bad source or unwritable output, 2 bad arguments.\n";

// Returns the exit status for bad arguments, so main can print and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "reelcore-layoutc: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments are judged left to right: help wins over whatever follows it, but a bad
        // argument before it has already ended the run.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        // A lone "-" passes this test and counts as a file name.
        if (arg.size() > 1 && arg[0] == '-') return usageError("unknown option '" + arg + "'");
        if (arg.empty()) return usageError("an empty file name");
        ++files;
    }
    // Options have all returned by now, so a count of two means argv[1] is the source and argv[2]
    // the output.
    if (files != 2)
        return usageError(files < 2 ? "SOURCE and OUTPUT are both needed"
                                    : "more than SOURCE and OUTPUT given");
    struct stat info;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    // Opening a directory can succeed on some systems, so the type is checked separately from the
    // stream.
    const bool regular = ::stat(argv[1], &info) == 0 && S_ISREG(info.st_mode);
    // An empty file sets failbit on source, not on in, so it passes the check below and reaches
    // the compiler as an empty string.
    if (regular && in) source << in.rdbuf();
    if (!regular || !in || in.bad()) {
        std::fprintf(stderr, "reelcore-layoutc: cannot read %s\n", argv[1]);
        return 1;
    }
    rc::LayoutDocument document;
    std::string error;
    if (!rc::LayoutCompiler::compile(source.str(), &document, &error)) {
        std::fprintf(stderr, "reelcore-layoutc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string bytes = document.encode();
    // Placed next to the output, so the rename normally stays within one file system, which rename
    // needs.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closed before the test, because buffered bytes may fail to reach the disk only at the
        // flush that close does.
        out.close();
        if (!out) {
            std::fprintf(stderr, "reelcore-layoutc: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    // Until this succeeds the old output is untouched; on failure the temporary is removed.
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "reelcore-layoutc: cannot write %s\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
