// Every fetch and file of the update path against hostile input, in front
// of the real code: a loopback peer that trickles or streams for ever, and
// crafted archives and stores. Each case shows the failure path taken and
// the bound: time on the injectable clock where the bound is long, real time
// only where it is short, and peak memory in a child process
// (update_bounds_child) where the input is large.
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/BoundedJson.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/PackageInstaller.h"
#include "platform/engine/zip/ZipFile.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/MemoryFigures.h"
#include "tests/helpers/TestClock.h"
#include "tests/update/HostilePeer.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::parseManifestBody;
using reel::VersionsManager;

using Mode = HostilePeer::Mode;
using Bounds = UpdateTest;

// Measures real time whatever a TestClock says, which lets a test show that the moved clock ended
// a transfer and not a real wait.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- a child process and its peak memory ----

struct ChildRun {
    // Taken from the child's "result " line; stays empty when the child printed none.
    std::string result;
    // Both figures stay -1 until the child's output supplies them.
    long rssStartKb = -1;
    long peakKb = -1;
    long growthKb() const { return peakKb - rssStartKb; }
};

// Runs update_bounds_child with `args` and the environment `env` added.
ChildRun runChild(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the values reach this child alone and not the test process or
        // later children.
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        // The child's standard output becomes the pipe, where the parent looks for the result and
        // memory lines. Its standard error is left as it was.
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(BOUNDS_CHILD));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv takes no count, so the list has to end with a null pointer. The other pointers
        // lead into args, which lives until the process image is replaced.
        argv.push_back(nullptr);
        execv(BOUNDS_CHILD, argv.data());
        // Reached only when execv failed. _exit is used because exit would run the test process's
        // exit handlers and write out its buffered output a second time; 127 is the shell's status
        // for a command that could not be run.
        _exit(127);
    }
    // The parent has to close its own write end: a pipe reports its end only when every writer is
    // closed, so the loop below would otherwise wait for ever.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading. A child that filled the pipe would block, and a parent already
    // waiting for it to exit would never empty the pipe.
    waitpid(pid, &status, 0);
    ChildRun run;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line break; it then ends where the text does.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // rfind with position 0 tests for a prefix. The offsets are the prefix lengths: 7 for
        // "result ", 13 for "rss_start_kb " and 8 for "peak_kb ".
        if (line.rfind("result ", 0) == 0) run.result = line.substr(7);
        if (line.rfind("rss_start_kb ", 0) == 0) run.rssStartKb = std::atol(line.c_str() + 13);
        if (line.rfind("peak_kb ", 0) == 0) run.peakKb = std::atol(line.c_str() + 8);
        at = end + 1;
    }
    std::printf("child %s: %s; peak %ld kB, %ld kB over its start\n", args[0].c_str(),
                run.result.c_str(), run.peakKb, run.growthKb());
    return run;
}

// Memory a bounded read may take beyond the process at rest: a small
// multiple of its cap plus room for the transfer's own buffers, scaled for a
// sanitizer's own memory.
long allowedKb(long capBytes) {
    // Before the scaling, a cap of 65536 bytes allows 192 + 24576 = 24768 kB, one of 8388608 bytes
    // allows 24576 + 24576 = 49152 kB, and a cap of 0 leaves the fixed 24576 kB.
    return rc::test::memoryAllowance(3 * capBytes / 1024 + 24 * 1024).kb;
}

// ---- crafted archives ----

struct RawEntry {
    std::string name;
    std::string deflated;        // raw deflate data
    std::uint32_t crc;           // as the archive states it
    std::uint64_t declaredSize;  // as the archive states it
};

