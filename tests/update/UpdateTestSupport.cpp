/*
 * Builds the surroundings of an update test: ZIP archives made in memory, manifests, a loopback
 * server over a temporary content folder, a counter of finished events, and the fixture that ties
 * them to the engine. A test stores packages on the server, puts the MD5s it gets back into a
 * manifest and then runs the update frame by frame. Paths, settings, user defaults, scene and
 * version manager are shared by the whole process, so SetUp() points them at this test's folders
 * and server, and TearDown() clears the running state before the folders are deleted.
 */
#include "tests/update/UpdateTestSupport.h"

#include <minizip/zip.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {

using reel::VersionsManager;

// A failure is reported to gtest without ending the test, and the answer is then "".
std::string makeTempDir(const char* tag) {
    const std::string made = rc::test::makeTempFolder(std::string("rc-") + tag);
    if (made.empty()) ADD_FAILURE() << "cannot make a temporary folder rc-" << tag;
    return made;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// minizip writing into memory through its I/O callbacks.
struct MemoryZip {
    std::string bytes;
    // Where the next read or write starts. Seeking does not check it against the size, so it may
    // lie past the end.
    std::size_t position = 0;
};

// `opaque` is the MemoryZip that zipBytes() set in the callback table. Handing it back as the
// stream is what lets the other callbacks cast `stream` to it.
voidpf memOpen(voidpf opaque, const char*, int) { return opaque; }
uLong memWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    auto* m = static_cast<MemoryZip*>(stream);
    // Grows only past the end: 10 bytes at position 95 of 100 make 105, while 4 bytes at position
    // 14 replace what is there. minizip needs the second when it goes back to fill in an entry's
    // checksum and sizes.
    if (m->position + size > m->bytes.size()) m->bytes.resize(m->position + size);
    m->bytes.replace(m->position, size, static_cast<const char*>(buf), size);
    m->position += size;
    return size;
}
uLong memRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<MemoryZip*>(stream);
    // Reads no further than the end; the inner min keeps the subtraction from wrapping when the
    // position lies beyond it, and gives 0 bytes.
    const std::size_t n =
        std::min<std::size_t>(size, m->bytes.size() - std::min(m->position, m->bytes.size()));
    std::memcpy(buf, m->bytes.data() + m->position, n);
    m->position += n;
    return uLong(n);
}
long memTell(voidpf, voidpf stream) { return long(static_cast<MemoryZip*>(stream)->position); }
long memSeek(voidpf, voidpf stream, uLong offset, int origin) {
    auto* m = static_cast<MemoryZip*>(stream);
    // Any origin other than current or end counts from the start.
    std::size_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? m->position
                       : origin == ZLIB_FILEFUNC_SEEK_END ? m->bytes.size()
                                                          : 0;
    m->position = base + offset;
    return 0;
}
// Nothing to release: the MemoryZip is a local of zipBytes().
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

}  // namespace

std::string zipBytes(const Entries& entries) {
    MemoryZip memory;
    zlib_filefunc_def io = {};
    io.zopen_file = memOpen;
    io.zread_file = memRead;
    io.zwrite_file = memWrite;
    io.ztell_file = memTell;
    io.zseek_file = memSeek;
    io.zclose_file = memClose;
    io.zerror_file = memError;
    io.opaque = &memory;
    // The name is ignored by memOpen(); the archive goes to `memory` through io.opaque.
    zipFile zf = zipOpen2("memory", APPEND_STATUS_CREATE, nullptr, &io);
    EXPECT_NE(zf, nullptr);
    if (!zf) return "";
    for (const auto& [name, bytes] : entries) {
        // The zeroed info gives each entry the same fixed date, so equal entries make equal bytes
        // and an equal MD5 on each run.
        zip_fileinfo info = {};
        EXPECT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zf, bytes.data(), unsigned(bytes.size())), ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    // zipClose() writes the central directory, so the bytes are a complete archive only after it.
    EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
    return memory.bytes;
}

std::string md5Of(const std::string& bytes) { return rc::devserver::md5Hex(bytes); }

std::string manifestText(const std::vector<Package>& packages, const std::string& version,
                         const std::string& mainVersion) {
    std::string res;
    // Entries keep the order of `packages`. The texts are put in without JSON escaping, so they
    // must not contain quotes or backslashes.
    for (const Package& p : packages) {
        if (!res.empty()) res += ",\n";
        res += "    {\"flag\": \"" + p.flag + "\", \"name\": \"" + p.name + "\", \"md5\": \"" +
               p.md5 + "\"}";
    }
    // Names under .invalid are reserved and do not resolve, so the store and game addresses lead
    // nowhere.
    return "{\n  \"base_url\": \"/packages/\",\n  \"main_version\": \"" + mainVersion +
           "\",\n  \"version\": \"" + version +
           "\",\n  \"download_link\": \"http://store.invalid/app\",\n"
           "  \"server_url\": \"game.invalid:9000\",\n  \"res\": [\n" +
           res + "\n  ]\n}\n";
}

