// What an AssetsManager reports to whoever installs through it. Every call
// arrives on the main thread, one at a time, after update() has returned.
#pragma once

namespace rc {

class AssetsManagerDelegateProtocol {
public:
    virtual ~AssetsManagerDelegateProtocol() = default;
    // The update ended without installing anything new; `errorCode` is one of
    // AssetsManager::ErrorCode.
    virtual void onError(int errorCode) = 0;
    // Whole percent of the package downloaded so far (0 to 100); reported only
    // when it changes, and only when the server announced the package size.
    virtual void onProgress(int percent) = 0;
    // The package is unpacked into the storage directory and its version stored.
    virtual void onSuccess() = 0;
};

}  // namespace rc
