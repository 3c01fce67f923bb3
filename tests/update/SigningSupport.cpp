/*
 * Runs the release tool as a child process and builds signed releases on top of it. The signer
 * makes one key pair when constructed and uses it for every signature until its destructor deletes
 * the folder. publish() writes the manifest and the version file into the server's content folder,
 * then lets sign() run the tool on that manifest. Packages must be in the server's folder before
 * either is called, since the tool is pointed at them.
 */
#include "tests/update/SigningSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace updatetest {

int runSignTool(const std::string& args, std::string* output) {
    // The line goes through a shell, so arguments with spaces or special characters need quoting
    // by the caller. Standard error is merged in, so usage errors reach *output too.
    const std::string command = std::string(SIGN_TOOL) + " " + args + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // Closed only after reading to the end, so the child is not cut off while it still writes.
    const int status = ::pclose(pipe);
    if (output) *output = text;
    // A tool ended by a signal has no exit status and gives -1, like a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReleaseSigner::ReleaseSigner() : folder_(makeTempDir("update-keys")) {
    if (runSignTool("keygen --private-key " + folder_ + "private.pem --public-key " + folder_ +
                    "public.txt") == 0)
        publicKey_ = readFile(folder_ + "public.txt");
}

ReleaseSigner::~ReleaseSigner() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool ReleaseSigner::sign(UpdateServer& server, const std::string& path, long long sequence,
                         const std::string& args, std::string* output) {
    return runSignTool("sign --private-key " + folder_ + "private.pem --manifest " + path +
                           " --packages " + server.content() + "packages --sequence " +
                           std::to_string(sequence) + " " + args,
                       output) == 0;
}

bool ReleaseSigner::publish(UpdateServer& server, const std::string& manifestText,
                            const std::string& version, long long sequence, const std::string& args,
                            std::string* output) {
    std::string m = manifestText;
    const std::string path = "\"/packages/\"";
    // A manifest without this exact value is signed as it stands.
    const std::size_t at = m.find(path);
    if (at != std::string::npos)
        m.replace(at, path.size(), "\"" + server.http().url("/packages/") + "\"");
    server.setManifest(m);
    server.setVersion(version);
    return sign(server, server.content() + rc::devserver::UpdateRole::kManifestPath, sequence, args,
                output);
}

}  // namespace updatetest
