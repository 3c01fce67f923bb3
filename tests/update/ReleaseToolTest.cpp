// The release command (reelcore-sign release) and verify of a whole server
// folder. Releases made by the tool are served by the dev server's update
// role and installed by the real update flow (version check, manifest,
// signature, update screen, package queue); the next release goes above the
// last one's sequence and installs over it, an unchanged content folder
// keeps its package (same bytes, not fetched again), an unsigned release
// installs without a key. verify refuses each fault of a folder, and the
// release command refuses what devices would refuse, writing nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/ManifestSignature.h"
#include "tests/update/SigningSupport.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

namespace fs = std::filesystem;
using rc::devserver::UpdateRole;

const char kManifest[] = "static/spinaura/zokandroid/repository_1.1.json";
const char kVersion[] = "static/spinaura/zokandroid/version_1.1.html";

// Files under `folder`, by relative name.
void putContent(const std::string& folder, const Entries& files) {
    for (const auto& [name, bytes] : files) writeFile(folder + name, bytes);
}

// The package names a manifest lists, in its order.
std::vector<std::string> packageNames(const std::string& manifest) {
    std::vector<std::string> names;
    const std::regex name("\"name\" : \"([^\"]+)\"");
    for (std::sregex_iterator it(manifest.begin(), manifest.end(), name), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

// The whole text of a server folder's release files (manifest, signature,
// version file): what a refused release must leave as it was.
std::string releaseFiles(const std::string& root) {
    return readFile(root + kManifest) + "|" + readFile(root + kManifest + std::string(".sig")) +
           "|" + readFile(root + kVersion);
}

class ReleaseTool : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        writeLayout();
        ASSERT_FALSE(signer.publicKey().empty());
        rc::overrideSetting("update_public_key", signer.publicKey());
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        content = makeTempDir("release-content");
        key = signer.folder() + "private.pem";
        publicKey = signer.folder() + "public.txt";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(content, ignored);
        UpdateTest::TearDown();
    }

    // Runs `release --server <the update server's folder> ARGS`.
    int release(const std::string& args, std::string* out) {
        return runSignTool("release --server " + server.content() + " " + args, out);
    }
    // The first release's keys (later releases take them from the previous one).
    std::string firstKeys() {
        return "--base-url " + server.http().url("/packages/") +
               " --main-version '' --download-link http://store.invalid/app"
               " --server-url game.invalid:9000";
    }

    int update() { return updateOnce(); }
    // A first signed release of one file, a.txt.
    void releaseFirst() {
        putContent(content + "game/", {{"a.txt", "a"}});
        std::string out;
        ASSERT_EQ(release("--content " + content + "game --version 2 --private-key " + key + " " +
                              firstKeys(),
                          &out),
                  0)
            << out;
    }

    ReleaseSigner signer;
    std::string content, key, publicKey;
};

