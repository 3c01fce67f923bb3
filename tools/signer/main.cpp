// reelcore-sign: a studio's release step for content updates.
//
//   reelcore-sign keygen  --private-key FILE --public-key FILE
//   reelcore-sign release --server DIR [--content DIR]... [--previous DIR]
//                         [--version TEXT] [--base-url URL] [--main-version V]
//                         [--download-link URL] [--server-url ADDRESS]
//                         [--private-key FILE [--expires-in SECONDS | --expires UNIX_TIME]]
//                         [--sequence N] [--force-sequence yes]
//   reelcore-sign sign    --private-key FILE --manifest FILE --sequence N
//                         [--expires-in SECONDS | --expires UNIX_TIME]
//                         [--packages DIR] [--output FILE] [--force-sequence yes]
//   reelcore-sign verify  (--server DIR | --manifest FILE [--signature FILE])
//                         [--public-key KEY] [--packages DIR]
//
// Options are "--name value" or "--name=value". Exit status: 0 done
// (verify: valid), 1 failed (verify: invalid; the reason on one line), 2 bad
// command line (one line naming it, then the usage). Private keys are PEM
// (PKCS#8) files readable by their owner only; nothing prints a private key.
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/signer/Commands.h"

namespace {

// One string made of adjacent literals, printed on standard output for --help and on standard
// error after a usage error. It is separate from the table in commands(), so an option added,
// removed or renamed there has to be changed here by hand.
const char kUsage[] =
    "usage: reelcore-sign COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  keygen   make an Ed25519 key pair for signing update manifests\n"
    "  release  write the next release into an update server's folder, laid out as the\n"
    "           server serves it: a package (ZIP) from each content folder, the manifest\n"
    "           with every key the game reads and each package's MD5 and SHA-256, with a\n"
    "           private key the expiry and the signature (\".sig\"), and the version file;\n"
    "           the sequence goes above the release it replaces. Then checks it as verify\n"
    "  sign     add each package's SHA-256, the expiry and the release sequence to a\n"
    "           manifest, write it, and write its detached signature beside it (\".sig\")\n"
    "  verify   check a release as a device meets it: the signature (with --public-key),\n"
    "           the expiry, every key the game requires, the version file (with --server),\n"
    "           and every package the manifest lists: there, with its MD5 and SHA-256, and\n"
    "           readable as the game unpacks it\n"
    "\n"
    "options (\"--name value\" or \"--name=value\"):\n"
    "  --private-key FILE    keygen: where the private key is written (PEM, mode 0600;\n"
    "                        an existing file is never overwritten); sign: the key to\n"
    "                        sign with; release: sign the release with it (without it\n"
    "                        the release is unsigned). No default.\n"
    "  --public-key VALUE    keygen: FILE the public key is written to (base64, the\n"
    "                        value of the \"update_public_key\" setting); verify: a file\n"
    "                        holding the key, or the key itself (base64 or PEM); the\n"
    "                        release must be signed with it. Default (verify): the\n"
    "                        release must be unsigned.\n"
    "  --server DIR          release: the update server's folder the release is written\n"
    "                        to (static/spinaura/zokandroid/version_1.1.html and\n"
    "                        repository_1.1.json, the packages under the path of\n"
    "                        base_url); the release it holds is the one replaced.\n"
    "                        verify: the server folder to check whole. No default.\n"
    "  --content DIR         release: a folder of files as they are installed in the\n"
    "                        app's writable folder; it becomes one package, named after\n"
    "                        the folder and its digest (NAME-<12 hex>.zip), the same\n"
    "                        bytes for the same files. Repeatable (each file in one\n"
    "                        folder only). Default: the packages of the previous\n"
    "                        release, carried over (a new expiry or address, say).\n"
    "  --previous DIR        release: the server folder of the release this one\n"
    "                        follows (its sequence, keys and packages). Default: --server.\n"
    "  --version TEXT        release: the content version. Required with --content, and\n"
    "                        other than the previous release's. Default: the previous\n"
    "                        release's.\n"
    "  --base-url URL        release: where the packages are fetched (the name is\n"
    "                        appended); ends with \"/\"; absolute (http:// or https://)\n"
    "                        when signed, a path (\"/packages/\") only for the dev server.\n"
    "  --main-version V      release: the oldest app version that runs this content\n"
    "                        (compared byte by byte; \"\" lets every app run it).\n"
    "  --download-link URL   release: the app's store page.\n"
    "  --server-url ADDRESS  release: the game server's address.\n"
    "                        These four default to the previous release's values.\n"
    "  --manifest FILE       sign, verify: the manifest. No default.\n"
    "  --sequence N          sign: the release sequence, a whole number >= 0 that must\n"
    "                        grow with every release. No default. release: default one\n"
    "                        above the release replaced (1 for a first release).\n"
    "  --expires-in SECONDS  sign, release: the manifest expires this long after now.\n"
    "                        Default 2592000 (30 days).\n"
    "  --expires UNIX_TIME   sign, release: the manifest expires at this time instead.\n"
    "  --packages DIR        sign, verify: where the packages the manifest lists are.\n"
    "                        Default: under the path of base_url in the server folder\n"
    "                        the manifest sits in at its fixed path, else the manifest's\n"
    "                        folder.\n"
    "  --output FILE         sign: where the signed manifest goes (its signature goes\n"
    "                        to FILE.sig). Default: the manifest itself. When a signed\n"
    "                        manifest is there already, --sequence must be above its\n"
    "                        sequence (devices refuse a sequence used before).\n"
    "  --force-sequence yes  sign, release: sign even when the sequence is not above\n"
    "                        the one of the signed manifest replaced. Default: refuse.\n"
    "  --signature FILE      verify: the detached signature. Default: the manifest + \".sig\".\n"
    "  --help, -h            this text.\n"
    "\n"
    "exit status: 0 done or valid, 1 failed or invalid, 2 bad command line.\n";

// The rules main applies to one command's options before the command runs. Rules that tie several
// options together do not fit here and are checked in code, such as the choice between --server
// and --manifest in verifyCommand.
struct Command {
    // Every option the command accepts has to be in this list, the required, repeatable and
    // possibly empty ones too, because main tests it first.
    std::vector<std::string> allowed;
    std::vector<std::string> required;
    // An option outside this set may be given once; a second one is a usage error instead of
    // silently replacing the first.
    std::set<std::string> repeatable;
    std::set<std::string> mayBeEmpty;  // manifest texts that may be "" ("" main_version: any app)
};

// The table is built on the first call and stays for the rest of the run, so main can keep a
// reference to one of its rows.
const std::map<std::string, Command>& commands() {
    // The braces in each row follow the field order of Command: allowed, required, repeatable,
    // mayBeEmpty. The two last are both sets of strings, so swapping them would still compile.
    static const std::map<std::string, Command> table = {
        {"keygen", {{"--private-key", "--public-key"}, {"--private-key", "--public-key"}, {}, {}}},
        {"sign",
         {{"--private-key", "--manifest", "--sequence", "--expires-in", "--expires", "--packages",
           "--output", "--force-sequence"},
          {"--private-key", "--manifest", "--sequence"},
          {},
          {}}},
        {"verify",
         {{"--public-key", "--manifest", "--server", "--signature", "--packages"}, {}, {}, {}}},
        {"release",
         {{"--server", "--content", "--previous", "--version", "--base-url", "--main-version",
           "--download-link", "--server-url", "--private-key", "--sequence", "--force-sequence",
           "--expires-in", "--expires"},
          {"--server"},
          {"--content"},
          {"--main-version", "--download-link", "--server-url"}}},
    };
    return table;
}

}  // namespace

