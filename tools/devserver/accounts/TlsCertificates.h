// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made with OpenSSL, so that a loopback HTTPS server can be
// verified by clients given the CA file.
#pragma once

#include <string>

namespace rc::devserver {

struct TlsFiles {
    std::string caFile;    // PEM certificate of the CA (what clients verify against)
    std::string certFile;  // PEM server certificate, signed by the CA
    std::string keyFile;   // PEM private key of the server certificate
};

// Writes ca.pem, server.pem and server.key into directory (which must
// exist), the key readable by the owner only. Returns false with a message
// in error when OpenSSL or a file write fails. Any thread.
bool makeTlsFiles(const std::string& directory, TlsFiles& files, std::string& error);

}  // namespace rc::devserver
