// Random schedules of launches against a scripted loopback update server,
// each launch a child process running the real boot code
// (update_schedule_child), checked after every launch against an oracle of
// what the server offered and what the launches did:
//   I1 (with a key) what boots is the packaged content or a release whose
//      manifest was validly signed, with a sequence at least every sequence
//      booted before, and never other content under a sequence booted before;
//   I2 no boot mixes files of two releases (main and data.txt agree);
//   I3 a release that failed two trials (no passed trial between) never
//      boots again; I4 a release is rolled back only after two failed trials
//      (so one that never crashed never is);
//   I5 once the server is honest and offers a good newer release, it boots
//      within two launches;
//   I6 the user-default store's other keys and the SDK's files survive.
// A step picks the version file's text (with and without white space and
// line breaks, or a lie), a release (new, offered again, replayed, an
// equal-sequence twin with other content, unsigned, forged, tampered,
// expired), a package fault (tampered, cut at a random byte, the process
// killed at a random byte), what main does (returns, raises, hangs, dies of
// SIGSEGV or SIGABRT, exits) and the session (long, short and killed in the
// foreground, short and sent to the background).
//
// REELCORE_SCHEDULE_SEED sets the first schedule's seed (default: from the
// clock), REELCORE_SCHEDULE_COUNT the schedules per shard (default 50, four
// shards; 12 in sanitizer and cross builds), REELCORE_SCHEDULE_REPLAY one
// seed to run alone. The seed is always
// printed; a failure prints the seed and the steps.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/ManifestSignature.h"
#include "tests/update/SigningSupport.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::devserver::UpdateRole;

enum class Kind { Good, Raises, Hangs, Segv, Abort, Exits };
enum class Offer { Honest, Unsigned, Forged, Tampered, Expired };
enum class Fault { None, TamperedPackage, Cut, KillAtByte };
enum class Session { Long, Short, Background };

const char* kindName(Kind k) {
    static const char* names[] = {"good", "raises", "hangs", "segv", "abort", "exits"};
    return names[int(k)];
}

struct Release {
    std::string id;       // content id (main and data.txt say it)
    std::string version;  // normalized version text
    long long sequence = 0;
    Kind kind = Kind::Good;
    std::string package;  // the archive
    std::string manifest;
    std::string signature;  // by the studio's key ("" for none)
};

struct Step {
    const Release* release = nullptr;
    Offer offer = Offer::Honest;
    std::string versionFile;
    Fault fault = Fault::None;
    std::size_t faultByte = 0;
    Session session = Session::Long;
    std::string describe() const {
        std::ostringstream s;
        static const char* offers[] = {"honest", "unsigned", "forged", "tampered-manifest",
                                       "expired"};
        static const char* faults[] = {"none", "tampered-package", "cut", "kill"};
        static const char* sessions[] = {"long", "short", "background"};
        s << "offer " << release->id << " (version " << release->version << ", sequence "
          << release->sequence << ", main " << kindName(release->kind) << ") "
          << offers[int(offer)] << ", version file \"";
        for (char c : versionFile) s << (c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c));
        s << "\", fault " << faults[int(fault)];
        if (fault == Fault::Cut || fault == Fault::KillAtByte) s << " at byte " << faultByte;
        s << ", session " << sessions[int(session)];
        return s.str();
    }
};

std::string mainScript(const std::string& id, Kind kind) {
    std::string s = "io.write('main " + id + "\\n') io.flush()\nrelease_id = '" + id + "'\n";
    switch (kind) {
        case Kind::Good: break;
        case Kind::Raises: s += "error('" + id + " is broken')\n"; break;
        case Kind::Hangs: s += "while true do end\n"; break;
        case Kind::Segv: s += "local ffi = require('ffi')\nffi.cast('int*', 0)[0] = 1\n"; break;
        case Kind::Abort:
            s += "local ffi = require('ffi')\nffi.cdef('void abort(void);')\nffi.C.abort()\n";
            break;
        case Kind::Exits: s += "os.exit(3)\n"; break;
    }
    return s;
}

// What a child launch showed.
struct Outcome {
    std::string main;    // "main ID" seen: the content that booted ("" none)
    std::string data;    // "data ID" seen
    std::string rolled;  // "rolled-back V" seen
    std::string output;
};

