// Feeds what push reads back from outside: the first byte picks one of them,
// the rest is its input.
//   0: an endpoint's answer, with the credentials of its URL and a token
//      made of the input; the message quoting it shows none of them in any
//      form (as written, decoded, or the base64 Basic authentication sends),
//      no control byte, and no more than the quoted share of the answer.
//   1: a queue's folder as a crash, another program or a user may leave it:
//      batch files, stray files and a record of its destination, made of the
//      input; the queue opens for its own destination or says that the
//      batches are another's, and reading it to the end gives each batch
//      once, within the queue's limit, and ends.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "push/disk_queue.h"
#include "push/endpoint.h"

namespace {

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "push_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                     \
      __builtin_trap();                                                             \
    }                                                                               \
  } while (false)

namespace fs = std::filesystem;

// Reads the input piece by piece; pieces end at a byte 0x00 or the end.
class Pieces {
 public:
  explicit Pieces(std::string_view data) : data_(data) {}
  std::string_view next() {
    const std::size_t end = std::min(data_.find('\0'), data_.size());
    const std::string_view piece = data_.substr(0, end);
    data_.remove_prefix(std::min(end + 1, data_.size()));
    return piece;
  }
  bool empty() const { return data_.empty(); }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

// The letters and digits of `text`: credentials a URL carries unescaped.
std::string Alphanumeric(std::string_view text, std::size_t most) {
  std::string kept;
  for (const char c : text)
    if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9')) kept += c;
  return kept.substr(0, most);
}

// Base64 as RFC 4648 spells it, bit by bit.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (const unsigned char byte : bytes)
    for (int i = 7; i >= 0; --i) bits += static_cast<char>('0' + ((byte >> i) & 1));
  while (bits.size() % 6 != 0) bits += '0';
  std::string text;
  for (std::size_t i = 0; i < bits.size(); i += 6) text += kDigits[std::stoi(bits.substr(i, 6), nullptr, 2)];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

void Answer(std::string_view data) {
  Pieces pieces(data);
  const std::string user = Alphanumeric(pieces.next(), 40);
  const std::string password = Alphanumeric(pieces.next(), 40);
  const std::string queryPassword = Alphanumeric(pieces.next(), 40);
  const std::string token = Alphanumeric(pieces.next(), 80);
  std::string url = "http://";
  if (!user.empty() || !password.empty()) url += user + ":" + password + "@";
  url += "db:8086/write?db=d";
  if (!queryPassword.empty()) url += "&p=" + queryPassword;
  // The answer is the rest, NUL bytes and all.
  const quorvex::push::EndpointSecrets secrets(url, token);
  const std::string message = quorvex::push::AnswerMessage(401, pieces.rest(), secrets);

  constexpr std::string_view kStart = "HTTP status 401";
  FUZZ_CHECK(message.compare(0, kStart.size(), kStart) == 0);
  const std::string_view quoted = std::string_view(message).substr(kStart.size());
  FUZZ_CHECK(quoted.empty() || quoted.substr(0, 2) == ": ");
  FUZZ_CHECK(quoted.size() <= 2 + quorvex::push::kAnswerQuoted);
  for (const char c : message) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  const std::string shown(quoted.substr(std::min<std::size_t>(2, quoted.size())));
  for (const std::string& secret : {password, queryPassword, token})
    if (!secret.empty()) FUZZ_CHECK(shown.find(secret) == std::string::npos);
  if (!user.empty() || !password.empty())
    FUZZ_CHECK(shown.find(Base64(user + ":" + password)) == std::string::npos);
}

// A folder of its own for the queue, emptied for each input.
const fs::path& QueueFolder() {
  static const fs::path folder = [] {
    char name[] = "/tmp/push_fuzzer.XXXXXX";
    const char* made = ::mkdtemp(name);
    return fs::path(made != nullptr ? made : "/tmp/push_fuzzer");
  }();
  return folder;
}

void Queue(std::string_view data) {
  const fs::path folder = QueueFolder() / "queue";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  // Pieces in pairs: a name and the file's bytes. A name of digits is made a
  // batch's name (sequence and line count from its bytes), "d" the record
  // of the destination, anything else a stray file.
  Pieces pieces(data);
  for (int files = 0; files < 8 && !pieces.empty(); ++files) {
    std::string name(pieces.next());
    const std::string_view bytes = pieces.next();
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
      char batch[64];
      std::snprintf(batch, sizeof batch, "%020u_%u.lines", static_cast<unsigned>(name[0] - '0'),
                    static_cast<unsigned>(name.size() > 1 ? name[1] : 0) % 100);
      name = batch;
    } else if (name == "d") {
      name = "destination";
    } else {
      name = Alphanumeric(name, 30);
      if (name.empty() || name == "lock") continue;
    }
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }

  constexpr std::uint64_t kLimit = 4096;
  quorvex::push::DiskQueue queue;
  if (!queue.open(folder.string(), kLimit, "http://db/write?precision=ms")) {
    // The folder is ours and unlocked: only another destination's batches
    // keep it from opening.
    FUZZ_CHECK(queue.heldForAnother());
    FUZZ_CHECK(!queue.empty());
    return;
  }
  std::ifstream record(folder / "destination", std::ios::binary);
  std::string recorded((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(recorded == "http://db/write?precision=ms\n");

  const std::uint64_t batches = queue.batches();
  std::uint64_t taken = 0;
  std::string batch;
  std::uint64_t lines = 0;
  while (!queue.empty()) {
    FUZZ_CHECK(taken < batches);
    if (queue.readFront(batch, lines)) {
      FUZZ_CHECK(batch.size() <= kLimit);
      queue.popFront();
    }
    ++taken;
  }
  FUZZ_CHECK(queue.lines() == 0 && queue.bytes() == 0);
  for (const auto& entry : fs::directory_iterator(folder))
    FUZZ_CHECK(entry.path().extension() != ".lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    Answer(input);
  else
    Queue(input);
  return 0;
}
