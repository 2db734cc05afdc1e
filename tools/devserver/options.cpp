/*
 * Turns the command line into an Options value, starting from the struct's defaults and
 * overwriting one field per flag. Parsing stops at the first bad argument and returns a message,
 * leaving it to the caller to print that and the usage text. Apart from the port, values are
 * stored as given and are checked where they are used.
 */
#include "options.h"

#include <charconv>

namespace devserver {

// The defaults quoted here are typed by hand and repeat those in Options, so the two have to
// change together. The extern declaration in the header gives this constant external linkage,
// which a const at namespace scope would otherwise lack.
const char* const kUsage =
    "Usage: ravo-devserver [--port N] [--data FOLDER] [--client-id ID] [--client-secret SECRET]\n"
    "                      [--email EMAIL] [--password PASSWORD]\n"
    "  --port           port on 127.0.0.1 (default 8765; 0 picks a free one)\n"
    "  --data           folder for uploaded files and server state (default ./ravo-devserver-data)\n"
    "  --client-id      OAuth client id the app must present (default ravo-desktop)\n"
    "  --client-secret  OAuth client secret the app must present (default: the app's default)\n"
    "  --email          demo account e-mail (default demo@ravo.local)\n"
    "  --password       demo account password (default ravo-demo)\n"
    "  --update-version VERSION   offer this version in the update manifest (default: no offer)\n"
    "  --update-critical VALUE    the offer's critical attribute, as written (\"1\", \"true\"; default "
    "none)\n"
    "  --update-payload NAME      the file inside the generated update archive (default "
    "RavoInstaller.AppImage)\n"
    "  --update-archive FILE      serve this file as the update archive instead\n"
    "  --update-signing-key FILE  the Ed25519 private key (PEM) that signs updates (default: a new one each "
    "start)\n"
    "                             Under /unsigned/beta/, /tampered/beta/, /older/beta/ and /replayed/beta/ "
    "the\n"
    "                             offer is served unsigned, with altered bytes, as a signed critical version "
    "1.0,\n"
    "                             and as that signed 1.0 archive offered as version 99.0.\n"
    "  --ffmpeg PATH              the ffmpeg the FFmpeg mirror serves (default: the one on PATH; none: no "
    "mirror)\n";

// A flag given twice keeps its last value: "--port 1 --port 2" ends with 2.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Help takes no value, so it is handled before the next argument is fetched. Parsing goes on
    // afterwards, so "--help --port x" still returns the port error.
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      continue;
    }
    // Each flag from here on uses up the following argument, whatever it looks like: "--email
    // --port" stores "--port" as the e-mail.
    if (i + 1 >= argc) return std::unexpected("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--port") {
      int port = -1;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars stops at the first character it can't use, so "80a" yields 80 with end at the
      // 'a', and the end check refuses it. An empty value sets error, "70000" fails the range
      // check, and 0 passes because it asks for any free port.
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        return std::unexpected("invalid port: " + value);
      }
      options.port = port;
    } else if (flag == "--data") {
      options.data = value;
    } else if (flag == "--client-id") {
      options.client_id = value;
    } else if (flag == "--client-secret") {
      options.client_secret = value;
    } else if (flag == "--email") {
      options.email = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--update-version") {
      options.update.version = value;
    } else if (flag == "--update-critical") {
      options.update.critical = value;
    } else if (flag == "--update-payload") {
      options.update.payload = value;
    } else if (flag == "--update-archive") {
      options.update.archive_file = value;
    } else if (flag == "--update-signing-key") {
      // Only the path is kept; the key is read later by SigningKey::from_pem_file, so a wrong file
      // is reported there.
      options.update.signing_key = value;
    } else if (flag == "--ffmpeg") {
      // "none" and an empty value get no special handling here: main skips the mirror for the
      // first, and build_ffmpeg_mirror searches PATH for the second.
      options.ffmpeg_mirror.ffmpeg = value;
    } else {
      return std::unexpected("unknown option " + flag);
    }
  }
  return options;
}

}  // namespace devserver