TEST_F(ReleaseTool, ASignedReleaseInstallsAndTheNextOneGoesAboveIt) {
    putContent(content + "game/", {{"a.txt", "release 2 a"}, {"res/b.txt", "b"}});
    std::string out;
    ASSERT_EQ(release("--content " + content + "game --version 2 --private-key " + key + " " +
                          firstKeys(),
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("release 2 (sequence 1, signed"), std::string::npos) << out;
    const std::string root = server.content();
    EXPECT_EQ(readFile(root + kVersion), "2");
    const std::string manifest = readFile(root + kManifest);
    for (const char* k :
         {"\"base_url\" : \"http://", "\"main_version\" : \"\"", "\"version\" : \"2\"",
          "\"download_link\" : ", "\"server_url\" : ", "\"flag\" : \"0\"",
          "\"md5\" : ", "\"sha256\" : ", "\"sequence\" : 1", "\"expires\" : "})
        EXPECT_NE(manifest.find(k), std::string::npos) << k << "\n" << manifest;
    const std::vector<std::string> first = packageNames(manifest);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::regex_match(first[0], std::regex("game-[0-9a-f]{12}\\.zip"))) << first[0];
    EXPECT_TRUE(fileExists(root + "packages/" + first[0]));
    EXPECT_EQ(runSignTool("verify --server " + root + " --public-key " + publicKey, &out), 0)
        << out;

    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "release 2 a");
    EXPECT_EQ(readFile(writable + "res/b.txt"), "b");
    EXPECT_EQ(stored("current-version-code"), "2");
    EXPECT_EQ(stored("update-accepted-sequence"), "1");

    // The next release names only what changed; the rest is release 2's.
    putContent(content + "game/", {{"a.txt", "release 3 a"}});
    ASSERT_EQ(release("--content " + content + "game --version 3 --private-key " + key, &out), 0)
        << out;
    EXPECT_NE(out.find("release 3 (sequence 2, signed"), std::string::npos) << out;
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "release 3 a");
    EXPECT_EQ(stored("current-version-code"), "3");
    EXPECT_EQ(stored("update-accepted-sequence"), "2");
    const std::string game = packageNames(readFile(root + kManifest)).at(0);
    EXPECT_NE(game, first[0]);

    // Release 4 adds a second package; the unchanged game folder (its files
    // touched, not changed) is the same package, which the device keeps.
    fs::last_write_time(content + "game/a.txt",
                        fs::last_write_time(content + "game/a.txt") + std::chrono::hours(1));
    putContent(content + "art/", {{"art/coin.txt", "coin"}});
    ASSERT_EQ(release("--content " + content + "game --content " + content +
                          "art --version 4 --private-key=" + key,
                      &out),
              0)
        << out;
    EXPECT_NE(out.find(game + ": 2 files, "), std::string::npos) << out;
    EXPECT_NE(out.find("unchanged (devices that have it keep it)"), std::string::npos) << out;
    const std::vector<std::string> fourth = packageNames(readFile(root + kManifest));
    ASSERT_EQ(fourth.size(), 2u);
    EXPECT_EQ(fourth[1], game);
    const std::size_t fetched = server.role().requestCount("/packages/" + game);
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "art/coin.txt"), "coin");
    EXPECT_EQ(server.role().requestCount("/packages/" + game), fetched);
    EXPECT_EQ(stored("current-version-code"), "4");
    EXPECT_EQ(stored("update-accepted-sequence"), "3");

    // The same files make the same package in any folder, whatever their times.
    const std::string elsewhere = makeTempDir("release-elsewhere");
    ASSERT_EQ(runSignTool("release --server " + elsewhere + " --content " + content +
                              "game --version 4 --base-url /packages/ --main-version ''"
                              " --download-link x --server-url y",
                          &out),
              0)
        << out;
    EXPECT_EQ(readFile(elsewhere + "packages/" + game), readFile(root + "packages/" + game));
    fs::remove_all(elsewhere);
}

// Without a key the game uses a manifest without a signature; the release
// command makes such a release when given no private key: no signature, no
// expiry (nothing would enforce it), a path base_url the dev server serves.
TEST_F(ReleaseTool, AnUnsignedReleaseInstallsWithoutAKey) {
    rc::overrideSetting("update_public_key", "");
    putContent(content + "game/", {{"a.txt", "unsigned"}});
    std::string out;
    ASSERT_EQ(release("--content " + content +
                          "game --version 2 --base-url /packages/ --main-version ''"
                          " --download-link x --server-url y",
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("release 2 (sequence 1, unsigned)"), std::string::npos) << out;
    const std::string root = server.content();
    EXPECT_FALSE(fileExists(root + kManifest + std::string(".sig")));
    EXPECT_EQ(readFile(root + kManifest).find("expires"), std::string::npos);
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "unsigned");
    EXPECT_EQ(stored("current-version-code"), "2");
    EXPECT_EQ(runSignTool("verify --server " + root, &out), 0) << out;
    EXPECT_NE(out.find("(unsigned, version 2, sequence 1, expires never, 1 package checked)"),
              std::string::npos)
        << out;
    // Checked against a key, an unsigned release is invalid.
    EXPECT_EQ(runSignTool("verify --server " + root + " --public-key " + publicKey, &out), 1);
    EXPECT_NE(out.find("invalid: cannot read the signature"), std::string::npos) << out;
}

