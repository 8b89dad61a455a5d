/*
 * Masks secrets in texts, either over given byte spans or at every occurrence of a known secret.
 */
#include "base/secret_masks.h"

#include <algorithm>

namespace quorvex {

std::string MaskedSpans(std::string_view text, std::vector<SecretSpan> spans) {
  std::string shown;
  std::size_t copied = 0;
  std::sort(spans.begin(), spans.end());
  for (const auto& [start, end] : spans) {
    if (end <= start || start > text.size()) continue;
    // A span that starts inside the part already masked only extends that part: [2,5) then [4,8)
    // give one mask covering bytes 2 to 8.
    if (start < copied) {
      copied = std::max(copied, std::min(end, text.size()));
      continue;
    }
    shown.append(text.substr(copied, start - copied));
    shown.append(kSecretMask);
    copied = std::min(end, text.size());
  }
  shown.append(text.substr(copied));
  return shown;
}

void MaskEvery(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  // Searching on past the inserted mask keeps a secret such as "*" from being found again inside
  // the mask itself.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kSecretMask.size()))
    text.replace(at, secret.size(), kSecretMask);
}

}  // namespace quorvex