// content_ is declared before the other members, so the folder exists when the role is given it;
// the role is attached before start() can let a request in.
UpdateServer::UpdateServer(rc::test::LoopbackServer::Scheme scheme)
    : content_(makeTempDir("update-content")), http_(scheme) {
    role_.setContentDir(content_);
    role_.attach(http_.http());
}

UpdateServer::~UpdateServer() {
    stop();
    std::error_code ignored;
    // The error_code form does not throw for a file system error, which a destructor must not let
    // out.
    std::filesystem::remove_all(content_, ignored);
}

bool UpdateServer::start() { return http_.start(); }

// Runs twice for the fixture's server, in TearDown() and again in the destructor, so a second call
// has to be harmless.
void UpdateServer::stop() {
    role_.shutdown();
    http_.stop();
}

void UpdateServer::setVersion(const std::string& bytes) {
    writeFile(content_ + rc::devserver::UpdateRole::kVersionPath, bytes);
}

void UpdateServer::setManifest(const std::string& text) {
    writeFile(content_ + rc::devserver::UpdateRole::kManifestPath, text);
}

// The MD5 is taken from the very bytes that were stored, ready for the manifest entry.
std::string UpdateServer::addPackage(const std::string& name, const Entries& entries) {
    const std::string bytes = zipBytes(entries);
    addRawPackage(name, bytes);
    return md5Of(bytes);
}

void UpdateServer::addRawPackage(const std::string& name, const std::string& bytes) {
    writeFile(content_ + "packages/" + name, bytes);
}

std::string UpdateServer::packageUrl(const std::string& name) const {
    return http_.url("/packages/" + name);
}

std::string UpdateServer::versionUrl() const {
    return http_.url(rc::devserver::UpdateRole::kVersionPath);
}

FinishedEvents::FinishedEvents() {
    // identity_ serves only as the key under which the observer is registered and later removed.
    rc::EventCenter::shared().addObserver(&identity_, "APP_UPDATE_FINISHBACK_EVENT",
                                          [this](rc::Object*) { ++count_; });
}

// The callback holds `this`, so it must be gone before the counter is.
FinishedEvents::~FinishedEvents() { rc::EventCenter::shared().removeAllObservers(&identity_); }

const char* const kLoadingLayoutSource = R"({
  "root": {
    "class": "Layer",
    "customClass": "LoadingLayer",
    "children": [
      {
        "class": "Node",
        "member": "rootView",
        "properties": { "position": {"percent": [50, 50]}, "contentSize": [40, 20] },
        "children": [
          { "class": "Sprite", "member": "progressSprite",
            "properties": { "file": "bar.png", "position": [20, 5] } },
          { "class": "LabelBMFont", "member": "progressLabel",
            "properties": { "fontFile": "test_font.json", "string": "", "position": [20, 15] } }
        ]
      }
    ]
  }
})";

void UpdateTest::SetUp() {
    writable = makeTempDir("update-writable");
    resources = makeTempDir("update-res");
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setResourceRoot(resources);
    files.setWritablePath(writable);
    files.setSearchPaths({""});
    rc::UserDefault::shared().reload();
    // Started before host() is asked, and the setting is in place before a test makes the manager.
    ASSERT_TRUE(server.start());
    rc::overrideSetting("update_host", server.host());
}

void UpdateTest::TearDown() {
    rc::test::runFrames(2);  // deliveries still queued
    // The manager and the scene go first, then the pool is drained so their released objects are
    // freed here; the folders are deleted last, when nothing uses them any more.
    VersionsManager::purgeSharedVersionsManager();
    rc::SceneRunner::shared().reset();
    rc::AutoreleasePool::current().drain();
    rc::resetSettings();
    server.stop();
    std::error_code ignored;
    std::filesystem::remove_all(writable, ignored);
    std::filesystem::remove_all(resources, ignored);
}

void UpdateTest::writeLayout(const std::string& source) {
    rc::LayoutDocument document;
    std::string error;
    ASSERT_TRUE(rc::LayoutCompiler::compile(source, &document, &error)) << error;
    writeFile(resources + "res/Loading.rcl", document.encode());
}

// Reads the values in memory, "" for a key that is not set; a test that wants what is on disk
// reloads the store first.
std::string UpdateTest::stored(const std::string& key) {
    return rc::UserDefault::shared().getStringForKey(key);
}

// False means the 20 seconds ran out.
bool UpdateTest::runUntilFinished(const FinishedEvents& events) {
    return rc::test::runFramesUntil([&] { return events.count() > 0; }, 20);
}

int UpdateTest::updateOnce() {
    // Registered before the update starts, so this launch's event cannot be missed and earlier
    // ones do not count.
    FinishedEvents events;
    VersionsManager* manager = VersionsManager::sharedVersionsManager();
    if (!manager->checkUpdate()) return -1;
    manager->getUpdateFilesList();
    // The result is not needed: a timeout shows as a count of 0, distinct from the -1 above. The
    // three frames after it let a second event show as 2.
    runUntilFinished(events);
    rc::test::runFrames(3);
    return events.count();
}

}  // namespace rc::test