// Without --content the previous release's packages are carried over: a new
// sequence and expiry, or a new address and folder (--previous), with the
// version unchanged, so devices that have the release keep it. On-demand
// packages are carried over with new content too.
TEST_F(ReleaseTool, ReleasingAgainCarriesThePackagesOver) {
    const std::string old = makeTempDir("release-old");
    putContent(content + "game/", {{"a.txt", "carried"}});
    std::string out;
    ASSERT_EQ(runSignTool("release --server " + old + " --content " + content +
                              "game --version 2 --base-url /old/ --main-version ''"
                              " --download-link x --server-url y",
                          &out),
              0)
        << out;
    // An on-demand package, added by hand (the scripts fetch it themselves).
    const std::string name = packageNames(readFile(old + kManifest)).at(0);
    const std::string bonus = zipBytes({{"bonus.txt", "bonus"}});
    writeFile(old + "old/bonus.zip", bonus);
    std::string m = readFile(old + kManifest);
    m = std::regex_replace(m, std::regex("\"res\" : \\s*\\["),
                           "\"res\" : [{\"flag\": \"bonus\", \"name\": \"bonus.zip\", "
                           "\"md5\": \"" +
                               reel::md5Hex(bonus) + "\"},");
    writeFile(old + kManifest, m);
    ASSERT_EQ(release("--previous " + old + " --base-url " + server.http().url("/packages/") +
                          " --private-key " + key + " --expires-in 600",
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("release 2 (sequence 2, signed"), std::string::npos) << out;
    EXPECT_NE(out.find("carried over"), std::string::npos) << out;
    EXPECT_NE(out.find("bonus.zip: 1"), std::string::npos) << out;
    EXPECT_EQ(readFile(server.content() + "packages/" + name), readFile(old + "old/" + name));
    EXPECT_EQ(readFile(server.content() + "packages/bonus.zip"), bonus);
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "carried");
    EXPECT_EQ(stored("update-accepted-sequence"), "2");
    // Again, in place: the sequence goes on, nothing new to install.
    ASSERT_EQ(release("--private-key " + key, &out), 0) << out;
    EXPECT_NE(out.find("release 2 (sequence 3, signed"), std::string::npos) << out;
    EXPECT_EQ(update(), -1);  // the version file names the installed release
    // New content replaces the installed packages; the on-demand one stays.
    putContent(content + "game/", {{"a.txt", "new"}});
    ASSERT_EQ(release("--content " + content + "game --version 3 --private-key " + key, &out), 0)
        << out;
    const std::vector<std::string> names = packageNames(readFile(server.content() + kManifest));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "bonus.zip");
    EXPECT_NE(names[1], name);
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "new");
    EXPECT_EQ(stored("bonus"), "bonus.zip," + reel::md5Hex(bonus));
    fs::remove_all(old);
}