// ZIP numbers have the low byte first: 0x1234 is written as 34 12. Anything above 16 bits is
// dropped.
void put16(std::string& s, unsigned v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
    // The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" that starts a
    // local header.
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A ZIP archive written byte by byte, so that its sizes and CRCs can lie.
std::string rawZip(const std::vector<RawEntry>& entries) {
    // The directory follows the last entry in the file but is filled in the same loop, so it grows
    // in a string of its own and is appended afterwards.
    std::string out, directory;
    for (const RawEntry& e : entries) {
        // Taken before the header is written: the directory has to point at the first byte of the
        // entry's local header.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // The fields that a local header and a directory record share, in the same order. Writing
        // both from one place means the two agree, even where the CRC or size they state is false.
        auto common = [&](std::string& s) {
            put16(s, 20);    // version needed
            put16(s, 0);     // flags
            put16(s, 8);     // deflate
            put16(s, 0);     // time
            put16(s, 0x21);  // date
            put32(s, e.crc);
            put32(s, static_cast<std::uint32_t>(e.deflated.size()));
            put32(s, static_cast<std::uint32_t>(e.declaredSize));
            put16(s, static_cast<unsigned>(e.name.size()));
            put16(s, 0);  // extra
        };
        put32(out, 0x04034b50);
        common(out);
        out += e.name;
        out += e.deflated;
        put32(directory, 0x02014b50);
        // A directory record has one field before the shared part and further ones after it,
        // ending in the offset; the name comes last.
        put16(directory, 20);  // made by
        common(directory);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    // The end record needs the directory's position, which is the length of the output before the
    // directory is added.
    const std::uint32_t at = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice: entries on this disk and entries in all, the same for an archive
    // in one piece.
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

std::string deflateRaw(const std::string& data) {
    z_stream z = {};
    // Negative window bits make zlib write bare deflate data without its own header and checksum,
    // which is the form a ZIP entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most the output can take, so a single call with Z_FINISH completes
    // the stream.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound down to the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry of `blocks` × 64 KiB zeros, honestly declared: a self-contained
// deflate block repeated (a full flush cuts every back-reference), so about
// 1.5 MB of archive inflates to 1 GB.
RawEntry zeroBomb(const std::string& name, std::uint32_t blocks) {
    const std::string zeros(64 * 1024, '\0');
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string block(4096, '\0'), tail(64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(&block[0]);
    z.avail_out = static_cast<uInt>(block.size());
    // A full flush also ends the output on a byte boundary, so copies of the block can be laid end
    // to end and still decode as one stream.
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    z.next_out = reinterpret_cast<Bytef*>(&tail[0]);
    z.avail_out = static_cast<uInt>(tail.size());
    // No input is left, so this writes just the closing block. It carries the mark that ends the
    // stream and so must follow the last copy.
    deflate(&z, Z_FINISH);
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    RawEntry e;
    e.name = name;
    e.deflated.reserve(block.size() * blocks + tail.size());
    // Only the compressed block is repeated; the zeros it stands for are never held in memory
    // beyond the one 64 KiB string.
    for (std::uint32_t i = 0; i < blocks; ++i) e.deflated += block;
    e.deflated += tail;
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    uLong all = 0;
    // crc32_combine works out the CRC of two joined pieces from their CRCs and the length of the
    // second, so the sum for 1 GiB is found without producing those bytes. The first round has
    // nothing to join and takes the block's CRC as it is.
    for (std::uint32_t i = 0; i < blocks; ++i)
        all = i == 0 ? one : crc32_combine(all, one, z_off_t(zeros.size()));
    e.crc = static_cast<std::uint32_t>(all);
    // Widened before multiplying, so the product is 64-bit on every build: 128 blocks give 8388608
    // bytes and 16384 blocks give 1073741824.
    e.declaredSize = std::uint64_t(blocks) * zeros.size();
    return e;
}

constexpr std::uint32_t kGigabyteBlocks = 16384;  // × 64 KiB = 1 GiB

// ---- the launch's version check ----

bool check() { return VersionsManager::sharedVersionsManager()->checkUpdate(); }

// Pins the default limits of the transfer paths, then how settings change them. Settings are reset
// at both ends, so the test neither depends on overrides made before nor passes its own on.
TEST(TransferLimits, DefaultsAndSettings) {
    rc::resetSettings();
    const rc::TransferLimits version = rc::transferLimits(rc::TransferPath::VersionCheck);
    EXPECT_EQ(version.totalSeconds, 4.0);  // under Android's 5 s input limit
    EXPECT_EQ(version.connectSeconds, 3.0);
    EXPECT_EQ(version.maxBodyBytes, 64 * 1024);
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::Manifest).maxBodyBytes, 4 * 1024 * 1024);
    const rc::TransferLimits package = rc::transferLimits(rc::TransferPath::Package);
    EXPECT_EQ(package.maxBodyBytes, 512LL * 1024 * 1024);
    EXPECT_EQ(package.totalSeconds, 3600.0);
    EXPECT_EQ(package.lowSpeedBytesPerSecond, 100);
    EXPECT_EQ(package.lowSpeedSeconds, 20.0);
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::HttpClient).maxBodyBytes, 16 * 1024 * 1024);

    rc::overrideSetting("version_check_budget_seconds", "2");
    rc::overrideSetting("package_max_bytes", "1000");
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::VersionCheck).totalSeconds, 2.0);
    // The default connect limit of 3 s would exceed the new budget of 2 s, so it comes down with
    // it.
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::VersionCheck).connectSeconds, 2.0);
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::Package).maxBodyBytes, 1000);
    rc::test::LogCapture log;
    rc::overrideSetting("package_max_bytes", "lots");
    // A value that is not a number brings back the default of 512 MiB, not the 1000 set earlier.
    EXPECT_EQ(rc::transferLimits(rc::TransferPath::Package).maxBodyBytes, 512LL * 1024 * 1024);
    EXPECT_TRUE(
        log.contains("Settings: \"package_max_bytes\" is \"lots\", not a number of zero or more; "
                     "536870912 used"))
        << log.dump();
    rc::resetSettings();
}

