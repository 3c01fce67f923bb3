/*
 * Stands in front of the GL library's glGetString with a definition of the same name. Each call
 * asks the real function first, found once through dlsym; while the flag that setNarrowIndices
 * sets is on, two of its answers are replaced. contextHasWideIndices calls the same glGetString,
 * so it reports what the flag makes the context look like.
 */
#include "tests/helpers/NarrowIndices.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>

namespace rc::test {

namespace {

std::atomic<bool> g_narrow{false};

using GetString = const GLubyte* (*)(GLenum);

GetString realGetString() {
    // RTLD_NEXT looks past this program's own definition; an ordinary lookup could find that one
    // again and recurse without end.
    static const GetString real = reinterpret_cast<GetString>(dlsym(RTLD_NEXT, "glGetString"));
    return real;
}

// The context's extensions without the one for 32-bit indices.
const GLubyte* narrowExtensions(const GLubyte* all) {
    // The answer points into this string, so it has to outlive the call; the next call overwrites
    // it.
    static std::string kept;
    static const std::string kName = "GL_OES_element_index_uint";
    kept.clear();
    const std::string text = all ? reinterpret_cast<const char*>(all) : "";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(at, end - at);
        // Whole names are compared, so a longer name that contains this one stays: "A
        // GL_OES_element_index_uint B" becomes "A B".
        if (!name.empty() && name != kName) kept += (kept.empty() ? "" : " ") + name;
        at = end + 1;
    }
    return reinterpret_cast<const GLubyte*>(kept.c_str());
}

}  // namespace

void setNarrowIndices(bool on) { g_narrow = on; }

bool contextHasWideIndices() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return (version && std::strncmp(version, "OpenGL ES 3", 11) == 0) ||
           (extensions && std::strstr(extensions, "GL_OES_element_index_uint"));
}

}  // namespace rc::test

extern "C" GL_APICALL const GLubyte* GL_APIENTRY glGetString(GLenum name) {
    const rc::test::GetString real = rc::test::realGetString();
    const GLubyte* answer = real ? real(name) : nullptr;
    if (!rc::test::g_narrow || !answer) return answer;
    if (name == GL_VERSION)
        return reinterpret_cast<const GLubyte*>("OpenGL ES 2.0 (16-bit indices only, a test's)");
    if (name == GL_EXTENSIONS) return rc::test::narrowExtensions(answer);
    return answer;
}
