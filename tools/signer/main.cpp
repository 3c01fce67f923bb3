// reelcore-sign: a studio's release step for signed content updates.
//
//   reelcore-sign keygen --private-key FILE --public-key FILE
//   reelcore-sign sign   --private-key FILE --manifest FILE --sequence N
//                        [--expires-in SECONDS | --expires UNIX_TIME]
//                        [--packages DIR] [--output FILE] [--force-sequence yes]
//   reelcore-sign verify --public-key KEY --manifest FILE [--signature FILE]
//                        [--packages DIR]
//
// Exit status: 0 done (verify: valid), 1 failed (verify: invalid; the reason
// on one line), 2 bad command line (one line naming it, then the usage).
// Private keys are PEM (PKCS#8) files readable by their owner only; nothing
// prints a private key.
#include <fcntl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sources/update/ManifestSignature.h"

namespace {

const char kUsage[] =
    "usage: reelcore-sign COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  keygen   make an Ed25519 key pair for signing update manifests\n"
    "  sign     add each package's SHA-256, the expiry and the release sequence to a\n"
    "           manifest, write it, and write its detached signature beside it (\".sig\")\n"
    "  verify   check a signed manifest: signature, expiry, and the SHA-256 of each\n"
    "           package found beside it\n"
    "\n"
    "options:\n"
    "  --private-key FILE    keygen: where the private key is written (PEM, mode 0600;\n"
    "                        an existing file is never overwritten); sign: the key to\n"
    "                        sign with. No default.\n"
    "  --public-key VALUE    keygen: FILE the public key is written to (base64, the\n"
    "                        value of the \"update_public_key\" setting); verify: a file\n"
    "                        holding the key, or the key itself (base64 or PEM).\n"
    "                        No default.\n"
    "  --manifest FILE       sign, verify: the manifest. No default.\n"
    "  --sequence N          sign: the release sequence, a whole number >= 0 that must\n"
    "                        grow with every release. No default.\n"
    "  --expires-in SECONDS  sign: the manifest expires this long after now.\n"
    "                        Default 2592000 (30 days).\n"
    "  --expires UNIX_TIME   sign: the manifest expires at this time instead.\n"
    "  --packages DIR        sign, verify: where the packages the manifest lists are.\n"
    "                        Default: the manifest's folder.\n"
    "  --output FILE         sign: where the signed manifest goes (its signature goes\n"
    "                        to FILE.sig). Default: the manifest itself. When a signed\n"
    "                        manifest is there already, --sequence must be above its\n"
    "                        sequence (devices refuse a sequence used before).\n"
    "  --force-sequence yes  sign: sign even when --sequence is not above the one of\n"
    "                        the signed manifest replaced. Default: refuse.\n"
    "  --signature FILE      verify: the detached signature. Default: the manifest + \".sig\".\n"
    "  --help                this text.\n"
    "\n"
    "exit status: 0 done or valid, 1 failed or invalid, 2 bad command line.\n";

int usageError(const std::string& what) {
    std::fprintf(stderr, "reelcore-sign: %s\n%s", what.c_str(), kUsage);
    return 2;
}

int failure(const std::string& what) {
    std::fprintf(stderr, "reelcore-sign: %s\n", what.c_str());
    return 1;
}

bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return false;
    *out = bytes.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode, bool exclusive) {
    const std::string temporary = exclusive ? path : path + ".new";
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0 && ::close(fd) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return exclusive || std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool wholeNumber(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool parseJson(const std::string& bytes, Json::Value* root, std::string* why) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), root, &errors)) {
            *why = "not JSON: " + errors;
            return false;
        }
    } catch (const std::exception& e) {
        *why = std::string("not JSON: ") + e.what();
        return false;
    }
    if (!root->isObject()) {
        *why = "not a JSON object";
        return false;
    }
    return true;
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

int keygen(const std::map<std::string, std::string>& o) {
    Key key;
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
            return failure("EVP_PKEY_keygen failed");
        key.reset(made);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failure("PEM_write_bio_PrivateKey failed");
    char* pem = nullptr;
    const long pemLength = BIO_get_mem_data(bio.get(), &pem);
    unsigned char raw[32];
    std::size_t rawLength = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength) != 1)
        return failure("EVP_PKEY_get_raw_public_key failed");
    const std::string publicKey =
        reel::base64Encode(std::string(reinterpret_cast<char*>(raw), rawLength));

    const std::string& privatePath = o.at("--private-key");
    if (!writeFile(privatePath, std::string(pem, std::size_t(pemLength)), 0600, true))
        return failure("cannot create " + privatePath + ": " + std::strerror(errno) +
                       " (an existing key is never overwritten)");
    const std::string& publicPath = o.at("--public-key");
    if (!writeFile(publicPath, publicKey + "\n", 0644, false)) {
        ::unlink(privatePath.c_str());
        return failure("cannot write " + publicPath + ": " + std::strerror(errno));
    }
    std::printf("%s\n", publicKey.c_str());
    return 0;
}