TEST_F(Bounds, VersionCheckAgainstATrickleEndsAtItsBudgetOnTheInjectableClock) {
    // Every byte moves the clock half a second: the stall watch never fires,
    // only the overall budget (4 s by default) can end it.
    rc::test::TestClock clock;
    HostilePeer peer(Mode::Trickle, 0.01);
    // At half a second a byte, the 4 s budget is used up after about eight bytes, which is why the
    // count below must lie between 7 and 12.
    peer.setOnTrickle([&] { clock.advance(0.5); });
    rc::overrideSetting("update_host", peer.hostAndPort());
    rc::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check());
    EXPECT_LT(secondsSince(start), 3.0);  // the real-time limit did not end it
    EXPECT_GE(peer.bytesSent(), 7u);
    EXPECT_LE(peer.bytesSent(), 12u);
    // 42 is libcurl's code for a transfer aborted by a callback. Its own timer would have given
    // 28, so the limit on the injectable clock is the one that acted.
    EXPECT_TRUE(log.contains("can not get version file content, error code is 42")) << log.dump();
    EXPECT_TRUE(log.contains("version file " +
                             peer.url("/static/spinaura/zokandroid/version_1.1.html") +
                             ": timed out after 4 s"))
        << log.dump();
}

TEST_F(Bounds, VersionCheckAgainstATrickleEndsAtItsBudgetInRealTime) {
    // Short budget, real clock: libcurl's own limit holds as well.
    HostilePeer peer(Mode::Trickle, 0.05);
    rc::overrideSetting("update_host", peer.hostAndPort());
    rc::overrideSetting("version_check_budget_seconds", "0.6");
    rc::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check());
    const double seconds = secondsSince(start);
    // The lower bound shows that the check did wait for its budget and did not fail early for some
    // other reason.
    EXPECT_GE(seconds, 0.5);
    EXPECT_LT(seconds, 2.0);
    // The updater's own limit and libcurl's timer are both due at about the same moment, so either
    // message is accepted.
    EXPECT_TRUE(log.contains("timed out after 0.6 s") || log.contains("Operation timed out"))
        << log.dump();
}

TEST_F(Bounds, VersionCheckRefusesEndlessBodies) {
    for (Mode mode : {Mode::EndlessChunked, Mode::EndlessClose, Mode::HugeLength}) {
        HostilePeer peer(mode);
        rc::overrideSetting("update_host", peer.hostAndPort());
        VersionsManager::purgeSharedVersionsManager();  // it takes the address when made
        rc::test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(check());
        // Below the 4 s budget, so it is the size and not the time that ends the transfer.
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_TRUE(log.contains("body over 65536 bytes")) << int(mode) << log.dump();
        EXPECT_FALSE(log.contains("there is a new version"));
    }
}

