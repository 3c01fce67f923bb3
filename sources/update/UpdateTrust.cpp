/*
 * Decides whether a manifest may be used. readManifest() turns the JSON into a Manifest and checks
 * only its shape; key() classifies the configured public key; checkSigned() applies the rules that
 * hold beyond the signature. checkSigned() compares against the sequence and digest that accept()
 * keeps in the user store, so accept() must run only after checkSigned() has passed for the same
 * bytes.
 */
#include "sources/update/UpdateTrust.h"

#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "platform/engine/log/Log.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/ManifestSignature.h"

namespace reel {

const char* const kAcceptedSequenceKey = "update-accepted-sequence";
const char* const kAcceptedManifestKey = "update-accepted-manifest-sha256";

namespace {

const char kPublicKeySetting[] = "update_public_key";

// Upper-case digits pass as well as lower-case ones; an empty text fails on its length.
bool isSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    // The cast is needed because isxdigit() is undefined for negative values, which a plain char
    // can hold.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A whole number member (JSON integer, or a double without a fraction).
bool wholeNumber(const Json::Value& v, long long* out) {
    if (v.isInt64()) {
        *out = v.asInt64();
        return true;
    }
    if (v.isUInt64()) return false;  // beyond any sensible sequence or time
    if (v.isDouble()) {
        const double d = v.asDouble();
        // NaN and the range are ruled out first, as converting such a double to long long is
        // undefined. The round trip then finds fractions: 1.5 becomes 1, and 1.0 differs from 1.5.
        if (d != d || d < -9.0e18 || d > 9.0e18 || double((long long)d) != d) return false;
        *out = (long long)d;
        return true;
    }
    return false;
}

// The stored sequence; -1 when none was accepted yet.
long long acceptedSequence() {
    const std::string text = rc::UserDefault::shared().getStringForKey(kAcceptedSequenceKey);
    return text.empty() ? -1 : std::atoll(text.c_str());
}

}  // namespace

// Fills *m as it goes, so after a false return it may be partly filled and must not be used.
bool readManifest(const Json::Value& root, Manifest* m, std::string* why) {
    // Looking up a member by name needs an object, so the type is settled before the first key is
    // read.
    if (!root.isObject()) {
        *why = "the manifest is not a JSON object";
        return false;
    }
    // Looks up one required string. A key that is absent and one set to null both read as null
    // here, and both are reported as missing.
    auto text = [&](const Json::Value& object, const char* key, std::string* out) {
        const Json::Value& v = object[key];
        if (!v.isString()) {
            *why = std::string("\"") + key + "\" is " + (v.isNull() ? "missing" : "not a string");
            return false;
        }
        *out = v.asString();
        return true;
    };
    if (!text(root, "base_url", &m->baseUrl) || !text(root, "main_version", &m->mainVersion) ||
        !text(root, "download_link", &m->downloadLink) ||
        !text(root, "server_url", &m->serverUrl) || !text(root, "version", &m->version))
        return false;
    const Json::Value& res = root["res"];
    if (res.isNull()) return true;
    if (!res.isArray()) {
        *why = "\"res\" is not an array";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < res.size(); ++i) {
        const Json::Value& e = res[i];
        ManifestEntry entry;
        if (!e.isObject()) {
            *why = "entry " + std::to_string(i) + " of \"res\" is not an object";
            return false;
        }
        // The reason from text() gets the entry's index in front, counted from 0: entry 2 of
        // "res": "md5" is missing.
        if (!text(e, "flag", &entry.flag) || !text(e, "name", &entry.name) ||
            !text(e, "md5", &entry.md5)) {
            *why = "entry " + std::to_string(i) + " of \"res\": " + *why;
            return false;
        }
        const Json::Value& sha = e[kManifestSha256Key];
        // A missing or non-string digest is no error here, since unsigned manifests may lack it;
        // it stays empty and checkSigned() decides.
        if (sha.isString()) entry.sha256 = sha.asString();
        m->res.push_back(std::move(entry));
    }
    return true;
}

// *text receives the setting in every case; *why means something only with Unusable.
UpdateTrust::Key UpdateTrust::key(std::string* text, std::string* why) {
    *text = rc::setting(kPublicKeySetting, "");
    if (text->empty()) return Key::None;
    return isUsablePublicKey(*text, why) ? Key::Usable : Key::Unusable;
}

bool UpdateTrust::checkKeyAtLaunch() {
    std::string text, why;
    switch (key(&text, &why)) {
        case Key::None:
            rc::log("warning: content updates are not authenticated (no \"update_public_key\" set)");
            // Having no key does not stop updates; only a key that is set but unreadable does.
            return true;
        case Key::Usable:
            return true;
        case Key::Unusable:
            rc::log("error: the \"update_public_key\" setting is unusable: %s; content updates are "
                    "refused this launch",
                    why.c_str());
            return false;
    }
    return false;
}

bool UpdateTrust::checkSigned(const Json::Value& root, const Manifest& m, const std::string& bytes,
                              long long* sequence, std::string* why) {
    const Json::Value& expires = root[kManifestExpiresKey];
    if (!expires.isNull()) {
        long long at = 0;
        if (!wholeNumber(expires, &at)) {
            *why = "\"expires\" is not a whole number";
            return false;
        }
        const long long now = (long long)std::time(nullptr);
        // The second named by "expires" is already too late: with 1000, a device clock at 999
        // passes and one at 1000 does not.
        if (now >= at) {
            *why = "the manifest expired at " + std::to_string(at) + " (now " +
                   std::to_string(now) + ")";
            return false;
        }
    }
    *sequence = 0;
    const Json::Value& seq = root[kManifestSequenceKey];
    // A missing sequence counts as 0, so such a manifest is refused once a sequence of 1 or more
    // has been accepted.
    if (!seq.isNull() && (!wholeNumber(seq, sequence) || *sequence < 0)) {
        *why = "\"sequence\" is not a whole number of at least 0";
        return false;
    }
    const long long last = acceptedSequence();
    // Keeps an older signed manifest from replacing a newer one: after 7 was accepted, 6 is
    // refused, 7 goes on to the digest comparison and 8 passes.
    if (*sequence < last) {
        *why = "release sequence " + std::to_string(*sequence) +
               " is lower than the last accepted " + std::to_string(last);
        return false;
    }
    if (*sequence == last) {
        // The same manifest is met again on later launches, for example when an install was cut
        // short, so an equal sequence has to pass as long as the bytes are the same.
        const std::string accepted =
            rc::UserDefault::shared().getStringForKey(kAcceptedManifestKey);
        // A device that kept no digest (accepted before digests were kept)
        // takes the first manifest of that sequence it meets.
        if (!accepted.empty() && accepted != sha256Hex(bytes)) {
            *why = "release sequence " + std::to_string(*sequence) +
                   " was accepted before with other content (a sequence is used once)";
            return false;
        }
    }
    for (std::size_t i = 0; i < m.res.size(); ++i) {
        // Only entries with flag "0" go to the package queue; the others are merely noted in the
        // store, so their digest is not demanded.
        if (m.res[i].flag == "0" && !isSha256Hex(m.res[i].sha256)) {
            *why = "entry " + std::to_string(i) + " of \"res\" has no SHA-256";
            return false;
        }
    }
    return true;
}

// The two values belong together: checkSigned() compares the digest only when the sequence is
// equal. The caller has to flush the store for them to last.
void UpdateTrust::accept(long long sequence, const std::string& bytes) {
    rc::UserDefault& store = rc::UserDefault::shared();
    store.setStringForKey(kAcceptedSequenceKey, std::to_string(sequence));
    store.setStringForKey(kAcceptedManifestKey, sha256Hex(bytes));
}

}  // namespace reel