class Schedule {
public:
    Schedule(unsigned long long seed, UpdateServer& server, const std::string& resources,
             const std::string& studioKey, const std::string& otherKey, const std::string& publicKey)
        : seed_(seed),
          random_(seed),
          server_(server),
          resources_(resources),
          studioKey_(studioKey),
          otherKey_(otherKey),
          publicKey_(publicKey) {}

    // Runs the schedule; "" when every check held, else what failed.
    std::string run() {
        writable_ = makeTempDir("schedule-writable");
        keyed_ = pick(10) < 7;
        rc::UserDefault::shared().reload();  // the child's store, seeded here
        writeFile(writable_ + "zok_settings", "sdk settings");
        writeFile(writable_ + "ZOK_Retry_E0", "{\"retry\":1}");
        seedStore();
        finalVersion_ = "v" + std::to_string(900 + pick(50));
        std::string failure;
        const int steps = 4 + pick(5);
        for (int i = 0; i < steps && failure.empty(); ++i) failure = launch(randomStep());
        // The server is honest from now on and offers a good newer release.
        const Release& final = newRelease(Kind::Good, finalVersion_);
        bool installed = false;
        for (int i = 0; i < 2 && failure.empty() && !installed; ++i) {
            Step step;
            step.release = &final;
            step.versionFile = final.version + "\n";
            failure = launch(step);
            installed = last_.main == final.id;
        }
        if (failure.empty() && !installed)
            failure = "I5: the good newer release " + final.id + " did not boot within two launches";
        std::error_code ignored;
        std::filesystem::remove_all(writable_, ignored);
        if (std::getenv("REELCORE_SCHEDULE_VERBOSE"))
            std::printf("schedule %llu:\n%s", seed_, log_.str().c_str());
        if (failure.empty()) return "";
        std::ostringstream text;
        text << "schedule seed " << seed_ << " (REELCORE_SCHEDULE_REPLAY=" << seed_ << "), "
             << (keyed_ ? "with" : "without") << " a key, failed: " << failure << "\nsteps:\n"
             << log_.str();
        return text.str();
    }

private:
    int pick(int n) { return int(random_() % unsigned(n)); }

    void seedStore() {
        // The child's store, written as the device had it before the first launch.
        std::map<std::string, std::string> values = {{"player-coins", "77"},
                                                     {"current-version-code", "1"}};
        writeFile(writable_ + "UserDefault.dat", rc::UserDefault::encode(values));
    }

    const Release& newRelease(Kind kind, const std::string& version = "") {
        auto r = std::make_unique<Release>();
        r->id = "r" + std::to_string(releases_.size() + 1);
        r->version = version.empty() ? std::to_string(10 + releases_.size()) : version;
        r->sequence = ++sequence_;
        r->kind = kind;
        sign(*r, 0);
        releases_.push_back(std::move(r));
        return *releases_.back();
    }

    // Builds the release's package and manifest, signed with the studio's key.
    void sign(Release& r, long long expires) {
        r.package = zipBytes({{"scripts.zip", zipBytes({{"main", mainScript(r.id, r.kind)}})},
                              {"data.txt", r.id}});
        std::ostringstream m;
        m << "{\n  \"base_url\": \"" << server_.http().url("/packages/")
          << "\",\n  \"main_version\": \"\",\n  \"version\": \"" << r.version
          << "\",\n  \"download_link\": \"x\",\n  \"server_url\": \"y\",\n  \"res\": [{\"flag\": "
             "\"0\", \"name\": \"game.zip\", \"md5\": \""
          << md5Of(r.package) << "\", \"sha256\": \"" << reel::sha256Hex(r.package)
          << "\"}],\n  \"sequence\": " << r.sequence
          << ",\n  \"expires\": " << (expires ? expires : 4000000000LL) << "\n}\n";
        r.manifest = m.str();
        r.signature = signBytes(studioKey_, r.manifest);
    }