// The sequence of the signed manifest at `path` that a signing replaces: -1
// when there is none (no file, or one without a signature beside it or
// without a sequence). False with *why when it cannot be read.
bool replacedSequence(const std::string& path, long long* sequence, std::string* why) {
    std::string bytes, signature;
    if (!readFile(path, &bytes) || !readFile(path + ".sig", &signature)) return true;
    Json::Value root;
    if (!parseJson(bytes, &root, why)) return true;  // not a manifest: nothing to compare with
    const Json::Value& seq = root[reel::kManifestSequenceKey];
    if (seq.isIntegral()) *sequence = seq.asInt64();
    return true;
}

int sign(const std::map<std::string, std::string>& o) {
    long long sequence = 0;
    if (!wholeNumber(o.at("--sequence"), &sequence))
        return usageError("bad value for --sequence: " + o.at("--sequence"));
    long long expires = 0;
    if (o.count("--expires")) {
        if (!wholeNumber(o.at("--expires"), &expires))
            return usageError("bad value for --expires: " + o.at("--expires"));
    } else {
        long long in = 2592000;
        if (o.count("--expires-in") && !wholeNumber(o.at("--expires-in"), &in))
            return usageError("bad value for --expires-in: " + o.at("--expires-in"));
        expires = (long long)std::time(nullptr) + in;
    }
    const std::string& manifestPath = o.at("--manifest");
    const std::string packages =
        o.count("--packages") ? o.at("--packages") + "/" : folderOf(manifestPath);
    const std::string output = o.count("--output") ? o.at("--output") : manifestPath;

    if (!o.count("--force-sequence")) {
        long long replaced = -1;
        std::string why;
        if (!replacedSequence(output, &replaced, &why)) return failure(why);
        if (replaced >= 0 && sequence <= replaced)
            return failure("sequence " + std::to_string(sequence) +
                           " is not above the sequence " + std::to_string(replaced) +
                           " of the signed manifest " + output +
                           " it replaces; devices refuse a sequence used before "
                           "(--force-sequence yes signs anyway)");
    } else if (o.at("--force-sequence") != "yes") {
        return usageError("bad value for --force-sequence: " + o.at("--force-sequence"));
    }

    std::string pem;
    if (!readFile(o.at("--private-key"), &pem))
        return failure("cannot read the private key file " + o.at("--private-key") + ": " +
                       std::strerror(errno));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    OPENSSL_cleanse(&pem[0], pem.size());
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return failure("the private key file does not hold an Ed25519 private key");

    std::string bytes, why;
    Json::Value root;
    if (!readFile(manifestPath, &bytes)) return failure("cannot read " + manifestPath);
    if (!parseJson(bytes, &root, &why)) return failure(manifestPath + " is " + why);
    Json::Value& res = root["res"];
    if (!res.isNull() && !res.isArray()) return failure(manifestPath + ": \"res\" is not an array");
    if (res.isArray()) {
        for (Json::Value& entry : res) {
            if (!entry.isObject() || !entry["name"].isString())
                return failure(manifestPath + ": an entry of \"res\" has no \"name\"");
            const std::string name = entry["name"].asString();
            const bool installed = !entry["flag"].isString() || entry["flag"].asString() == "0";
            std::string package;
            if (name.find("..") != std::string::npos || !readFile(packages + name, &package)) {
                if (installed) return failure("package " + packages + name + " not found");
                continue;
            }
            if (entry["md5"].isString() && lower(entry["md5"].asString()) != reel::md5Hex(package))
                return failure("package " + packages + name + " does not have the manifest's MD5 " +
                               entry["md5"].asString());
            entry[reel::kManifestSha256Key] = reel::sha256Hex(package);
        }
    }
    root[reel::kManifestSequenceKey] = Json::Int64(sequence);
    root[reel::kManifestExpiresKey] = Json::Int64(expires);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    const std::string signedBytes = Json::writeString(writer, root) + "\n";

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t signatureLength = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &signatureLength,
                       reinterpret_cast<const unsigned char*>(signedBytes.data()),
                       signedBytes.size()) != 1)
        return failure("EVP_DigestSign failed");
    const std::string signatureText =
        reel::base64Encode(std::string(reinterpret_cast<char*>(signature), signatureLength)) + "\n";
    if (!writeFile(output, signedBytes, 0644, false))
        return failure("cannot write " + output + ": " + std::strerror(errno));
    if (!writeFile(output + ".sig", signatureText, 0644, false))
        return failure("cannot write " + output + ".sig: " + std::strerror(errno));
    std::printf("signed %s (sequence %lld, expires %lld) -> %s.sig\n", output.c_str(), sequence,
                expires, output.c_str());
    return 0;
}

