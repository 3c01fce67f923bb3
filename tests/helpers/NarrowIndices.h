// Contexts that answer as OpenGL ES 2.0 without GL_OES_element_index_uint,
// so the engine's batch draws with 16-bit indices in them, as on devices
// without 32-bit indices. While it is on, glGetString answers GL_VERSION
// "OpenGL ES 2.0 ..." and GL_EXTENSIONS without that extension; everything
// else is the GL library's. The batch asks once per context, so switch it
// before making the context it should see. Built into a program, it defines
// the program's glGetString, which the library's calls bind to ahead of the
// GL library's (for the engine-GL tests and the GL benchmark). Main (GL)
// thread.
#pragma once

namespace rc::test {

void setNarrowIndices(bool on);

// Whether the current context says it takes 32-bit indices (ES 3.0 or
// later, or the extension), through glGetString as the batch reads it.
bool contextHasWideIndices();

}  // namespace rc::test
