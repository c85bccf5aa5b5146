// Drives the file receiver with the starts, chunks and cancels a client may
// send, into a folder where links to outside it are planted. Whatever comes,
// every name it picks is one safe component, nothing is written outside its
// folder or through a link, no saved file is larger than declared, and once
// the receiver is gone only the saved files are left.
//
// Input: a free-space byte (0: unknown), then operations, each a byte whose
// value modulo 4 picks start, chunk, cancel or cancel all, followed by a
// transfer byte (one of three identifiers) and, for a start, a size (a byte
// under 0xF0 then two bytes, big-endian, or a byte from 0xF0 that picks an
// extreme) and a name (a length byte pair, then the bytes); for a chunk, an
// offset (the same way) and data (a length byte pair, then the bytes).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/session/file_receiver.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using zelvo::FileReceiver;
using zelvo::fuzz::check;
using zelvo::fuzz::FuzzInput;

const zelvo::Uuid ids[] = {zelvo::Uuid(zelvo::Uuid::Bytes16{1}), zelvo::Uuid(zelvo::Uuid::Bytes16{2}),
                           zelvo::Uuid(zelvo::Uuid::Bytes16{3, 3, 3})};

constexpr std::int64_t extremeSizes[] = {
    FileReceiver::maxSize,
    FileReceiver::maxSize + 1,
    -1,
    std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::max(),
    196'608,
    2'097'152,
};
constexpr std::uint64_t extremeOffsets[] = {
    std::numeric_limits<std::uint64_t>::max(),
    std::uint64_t{1} << 63,
    FileReceiver::maxSize,
    FileReceiver::maxSize - 1,
    std::numeric_limits<std::uint64_t>::max() - 65535,
};

// Links that a local program could have left in the folder, each pointing
// outside it; the folder a sanitized name could collide with.
struct Planted {
  std::string name;
  std::string target;
};
const Planted links[] = {
    {"a.txt", "../outside/a.txt"},
    {"File", "../outside/File"},
    {"passwd", "/nonexistent-zelvo-fuzz/passwd"},
    {FileReceiver::partName(ids[0]), "../outside/part"},
};
constexpr std::string_view plantedFolder = "sub";
constexpr std::string_view canaryText = "canary";

const zelvo::fuzz::ScratchFolder& scratch() {
  static const zelvo::fuzz::ScratchFolder folder;
  return folder;
}

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool isOneSafeComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= FileReceiver::maxNameBytes &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void checkSafeName(std::string_view requested) {
  const std::string name = FileReceiver::safeName(requested);
  check(isOneSafeComponent(name) && name.front() != '.');
  for (const char c : name) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  check(FileReceiver::safeName(name) == name);
}

template <typename Value, std::size_t count>
Value pick(FuzzInput& input, const Value (&extremes)[count]) {
  const std::uint8_t selector = input.byte();
  if (selector < 0xF0) {
    return static_cast<Value>(input.number<std::uint16_t>());
  }
  return extremes[(selector - 0xF0) % count];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch().path();
  scratch().clear();
  const fs::path inbox = root / "inbox";
  const fs::path outside = root / "outside";
  fs::create_directories(inbox / plantedFolder);
  fs::create_directories(outside);
  std::ofstream(outside / "canary") << canaryText;
  for (const Planted& link : links) {
    fs::create_symlink(link.target, inbox / link.name);
  }

  FuzzInput input(data, size);
  const std::uint8_t space = input.byte();
  std::map<zelvo::Uuid, std::int64_t> declared;
  std::set<std::string> saved;
  {
    FileReceiver receiver(inbox, [space](const fs::path&) -> std::optional<std::uint64_t> {
      if (space == 0) {
        return std::nullopt;
      }
      return std::uint64_t{space} << 28;
    });
    receiver.send = [&](zelvo::ControlMessage message) {
      const auto* done = std::get_if<zelvo::ControlMessage::FileDone>(&message);
      if (done == nullptr || !done->savedAs) {
        return;
      }
      const std::string& name = *done->savedAs;
      check(done->error == std::nullopt && isOneSafeComponent(name));
      const fs::path path = inbox / name;
      check(fs::is_regular_file(fs::symlink_status(path)));
      check(static_cast<std::int64_t>(fs::file_size(path)) <= declared.at(done->id));
      saved.insert(name);
    };
    receiver.onSaved = [&](const fs::path& path) { check(path.parent_path() == inbox); };

    while (!input.empty()) {
      const std::uint8_t operation = input.byte();
      const zelvo::Uuid& id = ids[input.byte() % std::size(ids)];
      switch (operation % 4) {
        case 0: {
          const std::int64_t declaredSize = pick(input, extremeSizes);
          const std::string_view name = input.text();
          checkSafeName(name);
          declared[id] = declaredSize;
          receiver.start(id, name, declaredSize);
          break;
        }
        case 1: {
          const std::uint64_t offset = pick(input, extremeOffsets);
          const auto bytes = input.bytes(input.number<std::uint16_t>());
          receiver.chunk(zelvo::FileChunk{id, offset, zelvo::Bytes(bytes.begin(), bytes.end())});
          break;
        }
        case 2:
          receiver.cancel(id);
          break;
        default:
          receiver.cancelAll();
          break;
      }
      check(receiver.transferCount() <= FileReceiver::maxTransfers);
    }
  }

  // Outside the folder: only what was there.
  for (const auto& entry : fs::directory_iterator(root)) {
    check(entry.path() == inbox || entry.path() == outside);
  }
  for (const auto& entry : fs::directory_iterator(outside)) {
    check(entry.path().filename() == "canary");
  }
  check(contents(outside / "canary") == canaryText);
  // Inside: the saved files, and the planted entries as they were (or gone).
  for (const auto& entry : fs::directory_iterator(inbox)) {
    const std::string name = entry.path().filename().string();
    const fs::file_status status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      bool planted = false;
      for (const Planted& link : links) {
        planted = planted || (link.name == name && fs::read_symlink(entry.path()) == link.target);
      }
      check(planted);
    } else if (fs::is_directory(status)) {
      check(name == plantedFolder && fs::is_empty(entry.path()));
    } else {
      check(fs::is_regular_file(status) && saved.count(name) == 1);
    }
  }
  return 0;
}
