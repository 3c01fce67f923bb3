// Signed content updates end to end: keys and signatures made by the
// release tool (reelcore-sign), served by the dev server's update role, and
// checked by the version check and the update screen. A signed release
// installs; a tampered manifest, a tampered package, a missing or stale
// signature, an expired manifest and a lower release sequence are each
// refused, the update still ends (the game boots with what it has) and
// nothing of a refused manifest is stored.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include <openssl/evp.h>

#include "sources/update/ManifestSignature.h"
#include "sources/update/UpdateTrust.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/update/SigningSupport.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

using rc::devserver::UpdateRole;

int tool(const std::string& args, std::string* output = nullptr) {
    return runSignTool(args, output);
}

class SignedUpdate : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        writeLayout();
        // Kept in the member before keygen runs, so TearDown() removes the folder even when the
        // assertion below ends SetUp() early. File names are appended directly, so the path has to
        // end in a slash.
        keys = makeTempDir("update-keys");
        std::string out;
        ASSERT_EQ(
            tool("keygen --private-key " + keys + "private.pem --public-key " + keys + "public.txt",
                 &out),
            0)
            << out;
        publicKey = readFile(keys + "public.txt");
        // This has to follow the base SetUp(). The override lasts until UpdateTest::TearDown()
        // resets the settings, so no key leaks into the next test.
        rc::overrideSetting("update_public_key", publicKey);
        // publish() is called with version "2" throughout, so an installed "1" makes checkUpdate()
        // report an update.
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        manifest = server.content() + UpdateRole::kManifestPath;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing, so the base TearDown()
        // still runs.
        std::error_code ignored;
        std::filesystem::remove_all(keys, ignored);
        UpdateTest::TearDown();
    }

    // Puts release `version` on the server: package p.zip holding a.txt with
    // `text`, the manifest (absolute base_url: a signed manifest is served
    // byte for byte) signed with `sequence` and `signArgs`.
    void publish(const std::string& version, int sequence, const std::string& text,
                 const std::string& signArgs = "") {
        // The package goes first: its MD5 is written into the manifest, and the tool is pointed at
        // the packages folder when it signs.
        const std::string md5 = server.addPackage("p.zip", {{"a.txt", text}});
        std::string m = manifestText({{"p.zip", md5}}, version);
        const std::string path = "\"/packages/\"";
        // The address has to be in the text before signing, because the signature covers the
        // file's exact bytes. The search includes the quotes, so only the whole JSON value
        // matches. It relies on manifestText() writing that value; if it were absent, replace()
        // would throw for a position of npos.
        m.replace(m.find(path), path.size(), "\"" + server.http().url("/packages/") + "\"");
        server.setManifest(m);
        server.setVersion(version);
        std::string out;
        // A failed assertion here leaves publish() only. The calling test goes on, and its own
        // expectations then fail as well.
        ASSERT_EQ(tool("sign --private-key " + keys + "private.pem --manifest " + manifest +
                           " --packages " + server.content() + "packages --sequence " +
                           std::to_string(sequence) + " " + signArgs,
                       &out),
                  0)
            << out;
    }

    // One launch's update: the version check, the manifest, the update
    // screen; answers how often the update-finished event was posted.
    int update() { return updateOnce(); }

    std::string keys, publicKey, manifest;
};

// The plain success path. Besides the installed file it pins what is stored: the new version, the
// package's marker and sequence 4, which later manifests are measured against.
TEST_F(SignedUpdate, SignedReleaseInstalls) {
    publish("2", 4, "signed a");
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "signed a");
    EXPECT_EQ(stored("current-version-code"), "2");
    EXPECT_EQ(stored("update-accepted-sequence"), "4");
    EXPECT_FALSE(stored("p.zip").empty());
    // The tool agrees with the library.
    std::string out;
    EXPECT_EQ(tool("verify --public-key " + keys + "public.txt --manifest " + manifest +
                       " --packages " + server.content() + "packages",
                   &out),
              0)
        << out;
}