TEST_F(Bounds, VersionCheckFailureNamesTheAddressAndCurlsText) {
    // Nothing listens on port 1, so the connection is refused; 7 is libcurl's code for a failed
    // connect.
    rc::overrideSetting("update_host", "127.0.0.1:1");
    rc::test::LogCapture log;
    EXPECT_FALSE(check());
    const std::vector<std::string> lines = log.lines();
    // Stops the test before lines[0] and lines[1] are used when the log holds fewer.
    ASSERT_EQ(lines.size(), 2u) << log.dump();
    EXPECT_EQ(lines[0], "can not get version file content, error code is 7");
    const std::string prefix =
        "version file http://127.0.0.1:1/static/spinaura/zokandroid/version_1.1.html: ";
    EXPECT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
    // curl's own text follows ("Failed to connect to 127.0.0.1 port 1 ...").
    EXPECT_NE(lines[1].find("connect", prefix.size()), std::string::npos) << lines[1];
}

TEST_F(Bounds, VersionCheckMemoryStaysNearItsCapAgainstAnEndlessBody) {
    HostilePeer peer(Mode::EndlessChunked);
    const ChildRun run = runChild({"version", peer.hostAndPort()});
    EXPECT_EQ(run.result, "failed");
    // Makes sure the child did report its memory at the start, without which the growth below
    // would mean nothing.
    ASSERT_GT(run.rssStartKb, 0);
    EXPECT_LT(run.growthKb(), allowedKb(64 * 1024)) << run.peakKb << " kB peak";
}

// ---- the manifest ----

TEST_F(Bounds, DeepOrOversizedManifestEndsTheUpdateSoTheGameBoots) {
    struct Case {
        const char* what;
        std::string body;
        const char* logged;
    } cases[] = {
        {"5000 arrays deep", std::string(5000, '[') + std::string(5000, ']'), "stackLimit"},
        {"5000 objects deep",
         [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "{\"a\":";
             s += "1";
             return s + std::string(5000, '}');
         }(),
         "stackLimit"},
        {"over its cap", "{\"base_url\":\"" + std::string(300, 'x') + "\"}", "over the cap of 200"},
    };
    // The nested arrays take 10000 bytes and the objects 30001, both well under 4194304, so only
    // their depth can be refused. The last body is 315 bytes against a cap of 200.
    for (const Case& c : cases) {
        // The deep ones within the size cap, the last one past a small one.
        rc::overrideSetting("manifest_max_bytes", c.body.size() > 1000 ? "4194304" : "200");
        // The manifest request's answer, handed to the real handler.
        auto request = rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
        request->setTag("2");
        auto response = rc::Retained<rc::HttpResponse>::adopt(new rc::HttpResponse(request.get()));
        response->setStatusCode(200);
        response->setSucceeded(true);
        response->setBody(std::vector<char>(c.body.begin(), c.body.end()));
        // Made before the handler is called, as is the log capture, so that both see what the
        // handler does.
        FinishedEvents events;
        rc::test::LogCapture log;
        VersionsManager::sharedVersionsManager()->onHttpRequestCompleted(nullptr, response.get());
        // Exactly one finished event: without it the launch would go on waiting, and a second
        // would report the same end twice.
        EXPECT_EQ(events.count(), 1) << c.what;
        EXPECT_TRUE(log.contains("Json Parse Error !")) << c.what << log.dump();
        EXPECT_TRUE(log.contains(c.logged)) << c.what << log.dump();
        EXPECT_TRUE(VersionsManager::sharedVersionsManager()->downloadList().empty());
    }
}

TEST_F(Bounds, ManifestOverItsCapEndsTheUpdateAtTheTransfer) {
    std::string body = manifestText({}, "7");
    // Inserted before the last brace, so the text stays valid JSON and its size is the one thing
    // wrong with it.
    body.insert(body.rfind('}'), ",\"extra\":\"" + std::string(300, 'x') + "\"");
    server.setManifest(body);
    rc::overrideSetting("manifest_max_bytes", "200");
    FinishedEvents events;
    rc::test::LogCapture log;
    VersionsManager::sharedVersionsManager()->getUpdateFilesList();
    ASSERT_TRUE(runUntilFinished(events));
    EXPECT_EQ(events.count(), 1);
    EXPECT_TRUE(log.contains("error buffer: body over 200 bytes")) << log.dump();
    // "7" is the version in the refused manifest; storing it would make the next launch believe
    // that the update had been installed.
    EXPECT_NE(stored("current-version-code"), "7");
}

