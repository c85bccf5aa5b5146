/*
 * Turns the argument list into a HarnessOptions or an error text. parse walks the arguments once
 * from left to right and stops at the first one it cannot use, so error is about that one. The
 * check for the required folder waits until after the loop because options may stand in any order.
 * A repeated option overwrites the earlier value, except that relay bases add up.
 */
#include "tests/support/host_harness/harness_options.h"

#include <charconv>

namespace zelvo {

const char* HarnessOptions::usage() {
  return "usage: zelvo_host_harness --data-dir DIR [--port N] [--relay-bases URL,URL...]\n"
         "                          [--invite] [--approve] [--no-advertise] [--stream pattern|screen]\n"
         "  --stream pattern  stream a moving test pattern (1280x800, 30 frames a second) to\n"
         "                    every session: HEVC to a client that offers hevc, JPEG\n"
         "                    otherwise; the session's input is allowed and drawn into the\n"
         "                    pattern, and the session's ping is answered by the stream\n"
         "  --stream screen   the same with the main display of the X server in $DISPLAY,\n"
         "                    captured for real, and the session's input injected by XTest\n";
}

std::optional<HarnessOptions> HarnessOptions::parse(const std::vector<std::string>& arguments, std::string& error) {
  HarnessOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    // Takes the next argument as the option's value and moves i onto it, so the loop's own ++i
    // then steps past both. The value is not looked at: with "--data-dir --port" the folder
    // becomes "--port".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) {
        error = argument + " needs a value";
        return std::nullopt;
      }
      return arguments[++i];
    };
    if (argument == "--data-dir") {
      auto dir = value();
      if (!dir) {
        return std::nullopt;
      }
      options.dataDir = *dir;
    } else if (argument == "--port") {
      auto text = value();
      if (!text) {
        return std::nullopt;
      }
      unsigned port = 0;
      auto [end, failure] = std::from_chars(text->data(), text->data() + text->size(), port);
      // from_chars accepts no leading blank or sign here, and the end check refuses trailing
      // characters, so "80x" fails although 80 was read. Parsing into the wider type lets 70000
      // reach the range check instead of wrapping in the cast.
      if (failure != std::errc{} || end != text->data() + text->size() || port > 65535) {
        error = "--port takes a number from 0 to 65535";
        return std::nullopt;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (argument == "--relay-bases") {
      auto list = value();
      if (!list) {
        return std::nullopt;
      }
      std::size_t start = 0;
      // Empty items are dropped, so "a,,b," gives a and b. After a trailing comma start equals the
      // size, which find and substr both accept.
      while (start <= list->size()) {
        auto comma = list->find(',', start);
        auto item = list->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
          options.relayBases.push_back(item);
        }
        if (comma == std::string::npos) {
          break;
        }
        start = comma + 1;
      }
    } else if (argument == "--invite") {
      options.invite = true;
    } else if (argument == "--approve") {
      options.approve = true;
    } else if (argument == "--no-advertise") {
      options.advertise = false;
    } else if (argument == "--stream") {
      auto kind = value();
      if (!kind) {
        return std::nullopt;
      }
      if (*kind == "pattern") {
        options.stream = Stream::pattern;
      } else if (*kind == "screen") {
        options.stream = Stream::screen;
      } else {
        error = "--stream takes pattern or screen";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + argument;
      return std::nullopt;
    }
  }
  // A folder given as an empty string is refused here too.
  if (options.dataDir.empty()) {
    error = "--data-dir is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace zelvo
