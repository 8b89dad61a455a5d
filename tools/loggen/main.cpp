// quorvex-loggen: writes synthetic ground-station logs for samples, tests and
// benchmarks.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/loggen/loggen.h"
#include "tools/loggen/monitor_format.h"

namespace {

// Printed to stdout for help with exit code 0, and after each argument error through Fail.
constexpr char kUsage[] =
    "usage:\n"
    "  quorvex-loggen pass [--seed N] [--records N] [--start \"YYYY-MM-DD hh:mm:ss.mmm\"]\n"
    "                      [--interval SECONDS] [--first-counter N] [--noise]\n"
    "                      [--binary-time] [--values realistic|full-range] -o FILE\n"
    "  quorvex-loggen large --bytes N[K|M|G] [--seed N] [--values realistic|full-range]\n"
    "                       -o FILE\n"
    "  quorvex-loggen packets [--seed N] [--records N] -o FILE\n"
    "\n"
    "pass   one pass over a ground station, a timestamp frame before each telemetry\n"
    "       frame; --noise adds stray bytes, other stations' frames, a timestamp\n"
    "       without UTC, a short telemetry frame and a frame with broken escapes;\n"
    "       --binary-time writes the times as gr-satellites and SatNOGS do: 8 bytes,\n"
    "       milliseconds since 1970, big-endian\n"
    "large  passes one after another until FILE holds at least the given size;\n"
    "       FILE is replaced\n"
    "--values  realistic (the default): values drift plausibly over a pass;\n"
    "       full-range: each value field drawn uniformly over its raw range, so that\n"
    "       about every other telemetry frame holds an escape\n"
    "packets  a pass as Dire Wolf monitor-format lines for gen_packets, one frame a\n"
    "       line (SOURCE>DEST:info, bytes that are not printable as <0xNN>)\n";

// Usage errors exit with 2, unlike the 1 that main returns when the output cannot be written.
int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvex-loggen: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// A whole non-negative number, optionally followed by K, M or G (powers of 1024).
bool ParseCount(std::string_view text, std::uint64_t& value, bool allowSuffix = false) {
  // The suffix is only recognised with allowSuffix; any other trailing letter leaves scale at 1
  // and the text whole, so the digit loop rejects it. "64M" gives 64 * 2^20 = 67108864.
  std::uint64_t scale = 1;
  if (allowSuffix && !text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = 1ull << 10;
        break;
      case 'M':
      case 'm':
        scale = 1ull << 20;
        break;
      case 'G':
      case 'g':
        scale = 1ull << 30;
        break;
      default:
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  // An empty text, including a bare "K", is refused, and twelve digits at most keep the
  // accumulated number below 10^12.
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value *= scale;
  return true;
}

// The numbers are held at 64 bits so that Parse can range-check them before main narrows them into
// PassOptions; the defaults match those of PassOptions.
struct Arguments {
  std::string command;
  std::string output;
  std::uint64_t seed = 1;
  std::uint64_t records = 60;
  std::uint64_t bytes = 0;
  std::uint64_t firstCounter = 100;
  double interval = 10.0;
  std::string start = "2017-07-11 12:34:56.789";
  bool noise = false;
  bool binaryTime = false;
  quorvex::loggen::ValueSpread values = quorvex::loggen::ValueSpread::Realistic;
};

// Returns "" when the arguments are usable, else what is wrong with them.
std::string Parse(const std::vector<std::string_view>& args, Arguments& a) {
  // The first argument must be the command; options follow in any order, and a later repeat of an
  // option overrides an earlier one.
  if (args.empty()) return "no command";
  a.command = args[0];
  if (a.command != "pass" && a.command != "large" && a.command != "packets") return "unknown command " + a.command;
  bool bytesGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view option = args[i];
    if (option == "--noise") {
      a.noise = true;
      continue;
    }
    if (option == "--binary-time") {
      a.binaryTime = true;
      continue;
    }
    // Every option other than the two flags takes the next argument as its value, whatever it
    // reads, so "-o --noise" names a file "--noise".
    if (i + 1 >= args.size()) return "missing value after " + std::string(option);
    const std::string_view value = args[++i];
    bool ok = true;
    if (option == "-o") {
      a.output = value;
    } else if (option == "--seed") {
      // The upper bounds fit the uint32_t seed, int record count and uint16_t counter that main
      // casts these to.
      ok = ParseCount(value, a.seed) && a.seed <= 0xFFFFFFFFu;
    } else if (option == "--records") {
      ok = ParseCount(value, a.records) && a.records <= 100000;
    } else if (option == "--first-counter") {
      ok = ParseCount(value, a.firstCounter) && a.firstCounter <= 65535;
    } else if (option == "--start") {
      // The start is stored before it is checked, but an invalid one makes Parse return an error,
      // so it is never used.
      a.start = value;
      ok = quorvex::loggen::IsValidStartTime(value);
    } else if (option == "--interval") {
      char* end = nullptr;
      // strtod needs a terminated string, so the view is copied; `end` must have moved and reached
      // the terminator, which rejects "" and "10s", and the interval must lie in (0, 3600].
      const std::string text(value);
      a.interval = std::strtod(text.c_str(), &end);
      ok = end != text.c_str() && *end == '\0' && a.interval > 0 && a.interval <= 3600;
    } else if (option == "--values" && a.command != "packets") {
      ok = value == "realistic" || value == "full-range";
      a.values = value == "full-range" ? quorvex::loggen::ValueSpread::FullRange
                                       : quorvex::loggen::ValueSpread::Realistic;
    } else if (option == "--bytes") {
      // --bytes is accepted by every command but only "large" uses it; a value of 0 passes here.
      ok = ParseCount(value, a.bytes, true);
      bytesGiven = true;
    } else {
      return "unknown option " + std::string(option);
    }
    if (!ok) return "bad value for " + std::string(option) + ": " + std::string(value);
  }
  if (a.output.empty()) return "no output file (-o FILE)";
  if (a.command == "large" && !bytesGiven) return "large needs --bytes";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is skipped.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Help is recognised only as the first argument.
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Arguments a;
  if (const std::string error = Parse(args, a); !error.empty()) return Fail(error);

  if (a.command == "pass") {
    quorvex::loggen::PassOptions options;
    options.seed = static_cast<std::uint32_t>(a.seed);
    // Parse bounded these values, so the narrowing casts keep them.
    options.records = static_cast<int>(a.records);
    options.start = a.start;
    options.secondsBetweenFrames = a.interval;
    options.noise = a.noise;
    options.binaryTimestamps = a.binaryTime;
    options.firstPacketCounter = static_cast<std::uint16_t>(a.firstCounter);
    options.values = a.values;
    const quorvex::loggen::Bytes bytes = quorvex::loggen::GeneratePass(options);
    if (!quorvex::loggen::WriteFile(a.output, bytes)) {
      std::fprintf(stderr, "quorvex-loggen: cannot write %s\n", a.output.c_str());
      return 1;
    }
    // The count printed is the one requested, not a count taken from the generated bytes.
    std::printf("%s: %llu records, %zu bytes\n", a.output.c_str(),
                static_cast<unsigned long long>(a.records), bytes.size());
    return 0;
  }

  if (a.command == "packets") {
    std::string text;
    for (const quorvex::loggen::Bytes& frame : quorvex::loggen::TncPassFrames(
             static_cast<std::uint32_t>(a.seed), static_cast<int>(a.records)))
      text += quorvex::loggen::MonitorLine(frame).value_or("") + "\n";
    // The text's chars are passed to WriteFile as bytes, without a copy.
    if (!quorvex::loggen::WriteFile(
            a.output, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
      std::fprintf(stderr, "quorvex-loggen: cannot write %s\n", a.output.c_str());
      return 1;
    }
    std::printf("%s: %llu records\n", a.output.c_str(), static_cast<unsigned long long>(a.records));
    return 0;
  }

  // A large log is built by appending, so an older file is removed first.
  std::error_code ignored;
  // WriteLargeLog appends, so an older file would otherwise be grown; the error code keeps a
  // missing file from counting as a failure.
  std::filesystem::remove(a.output, ignored);
  const std::uint64_t records =
      quorvex::loggen::WriteLargeLog(a.output, a.bytes, static_cast<std::uint32_t>(a.seed), a.values);
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(a.output, sizeError);
  // A failure is a non-zero target with no record written, or a file whose size cannot be read.
  if ((records == 0 && a.bytes > 0) || sizeError) {
    std::fprintf(stderr, "quorvex-loggen: cannot write %s\n", a.output.c_str());
    return 1;
  }
  // The size reported is the file's actual size, at least the requested number of bytes.
  std::printf("%s: %llu records, %llu bytes\n", a.output.c_str(),
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(size));
  return 0;
}
