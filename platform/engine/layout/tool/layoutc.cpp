// reelcore-layoutc SOURCE.json OUTPUT.rcl — compiles a layout source into the
// engine's compiled layout format. Exit status 0 on success, 1 on a bad
// source (the reason on standard error), 2 on bad arguments.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/engine/layout/LayoutCompiler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reelcore-layoutc SOURCE.json OUTPUT.rcl\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "reelcore-layoutc: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    rc::LayoutDocument document;
    std::string error;
    if (!rc::LayoutCompiler::compile(source.str(), &document, &error)) {
        std::fprintf(stderr, "reelcore-layoutc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string bytes = document.encode();
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "reelcore-layoutc: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "reelcore-layoutc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