    const Release& twinOf(const Release& of) {
        auto r = std::make_unique<Release>(of);
        r->id = "r" + std::to_string(releases_.size() + 1);
        if (pick(2)) r->version = std::to_string(10 + releases_.size());
        r->kind = pick(2) ? Kind::Good : Kind::Raises;
        sign(*r, 0);
        releases_.push_back(std::move(r));
        return *releases_.back();
    }

    Kind randomKind() {
        const int k = pick(20);
        return k < 11 ? Kind::Good
               : k < 14 ? Kind::Raises
               : k < 15 ? Kind::Hangs
               : k < 17 ? Kind::Segv
               : k < 18 ? Kind::Abort
                        : Kind::Exits;
    }

    Step randomStep() {
        Step step;
        const int what = releases_.empty() ? 0 : pick(20);
        if (what < 9) {
            step.release = &newRelease(randomKind());
        } else if (what < 12) {
            step.release = releases_.back().get();
        } else if (what < 14) {
            step.release = releases_[std::size_t(pick(int(releases_.size())))].get();  // a replay
        } else if (what < 16) {
            step.release = &twinOf(*releases_.back());
        } else {
            step.release = &newRelease(randomKind());
            step.offer = keyed_ ? Offer(1 + pick(4)) : Offer::Unsigned;
        }
        static const char* decorations[] = {"", "\n", "\r\n", " ", " \n\n"};
        step.versionFile = step.release->version + decorations[pick(5)];
        // A version file that lies (only a hint with a key): names a release
        // the server will offer later.
        if (keyed_ && pick(6) == 0) step.versionFile = finalVersion_ + decorations[pick(5)];
        const int fault = pick(20);
        step.fault = fault < 13   ? Fault::None
                     : fault < 14 ? Fault::TamperedPackage
                     : fault < 17 ? Fault::Cut
                                  : Fault::KillAtByte;
        step.faultByte = std::size_t(pick(int(step.release->package.size())));
        const int session = pick(4);
        step.session = session < 2 ? Session::Long : session < 3 ? Session::Short : Session::Background;
        return step;
    }

    // Puts what the step offers on the server.
    void serve(const Step& step) {
        const Release& r = *step.release;
        const std::string manifest = server_.content() + UpdateRole::kManifestPath;
        server_.setVersion(step.versionFile);
        server_.addRawPackage("game.zip", r.package);
        std::string text = r.manifest, signature = r.signature;
        if (step.offer == Offer::Forged) signature = signBytes(otherKey_, text);
        if (step.offer == Offer::Expired) {
            Release expired = r;
            sign(expired, 1000);
            text = expired.manifest;
            signature = expired.signature;
        }
        server_.setManifest(text);
        std::remove((manifest + ".sig").c_str());
        if (step.offer != Offer::Unsigned) writeFile(manifest + ".sig", signature);
        UpdateRole::Mode mode = UpdateRole::Mode::Normal;
        if (step.offer == Offer::Tampered) mode = UpdateRole::Mode::TamperedManifest;
        if (step.fault == Fault::TamperedPackage) mode = UpdateRole::Mode::TamperedPackage;
        if (step.fault == Fault::Cut) mode = UpdateRole::Mode::Cut;
        if (step.fault == Fault::KillAtByte) mode = UpdateRole::Mode::Hold;
        server_.role().setCutBytes(step.faultByte);
        server_.role().setMode(mode, UpdateRole::kAll);
    }