namespace signer {

// Returns the exit status instead of exiting, so a caller can report and leave with one return
// statement. The usage goes through "%s" and is not itself read as a format.
int usageError(const std::string& what) {
    std::fprintf(stderr, "reelcore-sign: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// For a command line that was understood but whose work failed: one line without the usage, and
// status 1 where usageError gives 2.
int failure(const std::string& what) {
    std::fprintf(stderr, "reelcore-sign: %s\n", what.c_str());
    return 1;
}

}  // namespace signer

// Works in three steps: find the command's row, collect its options under that row's rules, then
// run the command. A mistake found in the first two steps returns before any command has touched a
// file.
int main(int argc, char** argv) {
    using signer::usageError;
    // Help is looked for in all arguments before anything is checked, so "reelcore-sign sign
    // --help" prints the usage and returns 0 although required options are missing. The words
    // count even where they stand as another option's value.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc < 2) return usageError("no command");
    const std::string name = argv[1];
    // Looked up with find because the table is const, and a name without a row has to be told
    // apart from a known one.
    const auto it = commands().find(name);
    if (it == commands().end()) return usageError("unknown command: " + name);
    const Command& command = it->second;
    signer::Options options;
    // Starts at 2, after the program name and the command, and takes one option per round together
    // with its value.
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i], value;
        const std::size_t equals = option.find('=');
        const bool joined = option.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (joined) {
            // The value is copied out before resize cuts it off the option.
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        // Compared after the split, so both ways of writing an option match the same table entry,
        // and the error names the option without its value. A stray word without dashes ends up
        // here as an unknown option too.
        bool known = false;
        for (const std::string& a : command.allowed) known = known || a == option;
        if (!known) return usageError("unknown option for " + name + ": " + option);
        if (!joined) {
            // The next argument is taken as the value whatever it looks like, so "--version
            // --content" makes "--content" the version. Moving i forward keeps the value from
            // being read as an option in the next round.
            if (i + 1 >= argc) return usageError("missing value for " + option);
            value = argv[++i];
        }
        // Covers both forms, "--version=" as well as an empty argument after "--version". Only the
        // options in mayBeEmpty pass, so the commands can tell an option given as empty from one
        // left out.
        if (value.empty() && !command.mayBeEmpty.count(option))
            return usageError("bad value for " + option + ": empty");
        // Has to come before the push_back below, which would make the first use look like a
        // repeat.
        if (options.has(option) && !command.repeatable.count(option))
            return usageError("option given twice: " + option);
        // The values of an option are kept as a list in command line order, which is how several
        // --content folders reach the release command.
        options.values[option].push_back(value);
    }
    // Checked after the loop because options may come in any order. The first missing one in table
    // order is named.
    for (const std::string& r : command.required)
        if (!options.has(r)) return usageError("missing option for " + name + ": " + r);
    // Both set the expiry, so giving the two together is refused instead of letting one win. Only
    // sign and release get this far with them, as the other commands do not allow these options.
    if (options.has("--expires") && options.has("--expires-in"))
        return usageError("--expires and --expires-in exclude each other");
    // An exception derived from std::exception that leaves a command, such as a failed allocation,
    // becomes one error line and status 1 instead of ending the program through terminate.
    try {
        if (name == "keygen") return signer::keygenCommand(options);
        if (name == "sign") return signer::signCommand(options);
        if (name == "verify") return signer::verifyCommand(options);
        // No test is needed for the last name, since the lookup above let through only the table's
        // four commands. A new row in the table needs its own branch before this line, or it would
        // run as a release.
        return signer::releaseCommand(options);
    } catch (const std::exception& e) {
        return signer::failure(e.what());
    }
}