TEST_F(Bounds, ManifestAtTheNestingLimitIsStillRead) {
    // 64 levels are allowed: a real manifest is three deep.
    std::string deep = "[";
    // One bracket above and 60 here make 61 arrays; with the manifest's own object around them the
    // text is 62 levels deep, just under the limit.
    for (int i = 0; i < 60; ++i) deep += "[";
    deep += std::string(61, ']');
    std::string body = manifestText({}, "7");
    body.insert(body.rfind('}'), ",\"extra\":" + deep);
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(parseManifestBody(std::vector<char>(body.begin(), body.end()), &root, &errors))
        << errors;
}

// ---- the asset updater ----

struct Outcome : rc::AssetsManagerDelegateProtocol {
    // A list and not a single code, so a failure reported twice would be seen.
    std::vector<int> errors;
    bool succeeded = false;
    void onError(int code) override { errors.push_back(code); }
    void onProgress(int) override {}
    void onSuccess() override { succeeded = true; }
    bool done() const { return succeeded || !errors.empty(); }
};

TEST_F(Bounds, PackageTrickleEndsAtTheLowSpeedLimitOnTheInjectableClock) {
    // A byte a second of the clock: no stall, but under 100 B/s for 20 s.
    rc::test::TestClock clock;
    HostilePeer peer(Mode::Trickle, 0.005);
    // One byte per second of the clock is far below 100 bytes/s, so the limit is reached after
    // about 20 bytes; the bounds of 19 and 30 below leave room for when the check happens to run.
    peer.setOnTrickle([&] { clock.advance(1.0); });
    Outcome outcome;
    auto updater = rc::Retained<rc::AssetsManager>::adopt(
        new rc::AssetsManager(peer.url("/p.zip"), peer.url("/version"), writable));
    // The checksum is never compared, because the download does not complete.
    updater->setPackageUrl(peer.url("/p.zip"), "0");
    updater->setDelegate(&outcome);
    rc::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(rc::test::runFramesUntil([&] { return outcome.done(); }, 10));
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(outcome.errors, std::vector<int>{rc::AssetsManager::kNetwork});
    EXPECT_GE(peer.bytesSent(), 19u);
    EXPECT_LE(peer.bytesSent(), 30u);
    EXPECT_TRUE(log.contains("less than 100 bytes/s for 20 s")) << log.dump();
    // A download that ends like a stall keeps its partial file for a resume:
    // no more than the peer sends in the trickle's time.
    EXPECT_LE(readFile(writable + rc::AssetsManager::kTemporaryPackageName).size(), 30u);
    // outcome is a local of this test, so it is detached before the locals are destroyed.
    updater->setDelegate(nullptr);
}

TEST_F(Bounds, EndlessPackageEndsAtItsCapWithLittleMemory) {
    for (Mode mode : {Mode::EndlessChunked, Mode::HugeLength}) {
        HostilePeer peer(mode);
        const ChildRun run =
            runChild({"package", peer.url("/p.zip")}, {{"REELCORE_PACKAGE_MAX_BYTES", "8000000"}});
        EXPECT_EQ(run.result, "error 1") << int(mode);  // kNetwork
        // The allowance is 3072 + 24576 = 27648 kB before scaling. It does not follow the
        // 8000000-byte cap, because a package goes to a file as it arrives and is not collected in
        // memory.
        EXPECT_LT(run.growthKb(), allowedKb(1 << 20)) << run.peakKb << " kB peak";
    }
}

// ---- the engine HTTP client (and through it the scripts' binary posts) ----

