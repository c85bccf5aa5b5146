// Reads peer text as a pairing code or URL. The parser answers with an
// invitation or one of its three errors, never anything else; an invitation
// that parses must give a code that parses back to the same invitation.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/link/invitation.h"
#include "fuzz/support/fuzz_check.h"

using zelvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  const zelvo::Invitation::ParseResult parsed = zelvo::Invitation::parse(text, now);
  if (const auto* invitation = std::get_if<zelvo::Invitation>(&parsed)) {
    check(invitation->v == 1 && invitation->secret.size() == 32 && !invitation->id.empty() &&
          !invitation->routes.empty() && invitation->expiresAt > 1000);
    const std::string code = invitation->code();
    // The writer may spell the JSON longer than the input did (escapes), so
    // a code near the length limit may no longer fit.
    if (code.size() <= zelvo::Invitation::kMaxCodeLength) {
      for (const std::string& again : {code, invitation->url()}) {
        const zelvo::Invitation::ParseResult back = zelvo::Invitation::parse(again, now);
        const auto* same = std::get_if<zelvo::Invitation>(&back);
        check(same != nullptr && *same == *invitation);
      }
    }
  }
  return 0;
}
