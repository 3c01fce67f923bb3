// The signature beside a manifest comes from the network and the public key
// from a setting: any signature text, key text and manifest bytes give a
// plain yes or no, never an exception, a crash or a hang. The input is
// KEY \0 SIGNATURE \0 MANIFEST (missing parts are empty); with no key part
// a fixed valid key is used, so the signature text is what is fuzzed.
#include <cstdint>
#include <string>

#include "sources/update/ManifestSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t a = input.find('\0');
    const std::size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
    std::string key = input.substr(0, a);
    const std::string signature = a == std::string::npos
                                      ? input
                                      : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    const std::string manifest = b == std::string::npos ? "" : input.substr(b + 1);
    if (key.empty()) key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    std::string why, bytes;
    reel::verifyDetachedSignature(key, manifest, signature, &why);
    reel::isUsablePublicKey(key, &why);
    if (reel::base64Decode(signature, &bytes) && reel::base64Encode(bytes).size() % 4 != 0)
        __builtin_trap();  // an encoding is always whole quads
    reel::sha256Hex(manifest);
    return 0;
}