// Each case starts from the same state, installed version 1 and accepted sequence 2, and publishes
// version 2 with sequence 3. That release would install if nothing were bent, so the refusal comes
// from the one thing the case changes.
TEST_F(SignedUpdate, EachForgeryIsRefusedAndTheUpdateStillEnds) {
    struct Case {
        const char* what;
        UpdateRole::Mode mode;
        const char* logged;  // part of the refusal line
        bool manifestUsed;   // the manifest passes; only its package is refused
    } cases[] = {
        {"tampered manifest", UpdateRole::Mode::TamperedManifest,
         "refused: bad signature: the signature does not match the manifest", false},
        {"tampered package", UpdateRole::Mode::TamperedPackage, "not unpacked", true},
        {"missing signature", UpdateRole::Mode::Normal, "refused: no signature", false},
        {"stale signature", UpdateRole::Mode::StaleSignature, "refused: bad signature", false},
        {"expired manifest", UpdateRole::Mode::ExpiredManifest, "refused: the manifest expired",
         false},
        {"lower sequence", UpdateRole::Mode::Normal,
         "refused: release sequence 3 is lower than the last accepted 9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied before the store is reloaded, so that markers, base_url and
        // sequence left by the previous case are gone. Without this the tampered package case,
        // which does store base_url, would spoil the missing signature case after it.
        std::filesystem::remove_all(writable);
        std::filesystem::create_directories(writable);
        rc::UserDefault::shared().reload();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        rc::UserDefault::shared().setStringForKey("update-accepted-sequence", "2");
        // The previous case's mode is still set on the role, so it is put back before a new
        // release is prepared.
        server.role().setMode(UpdateRole::Mode::Normal);
        const std::string what = c.what;
        // Two releases are signed in turn. The first one's signature is set aside as .sig.old
        // before the second publish() replaces it. Version and sequence are equal, but the package
        // text differs, hence the MD5 and the manifest bytes, so the old signature cannot fit the
        // new manifest.
        if (what == "stale signature") {
            publish("2", 3, "earlier");
            std::filesystem::copy_file(manifest + ".sig", manifest + ".sig.old",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        publish("2", 3, "forged");
        // The server stays in normal mode here; taking the file away is the whole case.
        if (what == "missing signature") std::filesystem::remove(manifest + ".sig");
        // Raised after the common reset to 2. The release carries 3, and 3 < 9 gives the refusal
        // text in the table, although the signature itself is good.
        if (what == "lower sequence")
            rc::UserDefault::shared().setStringForKey("update-accepted-sequence", "9");
        // The manifest is signed a second time with a fixed expiry, into a separate file. The
        // normally signed manifest stays as publish() left it.
        if (what == "expired manifest") {
            std::string out;
            ASSERT_EQ(tool("sign --private-key " + keys + "private.pem --manifest " + manifest +
                               " --packages " + server.content() + "packages --sequence 3" +
                               " --expires 1000 --output " + manifest + ".expired",
                           &out),
                      0)
                << out;
        }
        server.role().setMode(c.mode);

        // Capturing starts after the release is prepared, so the log holds only what the update
        // itself wrote.
        rc::test::LogCapture log;
        // A refusal must still post the finished event exactly once, since the game waits for it
        // before it goes on.
        EXPECT_EQ(update(), 1) << log.dump();
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_FALSE(fileExists(writable + "a.txt"));
        EXPECT_EQ(stored("current-version-code"), "1");
        // No marker may be stored for a package that was not installed, or a later launch could
        // take it for present.
        EXPECT_EQ(stored("p.zip"), "");
        // Nothing of a refused manifest is stored.
        EXPECT_EQ(stored("base_url").empty(), !c.manifestUsed);
        // Three outcomes are possible. The lower sequence case keeps its 9. The tampered package
        // case moves from 2 to 3, because its manifest was accepted before the package was
        // refused. The other cases keep the 2 they started with.
        EXPECT_EQ(stored("update-accepted-sequence"), what == "lower sequence" ? "9"
                                                      : c.manifestUsed         ? "3"
                                                                               : "2");
        // The key never reaches the log.
        EXPECT_FALSE(log.contains(publicKey.substr(0, 20)));
    }
}

// With no public key set the signature check is switched off. publish() still signs, so the
// signature file is deleted to show that the update does without it. The request count of 0 proves
// that it was not even fetched, and no sequence is recorded.
TEST_F(SignedUpdate, WithoutAKeyTheSignatureIsNotAskedFor) {
    rc::overrideSetting("update_public_key", "");
    publish("2", 1, "unsigned flow");
    std::filesystem::remove(manifest + ".sig");
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "unsigned flow");
    EXPECT_EQ(server.role().requestCount(std::string(UpdateRole::kManifestPath) + ".sig"), 0u);
    EXPECT_EQ(stored("update-accepted-sequence"), "");
}

// An unusable key is named at launch, and no update is tried that launch
// (never an unsigned one instead). The key's text never reaches the log.
TEST_F(SignedUpdate, AnUnusableKeyIsNamedAtLaunchAndRefusesTheUpdate) {
    publish("2", 1, "a");
    const std::string raw31 = reel::base64Encode(std::string(31, 'k'));
    const std::string raw33 = reel::base64Encode(std::string(33, 'k'));
    struct Case {
        std::string key;
        const char* named;
    } cases[] = {
        {"not base64!", "the public key is neither PEM nor base64"},
        {raw31, "the public key has 31 bytes in base64, not the 32 of an Ed25519 key"},
        {raw33, "the public key has 33 bytes in base64, not the 32 of an Ed25519 key"},
        {pemKey(EVP_PKEY_RSA, false), "the public key is an RSA key, not an Ed25519 key"},
        {pemKey(EVP_PKEY_X25519, false), "the public key is an X25519 key, not an Ed25519 key"},
        {pemKey(EVP_PKEY_ED25519, true), "the public key is a private key (PEM)"},
        {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         "the public key is not a readable PEM public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ASSERT_FALSE(c.key.empty());
        rc::overrideSetting("update_public_key", c.key);
        const std::size_t asked = server.role().requestCount();
        rc::test::LogCapture log;
        EXPECT_FALSE(reel::UpdateTrust::checkKeyAtLaunch());
        EXPECT_TRUE(log.contains(std::string("error: the \"update_public_key\" setting is "
                                             "unusable: ") +
                                 c.named))
            << log.dump();
        EXPECT_FALSE(VersionsManager::sharedVersionsManager()->checkUpdate());
        EXPECT_EQ(server.role().requestCount(), asked);  // not even the version file
        EXPECT_FALSE(log.contains(c.key.substr(0, 40)));
        EXPECT_FALSE(fileExists(writable + "a.txt"));
    }
    rc::overrideSetting("update_public_key", publicKey);
    rc::test::LogCapture log;
    EXPECT_TRUE(reel::UpdateTrust::checkKeyAtLaunch());
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

// With a key the signed manifest's version is what is recorded: a version
// file that names another release is only a hint. The real release 9 still
// installs later (no freeze).
TEST_F(SignedUpdate, TheSignedVersionIsRecordedNotTheVersionFile) {
    publish("3", 4, "release 3");
    server.setVersion("9");  // lies
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "release 3");
    EXPECT_EQ(stored("current-version-code"), "3");
    publish("9", 5, "release 9");
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "release 9");
    EXPECT_EQ(stored("current-version-code"), "9");
    // A signed "2\n" is release "2".
    publish("2\\n", 6, "release 2");
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(stored("current-version-code"), "2");
}

// A sequence names one manifest: served again it is fine, other bytes with
// the same sequence are refused with their own reason.
TEST_F(SignedUpdate, AnEqualSequenceWithOtherBytesIsRefused) {
    publish("2", 5, "release 2");
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(readFile(writable + "a.txt"), "release 2");
    EXPECT_EQ(stored("update-accepted-manifest-sha256"),
              reel::sha256Hex(readFile(manifest)));
    // The same manifest served again (a new version file beside it).
    server.setVersion("2 again");
    rc::test::LogCapture same;
    EXPECT_EQ(update(), 1);
    EXPECT_FALSE(same.contains("refused")) << same.dump();
    // Other content signed with the same sequence.
    publish("3", 5, "swapped", "--force-sequence yes");
    rc::test::LogCapture log;
    EXPECT_EQ(update(), 1);
    EXPECT_TRUE(log.contains("refused: release sequence 5 was accepted before with other content"))
        << log.dump();
    EXPECT_EQ(readFile(writable + "a.txt"), "release 2");
    EXPECT_EQ(stored("current-version-code"), "2");
}

// The signed SHA-256 reaches the downloader: a package whose MD5 is the
// manifest's (an MD5 collision) but whose SHA-256 is not is never unpacked.
TEST_F(SignedUpdate, ThePackageDigestReachesTheDownloader) {
    const std::string served = server.addPackage("p.zip", {{"a.txt", "collided"}});
    std::string m = manifestText({{"p.zip", served}}, "2");
    const std::string path = "\"/packages/\"";
    m.replace(m.find(path), path.size(), "\"" + server.http().url("/packages/") + "\"");
    // As the signing tool writes it, with the digest of the genuine package.
    const std::string genuine = zipBytes({{"a.txt", "genuine"}});
    m.replace(m.find("\"md5\""), 0, "\"sha256\": \"" + reel::sha256Hex(genuine) + "\", ");
    m.replace(m.rfind('}'), 0, ", \"sequence\": 3, \"expires\": 4000000000\n");
    server.setManifest(m);
    writeFile(manifest + ".sig", signBytes(keys + "private.pem", m));
    server.setVersion("2");
    rc::test::LogCapture log;
    EXPECT_EQ(update(), 1);
    EXPECT_TRUE(log.contains("the signed manifest names " + reel::sha256Hex(genuine) +
                             "; not unpacked"))
        << log.dump();
    EXPECT_FALSE(fileExists(writable + "a.txt"));
    EXPECT_EQ(stored("p.zip"), "");
}

// The release tool refuses to sign a sequence that is not above the one of
// the signed manifest it replaces (unless told), and names a missing key
// file instead of reading its path as a key.
TEST(SignTool, RefusesAReusedSequenceAndNamesAMissingKeyFile) {
    ReleaseSigner signer;
    UpdateServer server;
    ASSERT_TRUE(server.start());
    std::string out;
    ASSERT_TRUE(signer.publish(server, manifestText({}, "2"), "2", 5, "", &out)) << out;
    const std::string manifest = server.content() + UpdateRole::kManifestPath;
    for (long long sequence : {5LL, 4LL}) {
        EXPECT_FALSE(signer.sign(server, manifest, sequence, "", &out));
        EXPECT_NE(out.find("is not above the sequence 5 of the signed manifest"),
                  std::string::npos)
            << out;
    }
    EXPECT_TRUE(signer.sign(server, manifest, 6, "", &out)) << out;
    EXPECT_TRUE(signer.sign(server, manifest, 6, "--force-sequence yes", &out)) << out;
    EXPECT_EQ(tool("verify --public-key " + signer.folder() + "absent.pub --manifest " + manifest,
                   &out),
              1);
    EXPECT_EQ(out, "reelcore-sign: cannot read the public key file " + signer.folder() +
                       "absent.pub: No such file or directory (and the value is not a key "
                       "itself)\n");
    EXPECT_EQ(tool("sign --private-key " + signer.folder() + "absent.pem --manifest " + manifest +
                       " --sequence 9",
                   &out),
              1);
    EXPECT_NE(out.find("cannot read the private key file " + signer.folder() +
                       "absent.pem: No such file or directory"),
              std::string::npos)
        << out;
}

// The signature helpers against known answers (RFC 8032, test 1) and
// hostile texts.
TEST(ManifestSignature, VerifiesTheRfcVectorAndRejectsAnyChange) {
    std::string key, signature;
    ASSERT_TRUE(reel::base64Decode("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", &key));
    // Encoding the decoded key again also tests the two base64 helpers against each other: if
    // either changed a byte, the verification below would fail.
    const std::string keyText = reel::base64Encode(key);
    const std::string sig =
        "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
    std::string why;
    // The signed message of this test vector is empty. The newline after the signature must be
    // tolerated, as a signature read from a text file may end in one.
    EXPECT_TRUE(reel::verifyDetachedSignature(keyText, "", sig + "\n", &why)) << why;
    // The PEM body is the same key text behind a 16-character prefix, so both forms of the key
    // must verify the same signature.
    const std::string pem =
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
        "-----END PUBLIC KEY-----\n";
    EXPECT_TRUE(reel::verifyDetachedSignature(pem, "", sig, &why)) << why;
    // A single space in place of the empty message is enough to break the signature.
    EXPECT_FALSE(reel::verifyDetachedSignature(keyText, " ", sig, &why));
    std::string bent = sig;
    // Choosing between two letters guarantees a real change whatever stood there. Here index 5
    // holds M, so it becomes A, and the text is still valid base64 of the right length.
    bent[5] = bent[5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(reel::verifyDetachedSignature(keyText, "", bent, &why));
    EXPECT_FALSE(reel::verifyDetachedSignature(keyText, "", "", &why));
    // Four base64 characters without padding give 3 bytes, so this is turned down for its length,
    // with a message that names both sizes.
    EXPECT_FALSE(reel::verifyDetachedSignature(keyText, "", "QUJD", &why));
    EXPECT_EQ(why, "the signature has 3 bytes, not 64");
    // Padding followed by more data is malformed, and so is the next text, whose 3 characters do
    // not fill a group of four. A lenient decoder would accept both.
    EXPECT_FALSE(reel::base64Decode("QU=D", &signature));
    EXPECT_FALSE(reel::base64Decode("QUJ", &signature));
    EXPECT_EQ(reel::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Usage errors end with status 2, and requests for help with 0. The names m and k stand for no
// real files: each error must come from reading the command line, before a file is needed.
TEST(SignTool, StrictCommandLine) {
    struct Case {
        std::string args;
        int status;
        const char* first;  // the first line printed
    } cases[] = {
        {"", 2, "reelcore-sign: no command"},
        {"frobnicate", 2, "reelcore-sign: unknown command: frobnicate"},
        {"sign --bogus 1", 2, "reelcore-sign: unknown option for sign: --bogus"},
        {"sign --manifest", 2, "reelcore-sign: missing value for --manifest"},
        {"sign --manifest m --private-key k --sequence -1", 2,
         "reelcore-sign: bad value for --sequence: -1"},
        {"sign --manifest m --private-key k --sequence 1 --expires-in soon", 2,
         "reelcore-sign: bad value for --expires-in: soon"},
        {"sign --manifest m --sequence 1", 2,
         "reelcore-sign: missing option for sign: --private-key"},
        {"verify --manifest m --public-key k --sequence 1", 2,
         "reelcore-sign: unknown option for verify: --sequence"},
        {"--help", 0, "usage: reelcore-sign COMMAND [OPTIONS]"},
        {"sign --help", 0, "usage: reelcore-sign COMMAND [OPTIONS]"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(tool(c.args, &out), c.status) << c.args;
        // Only the first line is compared. If the output had no newline, find() would give npos
        // and substr() the whole text.
        EXPECT_EQ(out.substr(0, out.find('\n')), c.first) << c.args;
        // The first line is the error itself, so the usage text has to follow it further down.
        if (c.status == 2) {
            EXPECT_NE(out.find("usage: reelcore-sign"), std::string::npos) << c.args;
        }
    }
    std::string help;
    // The status is not checked again, as the table above already covers --help.
    tool("--help", &help);
    for (const char* option :
         {"--private-key", "--public-key", "--manifest", "--sequence", "--expires-in", "--expires",
          "--packages", "--output", "--signature", "--help", "Default 2592000"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace rc::test
