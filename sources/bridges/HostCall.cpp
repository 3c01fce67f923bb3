/*
 * Gives both call templates one shared exception check, delegated to rc::JniHelper.
 */
#include "sources/bridges/HostCall.h"

namespace reel {

bool hostThrew(JNIEnv* env, const char* classPath, const char* name) {
    return rc::JniHelper::reportException(env, classPath, name);
}

}  // namespace reel