// verify --server checks a whole folder as a device meets it: each fault put
// into a good signed release is found and named.
TEST_F(ReleaseTool, VerifyRefusesEachFaultOfAServerFolder) {
    releaseFirst();
    std::string out;
    const std::string good = server.content();
    const std::string package = "packages/" + packageNames(readFile(good + kManifest)).at(0);
    const ReleaseSigner other;
    // Re-signs the manifest after `edit`, as a forger with the key would.
    auto resign = [&](const std::string& root, const std::string& from, const std::string& to) {
        std::string m = readFile(root + kManifest);
        const std::size_t at = m.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        m.replace(at, from.size(), to);
        writeFile(root + kManifest, m);
        writeFile(root + kManifest + std::string(".sig"), signBytes(key, m));
    };
    // Replaces the package by `bytes` and re-signs the manifest with their digests.
    auto repackage = [&](const std::string& root, const std::string& bytes) {
        const std::string before = readFile(root + package);
        writeFile(root + package, bytes);
        resign(root, reel::md5Hex(before), reel::md5Hex(bytes));
        resign(root, reel::sha256Hex(before), reel::sha256Hex(bytes));
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> damage;
        const char* named;  // "" : valid
        bool withKey = true;
    } cases[] = {
        {"intact", [](const std::string&) {}, ""},
        {"package changed",
         [&](const std::string& root) {
             std::string p = readFile(root + package);
             p[p.size() / 2] ^= 1;
             writeFile(root + package, p);
         },
         "does not have the manifest's MD5"},
        {"package missing", [&](const std::string& root) { fs::remove(root + package); },
         "(listed in the manifest) cannot be read"},
        {"manifest changed",
         [&](const std::string& root) {
             std::string m = readFile(root + kManifest);
             m.replace(m.find("\"version\" : \"2\""), 15, "\"version\" : \"3\"");
             writeFile(root + kManifest, m);
         },
         "does not verify: the signature does not match the manifest"},
        {"manifest missing", [&](const std::string& root) { fs::remove(root + kManifest); },
         "cannot read the manifest"},
        {"a required key missing",
         [&](const std::string& root) {
             resign(root, "\"server_url\" : \"game.invalid:9000\",", "");
         },
         "\"server_url\" is missing"},
        {"no package digest",
         [&](const std::string& root) { resign(root, "\"sha256\"", "\"sha-256\""); },
         "has no sha256"},
        {"signature missing",
         [&](const std::string& root) { fs::remove(root + kManifest + std::string(".sig")); },
         "cannot read the signature"},
        {"another key", [](const std::string&) {}, "does not verify"},
        {"checked without a key", [](const std::string&) {}, "is signed (", false},
        {"version file changed",
         [&](const std::string& root) { writeFile(root + kVersion, "3\n"); },
         "names version \"3\", the manifest \"2\""},
        {"version file missing", [&](const std::string& root) { fs::remove(root + kVersion); },
         "cannot read the version file"},
        {"expired",
         [&](const std::string& root) {
             resign(root, "\"expires\" : ", "\"expires\" : 1000, \"x\" : ");
         },
         "expired at 1000"},
        {"a path base_url",
         [&](const std::string& root) {
             resign(root, server.http().url("/packages/"), "/packages/");
         },
         "is a path; a signed manifest is served byte for byte"},
        {"a package that is no archive",
         [&](const std::string& root) { repackage(root, "not a zip at all"); },
         "is not a readable ZIP archive"},
        {"an entry that leaves the folder",
         [&](const std::string& root) {
             repackage(root, zipBytes({{"../escape.txt", "x"}}));
         },
         "would be written outside the app's folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = makeTempDir("release-damaged");
        fs::copy(good, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        c.damage(root);
        const std::string keyFile =
            std::string(c.what) == "another key" ? other.folder() + "public.txt" : publicKey;
        const int status = runSignTool(
            "verify --server " + root + (c.withKey ? " --public-key " + keyFile : ""), &out);
        if (*c.named) {
            EXPECT_EQ(status, 1) << out;
            EXPECT_EQ(out.find("reelcore-sign: invalid: "), 0u) << out;
            EXPECT_NE(out.find(c.named), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
        }
        fs::remove_all(root);
    }
    // One manifest (--manifest) is checked with its packages too, found
    // where its base_url puts them: a missing one is no longer "valid, 0
    // packages checked".
    const std::string root = makeTempDir("release-damaged");
    fs::copy(good, root, fs::copy_options::recursive);
    EXPECT_EQ(
        runSignTool("verify --manifest " + root + kManifest + " --public-key " + publicKey, &out),
        0)
        << out;
    EXPECT_NE(out.find("1 package checked"), std::string::npos) << out;
    fs::remove(root + package);
    EXPECT_EQ(
        runSignTool("verify --manifest " + root + kManifest + " --public-key " + publicKey, &out),
        1)
        << out;
    EXPECT_NE(out.find(package + " (listed in the manifest) cannot be read"), std::string::npos)
        << out;
    fs::remove_all(root);
}

// The release command refuses what devices would refuse or what would lose
// a file, and a refused release leaves the server's release files as they
// were.
TEST_F(ReleaseTool, ReleaseRefusesAndWritesNothing) {
    releaseFirst();
    std::string out;
    const std::string empty = makeTempDir("release-empty");
    putContent(content + "game3/", {{"a.txt", "3"}});
    putContent(content + "twin/", {{"a.txt", "twin"}});
    putContent(content + "other/game3/", {{"b.txt", "b"}});
    putContent(content + "own/", {{".reelcore-installed", "file x\n"}});
    putContent(content + "bad name/", {{"a.txt", "a"}});
    putContent(content + "linked/", {{"a.txt", "a"}});
    fs::create_symlink("/etc/hostname", content + "linked/host");
    fs::create_directories(content + "hollow/sub");
    const std::string next = "--content " + content + "game3 --version 3 ";
    struct Case {
        std::string args;
        int status;
        std::string named;
    } cases[] = {
        {"--content " + content + "game3 --version 2 --private-key " + key, 1,
         "version 2 is the version of the release this one replaces"},
        {next, 1, "the release it replaces is signed: devices that hold the update key refuse"},
        {next + "--private-key " + key + " --sequence 1", 1,
         "sequence 1 is not above the sequence 1 of the release it replaces"},
        {next + "--private-key " + key + " --base-url /packages/", 2,
         "bad value for --base-url: /packages/ is a path"},
        {next + "--private-key " + key + " --base-url http://127.0.0.1:1/p", 2,
         "does not end with /"},
        {next + "--private-key " + key + " --base-url ftp://h/p/", 2,
         "is neither an http:// or https:// address nor a path"},
        {next + "--private-key " + signer.folder() + "absent.pem", 1,
         "cannot read the private key file " + signer.folder() + "absent.pem"},
        {next + "--private-key " + publicKey, 1, "does not hold an Ed25519 private key"},
        {"--content " + content + "absent --version 3 --private-key " + key, 1, "is not a folder"},
        {"--content " + content + "linked --version 3 --private-key " + key, 1,
         "host is a symbolic link"},
        {"--content " + content + "own --version 3 --private-key " + key, 1,
         "the game does not install a file under that name"},
        {"--content " + content + "hollow --version 3 --private-key " + key, 1, "holds no file"},
        {"--content '" + content + "bad name' --version 3 --private-key " + key, 1,
         "names its package"},
        {next + "--content " + content + "twin --private-key " + key, 1,
         "content a.txt is in both"},
        {next + "--content " + content + "other/game3 --private-key " + key, 1,
         "two content folders are named game3"},
        {next + "--expires-in 60", 2, "--expires and --expires-in go with --private-key"},
        {next + "--version 4", 2, "option given twice: --version"},
        {"--content " + content + "game3 --version ' ' --private-key " + key, 2,
         "bad value for --version"},
        {"--content " + content + "game3 --private-key " + key, 2,
         "missing option for release: --version"},
        {"--previous " + empty + " --private-key " + key, 1, "no release in"},
        {"--force-sequence no " + next + "--private-key " + key, 2,
         "bad value for --force-sequence: no"},
    };
    const std::string before = releaseFiles(server.content());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(release(c.args, &out), c.status) << out;
        EXPECT_EQ(out.find("reelcore-sign: "), 0u) << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        EXPECT_EQ(releaseFiles(server.content()), before);
    }
    // A first release names every key, and has content.
    for (const auto& [args, named] : std::vector<std::pair<std::string, std::string>>{
             {"--content " + content + "game --version 2",
              "missing option for release: --base-url"},
             {"--version 2 " + firstKeys(), "missing option for release: --content"},
         }) {
        EXPECT_EQ(runSignTool("release --server " + empty + " " + args, &out), 2) << args;
        EXPECT_NE(out.find(named), std::string::npos) << out;
    }
    EXPECT_FALSE(fileExists(empty + kManifest));
    // Told to, a sequence used before is released anyway.
    EXPECT_EQ(release(next + "--private-key " + key + " --sequence 1 --force-sequence yes", &out),
              0)
        << out;
    EXPECT_NE(out.find("release 3 (sequence 1, signed"), std::string::npos) << out;
    fs::remove_all(empty);
}

// Every command takes "--name value" and "--name=value" alike (a value may
// hold "=" itself).
TEST_F(ReleaseTool, OptionsTakeBothForms) {
    const std::string keys = makeTempDir("release-keys");
    std::string out;
    ASSERT_EQ(
        runSignTool("keygen --private-key=" + keys + "k.pem --public-key=" + keys + "k.pub", &out),
        0)
        << out;
    putContent(content + "game/", {{"a.txt", "a"}});
    const std::string link = "https://store.invalid/details?id=game&x=a=b";
    ASSERT_EQ(release("--content=" + content +
                          "game --version=2 --base-url=" + server.http().url("/packages/") +
                          " --main-version= '--download-link=" + link +
                          "' --server-url game.invalid:1 --private-key=" + keys +
                          "k.pem --expires-in=600",
                      &out),
              0)
        << out;
    EXPECT_NE(readFile(server.content() + kManifest).find("\"download_link\" : \"" + link + "\""),
              std::string::npos);
    EXPECT_EQ(runSignTool("verify --server=" + server.content() + " --public-key=" + keys + "k.pub",
                          &out),
              0)
        << out;
    EXPECT_EQ(runSignTool("verify --manifest " + server.content() + kManifest + " --public-key " +
                              keys + "k.pub --packages=" + server.content() + "packages",
                          &out),
              0)
        << out;
    EXPECT_EQ(runSignTool("sign --private-key=" + keys + "k.pem --manifest=" + server.content() +
                              kManifest + " --sequence=9",
                          &out),
              0)
        << out;
    struct Case {
        std::string args;
        const char* first;
    } cases[] = {
        {"release --server=", "reelcore-sign: bad value for --server: empty"},
        {"release --bogus=1", "reelcore-sign: unknown option for release: --bogus"},
        {"verify --sequence=1", "reelcore-sign: unknown option for verify: --sequence"},
        {"verify --public-key=" + keys + "k.pub", "reelcore-sign: verify takes --server DIR"},
        {"verify --server=a --manifest=b", "reelcore-sign: verify takes --server DIR"},
        {"verify --server=a --signature=b", "reelcore-sign: --signature goes with --manifest"},
        {"release --content=a", "reelcore-sign: missing option for release: --server"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runSignTool(c.args, &out), 2) << c.args;
        EXPECT_EQ(out.substr(0, out.find('\n')).find(c.first), 0u) << c.args << "\n" << out;
    }
    fs::remove_all(keys);
}

}  // namespace
}  // namespace rc::test