    // One child launch: runs it, kills it when the step says, reads what it printed.
    Outcome runChild(const Step& step) {
        static const char* sessions[] = {"long", "short", "background"};
        const std::string out = writable_ + "../" +
                                std::filesystem::path(writable_.substr(0, writable_.size() - 1))
                                    .filename()
                                    .string() +
                                ".out";
        std::remove(out.c_str());
        const std::string host = server_.host();
        const std::string key = keyed_ ? publicKey_ : "";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (!std::getenv("REELCORE_SCHEDULE_CHILD_LOG")) dup2(null, 2);
            ::setenv("REELCORE_UPDATE_HOST", host.c_str(), 1);
            if (key.empty())
                ::unsetenv("REELCORE_UPDATE_PUBLIC_KEY");
            else
                ::setenv("REELCORE_UPDATE_PUBLIC_KEY", key.c_str(), 1);
            ::unsetenv("REELCORE_UPDATE_TRIAL_SECONDS");
            execl(SCHEDULE_CHILD, SCHEDULE_CHILD, writable_.c_str(), resources_.c_str(),
                  sessions[int(step.session)], static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool killed = false;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            const bool hung = bootedHangs(readFile(out));
            const bool held = step.fault == Fault::KillAtByte && server_.role().stalled() > 0;
            if (!killed && (hung || held || std::chrono::steady_clock::now() > limit)) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        server_.role().setMode(UpdateRole::Mode::Normal, UpdateRole::kAll);
        Outcome o;
        o.output = readFile(out);
        std::remove(out.c_str());
        std::istringstream lines(o.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("main ", 0) == 0 && o.main.empty()) o.main = line.substr(5);
            if (line.rfind("data ", 0) == 0) o.data = line.substr(5);
            if (line.rfind("rolled-back ", 0) == 0) o.rolled = line.substr(12);
        }
        return o;
    }

    // True once a main that hangs printed its line.
    bool bootedHangs(const std::string& output) const {
        const std::size_t at = output.find("main ");
        if (at == std::string::npos) return false;
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos) return false;
        const Release* r = byId(output.substr(at + 5, end - at - 5));
        return r && r->kind == Kind::Hangs;
    }

    const Release* byId(const std::string& id) const {
        for (const auto& r : releases_)
            if (r->id == id) return r.get();
        return nullptr;
    }

    // One launch and the oracle after it; "" when every check held.
    std::string launch(const Step& step) {
        log_ << "  " << ++launches_ << ". " << step.describe();
        serve(step);
        last_ = runChild(step);
        log_ << " -> booted " << (last_.main.empty() ? "nothing" : last_.main)
             << (last_.rolled.empty() ? "" : ", rolled back " + last_.rolled) << "\n";
        if (std::getenv("REELCORE_SCHEDULE_VERBOSE")) log_ << last_.output;
        // I6
        std::map<std::string, std::string> store;
        if (!rc::UserDefault::decode(readFile(writable_ + "UserDefault.dat"), &store) ||
            store["player-coins"] != "77")
            return "I6: the user-default store lost \"player-coins\"";
        if (readFile(writable_ + "zok_settings") != "sdk settings" ||
            readFile(writable_ + "ZOK_Retry_E0") != "{\"retry\":1}")
            return "I6: the SDK's files changed";
        // I4
        if (!last_.rolled.empty()) {
            if (failures_[last_.rolled] < 2)
                return "I4: " + last_.rolled + " was rolled back after " +
                       std::to_string(failures_[last_.rolled]) + " failed trial(s)";
            if (last_.main != "packaged") return "the rollback did not boot the packaged content";
            lastPassed_.clear();
            failures_.erase(last_.rolled);
            refused_.insert(last_.rolled);
        }
        if (last_.main.empty() || last_.main == "packaged") {
            if (!last_.data.empty() && last_.data != "packaged")
                return "I2: the packaged main booted with data.txt of " + last_.data;
            return "";
        }
        const Release* r = byId(last_.main);
        if (!r) return "booted unknown content " + last_.main;
        // I2
        if (!last_.data.empty() && last_.data != r->id)
            return "I2: main of " + r->id + " booted with data.txt of " + last_.data;
        // I1
        if (keyed_) {
            if (step.release == r && step.offer != Offer::Honest && !bootedIds_.count(r->id))
                return "I1: " + r->id + " booted from a manifest that was not validly signed";
            if (r->sequence < maxSequence_)
                return "I1: " + r->id + " with sequence " + std::to_string(r->sequence) +
                       " booted after sequence " + std::to_string(maxSequence_);
            auto seen = contentOfSequence_.find(r->sequence);
            if (seen != contentOfSequence_.end() && r->manifest != seen->second)
                return "I1: sequence " + std::to_string(r->sequence) +
                       " booted with other content (" + r->id + ")";
            maxSequence_ = std::max(maxSequence_, r->sequence);
            contentOfSequence_.emplace(r->sequence, r->manifest);
        }
        if (refused_.count(r->version)) return "I3: rolled-back version " + r->version + " booted";
        // I3
        if (failures_[r->version] >= 2)
            return "I3: " + r->id + " (version " + r->version + ") booted after " +
                   std::to_string(failures_[r->version]) + " failed trials";
        bootedIds_.insert(r->id);
        // What the trial of this boot does.
        if (lastPassed_ != r->version) {
            const bool passes = r->kind == Kind::Good && step.session != Session::Short;
            if (passes) {
                lastPassed_ = r->version;
                failures_.erase(r->version);
            } else {
                failures_[r->version]++;
            }
        }
        return "";
    }

    unsigned long long seed_;
    std::mt19937_64 random_;
    UpdateServer& server_;
    std::string resources_, studioKey_, otherKey_, publicKey_;
    std::string writable_;
    bool keyed_ = true;
    std::string finalVersion_;
    std::vector<std::unique_ptr<Release>> releases_;
    long long sequence_ = 0;
    std::ostringstream log_;
    int launches_ = 0;
    Outcome last_;
    // The oracle.
    long long maxSequence_ = -1;
    std::map<long long, std::string> contentOfSequence_;
    std::map<std::string, int> failures_;  // version -> failed trials since its last pass
    std::string lastPassed_;
    std::set<std::string> refused_, bootedIds_;
};

class ScheduleTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        resources = makeTempDir("schedule-res");
        writeFile(resources + "res/framework_precompiled.zip", zipBytes({{"framework", "x = 1"}}));
        writeFile(resources + "scripts.zip", zipBytes({{"main", mainScript("packaged", Kind::Good)}}));
        writeFile(resources + "data.txt", "packaged");
        rc::LayoutDocument layout;
        std::string error;
        ASSERT_TRUE(rc::LayoutCompiler::compile(kLoadingLayoutSource, &layout, &error)) << error;
        writeFile(resources + "res/Loading.rcl", layout.encode());
        keys = makeTempDir("schedule-keys");
        writeFile(keys + "studio.pem", pemKey(EVP_PKEY_ED25519, true));
        writeFile(keys + "other.pem", pemKey(EVP_PKEY_ED25519, true));
        publicKey = publicKeyOf(keys + "studio.pem");
        ASSERT_FALSE(publicKey.empty());
    }
    void TearDown() override {
        server.stop();
        std::error_code ignored;
        std::filesystem::remove_all(resources, ignored);
        std::filesystem::remove_all(keys, ignored);
    }
    // The base64 raw public key of a private key file.
    static std::string publicKeyOf(const std::string& file) {
        const std::string pem = readFile(file);
        BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        std::string out;
        if (key && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1)
            out = reel::base64Encode(std::string(reinterpret_cast<char*>(raw), length));
        EVP_PKEY_free(key);
        return out;
    }

    UpdateServer server;
    std::string resources, keys, publicKey;
};

TEST_P(ScheduleTest, EveryGuaranteeHoldsAfterEveryLaunch) {
    const char* replay = std::getenv("REELCORE_SCHEDULE_REPLAY");
    const char* seedText = std::getenv("REELCORE_SCHEDULE_SEED");
    const char* countText = std::getenv("REELCORE_SCHEDULE_COUNT");
    unsigned long long first =
        seedText ? std::strtoull(seedText, nullptr, 10)
                 : (unsigned long long)std::chrono::system_clock::now().time_since_epoch().count() %
                       1000000007ULL;
    int count = countText ? std::atoi(countText) : SCHEDULES_PER_SHARD;
    if (replay) {
        if (GetParam() != 0) GTEST_SKIP() << "replaying on shard 0";
        first = std::strtoull(replay, nullptr, 10);
        count = 1;
    } else {
        first += (unsigned long long)GetParam() * 1000003ULL;  // each shard its own seeds
    }
    std::printf("schedule seeds %llu..%llu (REELCORE_SCHEDULE_SEED=%llu)\n", first,
                first + count - 1, first - (replay ? 0 : GetParam() * 1000003ULL));
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        Schedule schedule(first + i, server, resources, keys + "studio.pem", keys + "other.pem",
                          publicKey);
        const std::string failure = schedule.run();
        ASSERT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ScheduleTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
}  // namespace rc::test