TEST_F(Bounds, HttpClientBodyOverItsCapIsAFailureWithoutAResponse) {
    for (Mode mode : {Mode::EndlessChunked, Mode::EndlessClose, Mode::HugeLength}) {
        HostilePeer peer(mode);
        rc::overrideSetting("http_max_body_bytes", "1000000");
        auto request = rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
        request->setUrl(peer.url("/data"));
        // The starting values are the opposite of what is expected, so the checks cannot pass
        // unless the callback has run and set them.
        bool answered = false, succeeded = true;
        int status = 0;
        std::size_t size = 0;
        std::string error;
        // The values are copied out during the callback, so nothing is read from the response
        // afterwards. They are captured by reference, which is why the loop waits for the answer
        // before going on.
        request->setResponseCallback(nullptr, [&](rc::HttpClient*, rc::HttpResponse* r) {
            answered = true;
            succeeded = r->succeeded();
            status = r->statusCode();
            size = r->body().size();
            error = r->errorText();
        });
        rc::HttpClient::shared().send(request.get());
        ASSERT_TRUE(rc::test::runFramesUntil([&] { return answered; }, 10)) << int(mode);
        EXPECT_FALSE(succeeded);
        // Not an HTTP status: a body cut off at the cap counts as a failed transfer, whatever
        // status line the peer sent.
        EXPECT_EQ(status, -1);
        EXPECT_LE(size, 1000000u);
        EXPECT_EQ(error, "body over 1000000 bytes");
    }
}

TEST_F(Bounds, HttpClientMemoryStaysNearItsCapAgainstEndlessBodies) {
    for (Mode mode : {Mode::EndlessChunked, Mode::EndlessClose}) {
        HostilePeer peer(mode);
        const ChildRun run =
            runChild({"http", peer.url("/data")}, {{"REELCORE_HTTP_MAX_BODY_BYTES", "8388608"}});
        // "body 0" shows that the part received before the cap is dropped and not handed to the
        // caller.
        EXPECT_EQ(run.result, "failed status -1 body 0 error body over 8388608 bytes") << int(mode);
        EXPECT_LT(run.growthKb(), allowedKb(8388608)) << run.peakKb << " kB peak";
    }
}

// ---- archives ----

TEST_F(Bounds, ArchiveThatInflatesToAGigabyteIsRefusedWithLittleMemory) {
    const std::string archive = writable + "bomb.zip";
    writeFile(archive, rawZip({zeroBomb("main", kGigabyteBlocks)}));
    // The 1 GiB entry has to fit in less than 3145728 bytes of archive; otherwise the memory
    // figures below would partly measure the archive itself.
    EXPECT_LT(std::filesystem::file_size(archive), 3u << 20);

    const ChildRun installer = runChild({"install", archive, writable + "store/"});
    // The entry's 1073741824 bytes are twice the installer's cap of 536870912. The growth allowed
    // is 24576 kB before scaling, so holding even a small part of the output in memory would fail
    // the test.
    EXPECT_NE(installer.result.find("refused"), std::string::npos) << installer.result;
    EXPECT_NE(installer.result.find("inflates past the cap of 536870912 bytes"), std::string::npos)
        << installer.result;
    EXPECT_LT(installer.growthKb(), allowedKb(0)) << installer.peakKb;
    EXPECT_FALSE(fileExists(writable + "store/main"));

    // The same archive gives a different result here: a script archive loads without the entries
    // it has to refuse, while a package is taken whole or not at all.
    const ChildRun scripts = runChild({"scripts", archive});
    EXPECT_EQ(scripts.result, "loaded");  // the archive opens; its entry is skipped
    EXPECT_LT(scripts.growthKb(), allowedKb(0)) << scripts.peakKb;
}

TEST_F(Bounds, InflatedBytesAreCappedWhileInflating) {
    // Within the declared-size check: 8 MiB per entry, three of them, and a
    // total cap of 20 MiB that only the count while inflating can see.
    const std::string archive = writable + "three.zip";
    writeFile(archive, rawZip({zeroBomb("a", 128), zeroBomb("b", 128), zeroBomb("c", 128)}));
    rc::ZipFile zip;
    ASSERT_TRUE(zip.open(archive));
    // The first limit is for one entry, 9 MiB, and the second for the archive, 20 MiB. Each 8 MiB
    // entry passes the first; two make 16 MiB, and the third would bring the total to 24 MiB.
    zip.setLimits({9u << 20, 20u << 20});
    std::size_t delivered = 0;
    auto count = [&](const char*, std::size_t n) {
        delivered += n;
        return true;
    };
    EXPECT_TRUE(zip.read(0, count));
    EXPECT_TRUE(zip.read(1, count));
    EXPECT_FALSE(zip.read(2, count));
    EXPECT_NE(zip.error().find("the archive inflates past the cap of 20971520 bytes in all"),
              std::string::npos)
        << zip.error();
    // Exactly the first two entries, 16777216 bytes: nothing of the third was handed to the
    // callback.
    EXPECT_EQ(delivered, 16u << 20);

    // Now the entry limit is the one that acts: entry 0 inflates to 8388608 bytes against 1048576,
    // and the message gives that cap without "in all".
    zip.setLimits({1u << 20, 0});
    EXPECT_FALSE(zip.read(0, count));
    EXPECT_NE(zip.error().find("inflates past the cap of 1048576 bytes"), std::string::npos);
}

