// The update manifest comes from the network: its handler takes any body and
// always ends the update (the finish event, or the update screen) without an
// exception, a hang or memory that grows with the depth of the JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzDir.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/VersionsManager.h"

using reel::VersionsManager;

namespace {

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string& dir = rc::fuzz::fuzzDir("fuzz-update-manifest");
    rc::FileUtils::shared().setWritablePath(dir);
    rc::FileUtils::shared().setResourceRoot(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    // Each body meets a fresh store.
    std::remove(rc::UserDefault::shared().filePath().c_str());
    rc::UserDefault::shared().reload();

    auto request = rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
    request->setTag("2");
    auto response = rc::Retained<rc::HttpResponse>::adopt(new rc::HttpResponse(request.get()));
    response->setSucceeded(true);
    response->setStatusCode(200);
    response->setBody(std::vector<char>(data, data + size));

    // No update screen can be read in this process, so a manifest with
    // packages ends the update too.
    VersionsManager::sharedVersionsManager()->onHttpRequestCompleted(nullptr, response.get());
    VersionsManager::purgeSharedVersionsManager();
    // What a frame would release (the update screen's scene).
    rc::AutoreleasePool::current().drain();
    return 0;
}
