#include "sources/bridges/HostCall.h"

namespace bridges {

bool hostThrew(JNIEnv* env, const char* classPath, const char* name) {
    return rc::JniHelper::reportException(env, classPath, name);
}

}  // namespace bridges