TEST_F(Bounds, EntryChecksumIsTakenOverTheBytesProduced) {
    const std::string text = "hello, world";
    const std::string deflated = deflateRaw(text);
    struct Case {
        const char* what;
        std::uint32_t crc;
        std::uint64_t declared;
        // When both size and CRC are wrong, the size is what gets reported. A size declared too
        // small shows up as a checksum mismatch: the stated CRC covers all 12 bytes, and one taken
        // over the first 5 differs.
        const char* error;  // nullptr: read
    } cases[] = {
        {"honest", crcOf(text), text.size(), nullptr},
        {"wrong CRC, larger declared size", crcOf(text) ^ 1, 100,
         "holds 12 bytes, the archive says 100"},
        {"right CRC, larger declared size", crcOf(text), 100,
         "holds 12 bytes, the archive says 100"},
        {"wrong CRC, right size", crcOf(text) ^ 1, text.size(), "checksum mismatch"},
        {"smaller declared size", crcOf(text), 5, "checksum mismatch"},
    };
    for (const Case& c : cases) {
        const std::string archive = writable + "crc.zip";
        writeFile(archive, rawZip({{"a.txt", deflated, c.crc, c.declared}}));
        // The installer.
        const std::string store = makeTempDir("crc-store");
        rc::PackageInstaller installer(store);
        const bool installed = installer.install(archive);
        EXPECT_EQ(installed, c.error == nullptr) << c.what << ": " << installer.error();
        EXPECT_EQ(fileExists(store + "a.txt"), c.error == nullptr) << c.what;
        if (c.error) {
            EXPECT_NE(installer.error().find(c.error), std::string::npos)
                << c.what << ": " << installer.error();
        }
        std::filesystem::remove_all(store);
        // The script-archive loader: the entry is skipped.
        writeFile(archive, rawZip({{"mod", deflateRaw("crc_value = 1"),
                                    c.crc == crcOf(text) ? crcOf("crc_value = 1") : 0u,
                                    c.declared == text.size() ? 13u : c.declared}}));
        // The entry just written carries the case over to a script of 13 bytes: its CRC is right
        // where the case's was and 0 otherwise, and a false size of 100 or 5 is kept.
        rc::test::LogCapture log;
        rc::ScriptEngine::start();
        ASSERT_TRUE(rc::ScriptEngine::current()->addChunksFromZip(archive));
        // Loading succeeds in every case, so the log tells whether the entry was taken.
        EXPECT_EQ(log.contains("skipped"), c.error != nullptr) << c.what << log.dump();
    }
}

// ---- the user-default store ----