int verify(const std::map<std::string, std::string>& o) {
    std::string publicKey = o.at("--public-key");
    std::string fromFile, why;
    errno = 0;
    if (readFile(publicKey, &fromFile)) {
        publicKey = fromFile;
    } else {
        const int err = errno ? errno : ENOENT;
        // Neither a readable file nor a key: say so, not what the path
        // would mean as key text.
        if (!reel::isUsablePublicKey(publicKey, &why))
            return failure("cannot read the public key file " + publicKey + ": " +
                           std::strerror(err) + " (and the value is not a key itself)");
    }
    if (!reel::isUsablePublicKey(publicKey, &why)) return failure(why);
    const std::string& manifestPath = o.at("--manifest");
    const std::string signaturePath =
        o.count("--signature") ? o.at("--signature") : manifestPath + ".sig";
    const std::string packages =
        o.count("--packages") ? o.at("--packages") + "/" : folderOf(manifestPath);
    std::string bytes, signature;
    if (!readFile(manifestPath, &bytes)) return failure("cannot read " + manifestPath);
    if (!readFile(signaturePath, &signature)) return failure("cannot read " + signaturePath);
    if (!reel::verifyDetachedSignature(publicKey, bytes, signature, &why))
        return failure("invalid: " + why);
    Json::Value root;
    if (!parseJson(bytes, &root, &why)) return failure("invalid: the manifest is " + why);
    const Json::Value& expires = root[reel::kManifestExpiresKey];
    if (expires.isIntegral() && expires.asInt64() <= (long long)std::time(nullptr))
        return failure("invalid: the manifest expired at " + std::to_string(expires.asInt64()));
    int checked = 0;
    if (root["res"].isArray()) {
        for (const Json::Value& entry : root["res"]) {
            if (!entry.isObject() || !entry["name"].isString()) continue;
            const std::string name = entry["name"].asString();
            const bool installed = !entry["flag"].isString() || entry["flag"].asString() == "0";
            if (installed && !entry[reel::kManifestSha256Key].isString())
                return failure("invalid: entry " + name + " has no sha256");
            std::string package;
            if (name.find("..") != std::string::npos || !readFile(packages + name, &package))
                continue;
            if (lower(entry[reel::kManifestSha256Key].asString()) != reel::sha256Hex(package))
                return failure("invalid: package " + packages + name +
                               " does not match its signed SHA-256");
            ++checked;
        }
    }
    std::printf("valid: %s (sequence %s, expires %s, %d package%s checked)\n", manifestPath.c_str(),
                root[reel::kManifestSequenceKey].isIntegral()
                    ? std::to_string(root[reel::kManifestSequenceKey].asInt64()).c_str()
                    : "none",
                expires.isIntegral() ? std::to_string(expires.asInt64()).c_str() : "never", checked,
                checked == 1 ? "" : "s");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc < 2) return usageError("no command");
    const std::string command = argv[1];
    const std::map<std::string, std::vector<std::string>> allowed = {
        {"keygen", {"--private-key", "--public-key"}},
        {"sign",
         {"--private-key", "--manifest", "--sequence", "--expires-in", "--expires", "--packages",
          "--output", "--force-sequence"}},
        {"verify", {"--public-key", "--manifest", "--signature", "--packages"}},
    };
    const std::map<std::string, std::vector<std::string>> required = {
        {"keygen", {"--private-key", "--public-key"}},
        {"sign", {"--private-key", "--manifest", "--sequence"}},
        {"verify", {"--public-key", "--manifest"}},
    };
    auto it = allowed.find(command);
    if (it == allowed.end()) return usageError("unknown command: " + command);
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        bool known = false;
        for (const std::string& a : it->second) known = known || a == name;
        if (!known) return usageError("unknown option for " + command + ": " + name);
        if (i + 1 >= argc) return usageError("missing value for " + name);
        const std::string value = argv[++i];
        if (value.empty()) return usageError("bad value for " + name + ": empty");
        if (options.count(name)) return usageError("option given twice: " + name);
        options[name] = value;
    }
    for (const std::string& r : required.at(command))
        if (!options.count(r)) return usageError("missing option for " + command + ": " + r);
    if (options.count("--expires") && options.count("--expires-in"))
        return usageError("--expires and --expires-in exclude each other");
    try {
        if (command == "keygen") return keygen(options);
        if (command == "sign") return sign(options);
        return verify(options);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
