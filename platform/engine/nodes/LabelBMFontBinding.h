// The script binding of LabelBMFont (bitmap-font labels); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openLabelBMFontBinding(lua_State* L);

}  // namespace rc