TEST_F(Bounds, OversizedStoreIsMovedAsideUnreadWithLittleMemory) {
    const std::string dir = makeTempDir("big-store");
    {
        // 512 MB of nothing (a sparse file), then a byte: no store at all.
        std::FILE* f = std::fopen((dir + "UserDefault.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking past the end and writing one byte makes a file 536870913 bytes long that takes
        // hardly any disk space where sparse files are supported.
        std::fseek(f, 512L << 20, SEEK_SET);
        std::fputc('x', f);
        std::fclose(f);
    }
    const ChildRun run = runChild({"store", dir});
    // The store begins empty, as if there had been no file.
    EXPECT_EQ(run.result, "value ''");
    EXPECT_LT(run.growthKb(), allowedKb(0)) << run.peakKb;
    // The file is renamed and not deleted, so its contents can still be looked at.
    EXPECT_TRUE(fileExists(dir + "UserDefault.dat.damaged"));
    EXPECT_FALSE(fileExists(dir + "UserDefault.dat"));
    std::filesystem::remove_all(dir);
}

TEST_F(Bounds, StoreOverItsCapIsNeitherReadNorWritten) {
    rc::UserDefault& store = rc::UserDefault::shared();
    store.setStringForKey("key", "kept");
    // The good value has to be on disk before the cap is lowered, as the rest of the test depends
    // on it.
    ASSERT_TRUE(store.flush());
    // A store grown past the cap is not written over the good one.
    rc::overrideSetting("user_default_max_bytes", "1000");
    store.setStringForKey("big", std::string(2000, 'b'));
    rc::test::LogCapture log;
    EXPECT_FALSE(store.flush());
    EXPECT_TRUE(log.contains("over the cap of 1000")) << log.dump();
    // Drops the values in memory and reads the file again, which shows that the refused flush left
    // the earlier contents in place.
    store.reload();
    EXPECT_EQ(store.getStringForKey("key"), "kept");
    // A file over the cap is damaged.
    rc::overrideSetting("user_default_max_bytes", "10");
    store.reload();
    // The file written earlier is longer than 10 bytes, so the same data that loaded a moment ago
    // is now set aside and the key reads as missing.
    EXPECT_EQ(store.getStringForKey("key"), "");
    EXPECT_TRUE(fileExists(writable + "UserDefault.dat.damaged"));
}

// ---- further outside bytes: downloaded pictures, atlases, any resource ----

TEST_F(Bounds, JsonFromDownloadedContentIsBoundedAndNeverThrows) {
    struct Case {
        std::string text;
        // 64 levels pass and 65 fail, which fixes the limit exactly. The cut-off text at the end
        // shows that plain bad syntax is also reported by the return value and not by an
        // exception.
        bool parsed;
    } cases[] = {
        {"{\"a\":[1,2,{\"b\":null}]}", true},
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(65, '[') + std::string(65, ']'), false},
        {std::string(5000, '[') + std::string(5000, ']'), false},
        {"{\"a\":", false},
    };
    for (const Case& c : cases) {
        Json::Value root;
        std::string errors;
        EXPECT_EQ(
            rc::parseBoundedJson(c.text.data(), c.text.data() + c.text.size(), &root, &errors),
            c.parsed)
            << c.text.substr(0, 20) << ": " << errors;
    }
    Json::Value root;
    std::string errors;
    const std::string text = "[1,2,3]";
    // The last argument replaces the default cap. The text is valid but 7 bytes long, so its size
    // alone refuses it.
    EXPECT_FALSE(rc::parseBoundedJson(text.data(), text.data() + text.size(), &root, &errors, 5));
    EXPECT_EQ(errors, "7 bytes, over the cap of 5");

    // An atlas 5000 levels deep, as downloaded content could bring it.
    writeFile(resources + "deep.json",
              "{\"frames\":" + std::string(5000, '[') + std::string(5000, ']') + "}");
    rc::test::LogCapture log;
    // The file is an object on the outside, so it is the depth inside "frames" that has to be
    // refused, and the reason must reach the log.
    EXPECT_FALSE(rc::SpriteFrameCache::shared().addSpriteFramesWithFile("deep.json"));
    EXPECT_TRUE(
        log.contains("SpriteFrameCache: atlas deep.json is not a JSON object: nested "
                     "deeper than 64 levels"))
        << log.dump();
}

TEST_F(Bounds, PictureDeclaringTooManyPixelsIsRefusedBeforeAllocating) {
    // 11 × 10 pixels of 4 bytes each; the 110 pixels are what the two limits below are set around.
    std::vector<std::uint8_t> rgba(11 * 10 * 4, 0x80);
    auto image = rc::Retained<rc::Image>::adopt(new rc::Image());
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 11, 10));
    ASSERT_TRUE(image->saveToFile(writable + "p.png"));
    rc::overrideSetting("image_max_pixels", "110");
    auto same = rc::Retained<rc::Image>::adopt(new rc::Image());
    EXPECT_TRUE(same->initWithImageFile(writable + "p.png"));
    // One less than the picture has. With 110 accepted above, this shows that the limit itself is
    // still allowed.
    rc::overrideSetting("image_max_pixels", "109");
    auto refused = rc::Retained<rc::Image>::adopt(new rc::Image());
    EXPECT_FALSE(refused->initWithImageFile(writable + "p.png"));
    // A refused picture must leave the object without pixels, not half filled.
    EXPECT_TRUE(refused->empty());
}

}  // namespace
}  // namespace rc::test
